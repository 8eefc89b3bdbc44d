#pragma once
// A game object read once per step. An ObjectCopy takes one guarded block
// copy of the object (less a stretch a step never reads, see block_gap.h)
// and, while it lives, answers every read of the calling thread that falls
// inside what it holds from that copy (through Mem()); reads elsewhere, that
// stretch included, go on to the memory binding below. A write goes through to the
// copy; what changed goes back to the game in one write when the copy closes
// (or before any game call, which must see it). A game call may change the
// object behind the copy, so every game call marks all copies stale and the
// next access inside one copies the block again.
//
// One thread holds copies at a time (the game thread); on any other thread
// Mem() is unaffected. A fault caught by a guard outside a copy's scope drops
// the copies opened inside that guard (see RunGuarded), so an abandoned copy
// is never answered from.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/block_gap.h"
#include "platform/game_memory.h"
#include "platform/thread_key.h"

namespace qv::platform {

// Large enough for a ped and the largest vehicle class; a bigger object is not held.
inline constexpr uint32_t kObjectCopyMax = 0xA00;

class BlockPrefetch;
class ObjectCopy;

namespace detail {
// The innermost copy of the holding thread, nullptr when none is open.
extern std::atomic<ObjectCopy*> g_objectCopyTop;
// g_memLayers (game_memory.h) holds the rest: g_objectCopyTop as Mem()
// answers with it and the thread holding the copies; the installed prefetch
// (see BlockPrefetch) likewise and the thread that installed it; and the
// game-object epoch, bumped by every game call: copies older than it read
// their block again.
extern std::atomic<BlockPrefetch*> g_prefetch;
// Bumped by every write made through an object copy (only the thread holding
// the copies makes them).
extern std::atomic<uint32_t> g_copyWrites;
inline bool HoldsCopies() { return g_memLayers.copiesOwner.load(std::memory_order_relaxed) == CurrentThreadKey(); }
inline bool HoldsPrefetch() { return g_memLayers.prefetchOwner.load(std::memory_order_relaxed) == CurrentThreadKey(); }
// The copy Mem() answers through on this thread, else this thread's
// prefetch; nullptr for none.
GameMemory* ObjectCopyForThisThread();
// After a guard failed: drops copies opened inside it on this thread.
void DropObjectCopiesAbove(ObjectCopy* mark);
}  // namespace detail

class ObjectCopy final : public GameMemory {
 public:
  // A pointer at `offset` in the copied block naming an object whose first
  // `size` bytes the copy links as it opens (see Link).
  struct LinkField {
    uint32_t offset;
    uint32_t size;
  };
  // Holds the block but for `gap` (none by default), and links what its
  // `fields` point at where it can (linkedFields() says which).
  ObjectCopy(uint32_t address, uint32_t size, BlockGap gap = {}, const LinkField* fields = nullptr,
             uint32_t fieldCount = 0);
  ~ObjectCopy() override;
  ObjectCopy(const ObjectCopy&) = delete;
  ObjectCopy& operator=(const ObjectCopy&) = delete;

  // Whether reads inside the block and outside its gap are answered from the copy.
  bool held() const { return held_; }

  // Reads of other objects' blocks answered, while this copy is open, from
  // the bytes this thread's prefetch holds of them: a step's linked objects
  // (a ped's matrix) without a copy of their own. Writes there go straight
  // to the game, and the linked bytes follow a write that lands inside them;
  // one that straddles them, a failed one, an inner copy opening over them
  // or a game call sends their reads to the game. A block is linked only
  // while this is the thread's innermost copy, when the prefetch holds all
  // of it and it overlaps no open copy's block or view. Returns a bit per
  // block linked (bit k for blocks[k]); the caller opens a copy of its own
  // for each other one.
  struct LinkBlock {
    uint32_t addr;
    uint32_t size;
  };
  uint32_t Link(const LinkBlock* blocks, uint32_t count);
  // A bit per field the constructor linked (bit k for fields[k]).
  uint32_t linkedFields() const { return linkedFields_; }

