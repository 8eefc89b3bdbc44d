#pragma once
// Game objects read ahead, many at a time. A frame stage that will read a run
// of objects one after another fetches their blocks in one guarded batch;
// while the prefetch is installed on the calling thread, Mem() answers a read
// inside a fetched block from it (an ObjectCopy of that block then costs no
// guard of its own). A block is good until a game call (which may change any
// object) or a write that touches it; from then on its reads go to the game
// again. A block may leave out a stretch a step never reads (see
// block_gap.h): reads there are answered by the game. Every write passes straight through. A fault inside the batch costs
// only the block that faulted: that block is simply not held.
//
// One thread installs it at a time (the game thread); other threads never see
// it. It lives beyond the scope that installs it, so a scope abandoned at a
// fault leaves nothing dangling; the frame drops it after each stage.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/block_gap.h"
#include "platform/game_memory.h"

namespace qv::platform {

class BlockPrefetch final : public GameMemory {
 public:
  struct Block {
    uint32_t addr = 0;
    uint32_t size = 0;
    BlockGap gap;  // left out
  };
  BlockPrefetch() = default;
  ~BlockPrefetch() override { Uninstall(); }
  BlockPrefetch(const BlockPrefetch&) = delete;
  BlockPrefetch& operator=(const BlockPrefetch&) = delete;

  // Puts this layer between the calling thread and the memory Mem() gives it
  // now; false (and nothing installed) when another prefetch is installed or
  // object copies are open on this thread.
  bool Install();
  // Takes it out again and drops every block.
  void Uninstall();
  bool installed() const;

  // Drops every block fetched so far.
  void Clear();
  // Reads the blocks in one batch and keeps the ones that could be read
  // (but for their gaps), in addition to those already held (a block that
  // could not be read stays listed, never answered from). Nothing is read while this thread has
  // object copies open (they may be using bytes lent to them). Null and zero-sized blocks, and blocks
  // larger than an object copy holds, are skipped. Returns how many were read.
  // `bytes`, when given, gets each block's bytes as Peek would answer them
  // now (nullptr for a block not read).
  size_t Fetch(const Block* blocks, size_t count, const uint8_t** bytes = nullptr);
  // Whether a fetched block starting at addr that holds its first `size`
  // bytes but for `gap` is still good.
  bool Holds(uint32_t addr, uint32_t size, BlockGap gap = {});
  // The bytes of such a block, laid out as in the game (its gap not read),
  // to read in place; nullptr when not held. Good until the next Fetch or Clear.
  const uint8_t* Peek(uint32_t addr, uint32_t size, BlockGap gap = {});
  // Hands the bytes of a held block (starting at addr) over to an object copy: from then on the
  // copy is their one reader and writer, and this layer no longer answers
  // from them. They stay where they are until the next Fetch, which waits
  // for this thread's copies to close. nullptr when not held.
  uint8_t* Lend(uint32_t addr, uint32_t size, BlockGap gap = {});
  // Lend for a gap already inside the block (GapIn) and the current
  // game-object epoch, inline (see NextServing).
  uint8_t* LendNext(uint32_t addr, uint32_t size, BlockGap gap, uint32_t epoch) {
    Entry* e = NextServing(addr, size, gap, epoch);
    if (e == nullptr) return nullptr;
    e->live = false;
    return bytes_.get() + e->offset;
  }
  // The bytes of a held block [addr, addr + size) without a gap, for an
  // object copy's linked block (ObjectCopy::Link) to answer reads from; the
  // block stays held here.
  uint8_t* LinkNext(uint32_t addr, uint32_t size, uint32_t epoch) {
    const Entry* e = NextServing(addr, size, BlockGap{size, size}, epoch);
    return e != nullptr ? bytes_.get() + e->offset : nullptr;
  }
  // Batches read so far (for tests and counters).
  uint64_t batches() const { return batches_; }

  bool Read(uint32_t addr, void* out, size_t n) override;
  bool ReadAll(ReadPiece* pieces, size_t count) override;
  bool Write(uint32_t addr, const void* in, size_t n) override;
  bool WriteAll(const WritePiece* pieces, size_t count) override;
  bool WriteCode(uint32_t addr, const void* in, size_t n) override;
  bool IsReadable(uint32_t addr, size_t n) override;
  bool QueryRegion(uint32_t addr, MemRegion* out) override;
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) override;