  bool Read(uint32_t addr, void* out, size_t n) override;
  bool ReadAll(ReadPiece* pieces, size_t count) override;
  bool Write(uint32_t addr, const void* in, size_t n) override;
  bool WriteAll(const WritePiece* pieces, size_t count) override;
  bool WriteCode(uint32_t addr, const void* in, size_t n) override;
  bool IsReadable(uint32_t addr, size_t n) override;
  bool QueryRegion(uint32_t addr, MemRegion* out) override;
  bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) override;

 private:
  friend void FlushObjectCopies();
  bool Inside(uint32_t addr, size_t n) const;
  // Whether [addr, addr+n) has a byte the copy holds.
  bool Touches(uint32_t addr, size_t n) const;
  // Reads what the copy holds into data_ in one guarded access.
  bool ReadHeld();
  // Whether the copy may answer: no game call since it was read, or read again now.
  bool Fresh() { return epoch_ == detail::g_memLayers.epoch.load(std::memory_order_relaxed) || Refresh(); }
  bool Refresh();
  // From here on the copy answers nothing: the game is the one record.
  void Lose();
  void Flush();
  // A write of [addr, addr + n) is about to go below: a linked block holding
  // all of it takes the bytes, one it only overlaps stops answering.
  void WriteLinked(uint32_t addr, const void* in, size_t n);
  // Stops answering from every linked block overlapping [addr, addr + n).
  void DropLinked(uint32_t addr, size_t n);
  bool TouchesLinked(uint32_t addr, size_t n) const;
  // Link's work for one block, its thread and prefetch checked.
  bool LinkOne(uint32_t addr, uint32_t size, BlockPrefetch* prefetch, uint32_t epoch);
  // The first of this copy's own views in the thread's list; its linked
  // blocks' views follow them.
  uint32_t OwnViewsFrom() const { return viewCount_ - linkedViews_ - ownViews_; }

  GameMemory* below_ = nullptr;
  ObjectCopy* outer_ = nullptr;
  bool pushed_ = false;
  bool held_ = false;
  uint32_t address_ = 0;
  uint32_t size_ = 0;
  BlockGap gap_;  // its bytes in data_ are not read
  uint32_t epoch_ = 0;
  bool dirty_ = false;
  uint32_t dirtyLo_, dirtyHi_;  // the changed bytes, offsets into the block; set when dirty_ is
  // Views (GameMemory::Held): the held pieces of this copy and of every copy
  // out from it, one view each, the first viewCount_ of the thread's list.
  // Only while no two of those copies overlap: then at most one can hold a
  // byte, and a read need not ask them innermost first. Else none.
  uint32_t ownViews_ = 0;     // this copy's pieces
  uint32_t linkedViews_ = 0;  // its linked blocks', the last of them
  uint32_t linkedFields_ = 0;
  uint8_t* data_ = bytes_;  // bytes_, or the prefetch's bytes of the block
  alignas(8) uint8_t bytes_[kObjectCopyMax];
};



// Writes back what this thread's copies changed.
void FlushObjectCopies();

// Bumped by every game call: what was read from a game object stays good
// while this number is unchanged.
inline uint32_t GameObjectsEpoch() { return detail::g_memLayers.epoch.load(std::memory_order_relaxed); }

// Changes with every write made through this thread's object copies: while
// a copy is open every write of its thread passes through one, so a value
// read inside it stays good while this number and the epoch are unchanged.
inline uint32_t WritesThroughCopies() { return detail::g_copyWrites.load(std::memory_order_relaxed); }

// Marks every copy stale (a game call, or anything else that changes game
// objects behind our back).
inline void NoteGameObjectsChanged() { detail::g_memLayers.epoch.fetch_add(1, std::memory_order_relaxed); }

// Before game code runs: it sees every change made so far, and copies are read
// again after it.
inline void BeforeGameCall() {
  if (detail::g_objectCopyTop.load(std::memory_order_relaxed) != nullptr) FlushObjectCopies();
  NoteGameObjectsChanged();
}

// Drops every copy of this thread and takes out its prefetch: the frame calls
// it after each stage.
void DropObjectCopies();

}  // namespace qv::platform