 private:
  struct Entry {
    uint32_t addr;
    uint32_t size;
    uint32_t offset;  // into bytes_
    uint32_t epoch;   // the game-object epoch it was read in
    BlockGap gap;     // not read (GapIn)
    bool live;
  };
  // Whether `e` is a live block of this epoch starting at addr that holds
  // its first `size` bytes but for `gap` (inside them: GapIn): its own gap
  // lies past them, or inside the one asked for.
  static bool Serves(const Entry& e, uint32_t addr, uint32_t size, BlockGap gap, uint32_t epoch) {
    return e.addr == addr && e.live && e.epoch == epoch && size <= e.size &&
           (e.gap.from >= size || (gap.from <= e.gap.from && e.gap.to <= gap.to));
  }
  // The entry serving a block starting at addr (Serves): the entry after
  // the one taken last from each of the last two batches is tried first, as
  // a step takes its group's blocks in the order they were fetched; any
  // other is looked up (FindStart).
  Entry* NextServing(uint32_t addr, uint32_t size, BlockGap gap, uint32_t epoch) {
    for (uint32_t& next : next_) {
      if (next >= count_) continue;
      Entry& e = entries_[next];
      if (!Serves(e, addr, size, gap, epoch)) continue;
      ++next;
      return &e;
    }
    return FindStart(addr, size, gap);
  }
  // The live entry holding all of [addr, addr+n), or nullptr.
  const Entry* Find(uint32_t addr, size_t n);
  // The live entry starting at addr that holds its first `size` bytes but
  // for `gap`.
  Entry* FindStart(uint32_t addr, uint32_t size, BlockGap gap);
  void Index();
  // Puts the entries in address order, for the searches by address.
  void Sort();
  size_t Slot(uint32_t addr) const;
  void DropOverlapping(uint32_t addr, size_t n);
  GameMemory& Below();

  GameMemory* below_ = nullptr;
  // The held blocks: the first count_ of entries_, which only grows (sizing
  // a vector down and up again fills every entry anew). The first sorted_ of
  // them are in address order; batches append, and only a search by address
  // sorts each batch added since (unless it came in order) and merges it in.
  std::vector<Entry> entries_;
  size_t count_ = 0;
  size_t sorted_ = 0;
  struct Batch {
    uint32_t end;  // one past its last entry
    bool inOrder;  // its entries came in address order
  };
  static constexpr size_t kBatchesKept = 8;  // beyond that, the rest is sorted as one
  Batch unsorted_[kBatchesKept] = {};
  size_t batchCount_ = 0;  // batches added since the last sort
  std::vector<Entry> merged_;  // scratch for the merge, kept between batches
  uint32_t lo_ = ~0u, lastByte_ = 0;  // the span the entries cover: most reads fall outside
  // The blocks' bytes; grown, never zero-filled: every byte answered from
  // was read (a gap's bytes are never answered from).
  std::unique_ptr<uint8_t[]> bytes_;
  size_t used_ = 0, capacity_ = 0;
  std::vector<uint32_t> slots_;  // entry index + 1 by start address, 0 for empty
  uint32_t shift_ = 28;           // 32 - log2(slots_.size())
  bool indexed_ = false;          // slots_ matches entries_
  std::vector<ReadPiece> pieces_;  // scratch, kept between batches
  std::vector<ReadPiece> rest_;    // scratch of ReadAll
  size_t last_ = 0;  // the entry found last: a step reads its own blocks over and over
  // For each of the last two batches, the entry after the one found last in
  // it (its first before that), and which of the two the next batch takes.
  uint32_t next_[2] = {0, 0};
  uint32_t nextAt_ = 0;
  static constexpr uint32_t kScansBeforeIndex = 4;
  uint32_t scans_ = 0;  // lookups answered by a scan since the last batch
  std::vector<uint32_t> blockOf_;  // scratch of Fetch: each new entry's place in its batch
  uint32_t maxSize_ = 0;  // the largest block held: bounds the search back from an address
  uint64_t batches_ = 0;
};

}  // namespace qv::platform
