#pragma once
// The one seam through which game-facing code reads and writes the game's
// memory. Addresses are the game's 32-bit addresses. Production binds it to
// this process's memory (every access guarded); tests bind a simulated space.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/thread_key.h"

namespace qv::platform {

// Page states and protections as Windows numbers them, on every platform.
inline constexpr uint32_t kMemCommit = 0x1000;
inline constexpr uint32_t kMemReserve = 0x2000;
inline constexpr uint32_t kMemFree = 0x10000;
inline constexpr uint32_t kPageNoAccess = 0x01;
inline constexpr uint32_t kPageReadOnly = 0x02;
inline constexpr uint32_t kPageReadWrite = 0x04;
inline constexpr uint32_t kPageWriteCopy = 0x08;
inline constexpr uint32_t kPageExecute = 0x10;
inline constexpr uint32_t kPageExecuteRead = 0x20;
inline constexpr uint32_t kPageExecuteReadWrite = 0x40;
inline constexpr uint32_t kPageExecuteWriteCopy = 0x80;
inline constexpr uint32_t kPageGuard = 0x100;

// What a region query reports about the pages at an address.
struct MemRegion {
  uint32_t base = 0;    // the page holding the queried address
  uint64_t end = 0;     // one past the run of pages from `base` with the same state and protection
  uint32_t state = 0;   // kMemCommit, kMemReserve or kMemFree
  uint32_t protect = 0; // kPage* bits; 0 for reserved pages
};

// One write of a batch (see GameMemory::WriteAll).
struct WritePiece {
  uint32_t addr = 0;
  const void* in = nullptr;
  uint32_t n = 0;
};

// One read of a batch (see GameMemory::ReadBatch).
struct ReadPiece {
  uint32_t addr = 0;
  void* out = nullptr;
  uint32_t n = 0;
  bool ok = false;  // set by ReadBatch
};

class GameMemory;
class ReadableRegionCache;

namespace detail {
// A stretch of game memory a layer holds as bytes of its own (an object
// copy's piece, see object_copy.h): [base, base + len) is at `data` while the
// game-object epoch is `epoch`. len 0 answers nothing.
struct HeldView {
  uint32_t base;
  uint32_t len;
  uint8_t* data;  // a copy's own bytes, or a prefetch's a linked block answers from
  uint32_t epoch;
};

// What Mem() answers with, and the game-object epoch, side by side: position-
// independent code finds them all through one address. The innermost open
// object copy on the thread holding the copies, else the installed prefetch
// on its thread (set by object_copy.cpp and block_prefetch.cpp), else the
// binding, else the process.
struct MemLayers {
  std::atomic<GameMemory*> copy;
  std::atomic<uint32_t> copiesOwner;  // CurrentThreadKey of the thread holding the copies, 0 for none
  std::atomic<GameMemory*> prefetch;
  std::atomic<uint32_t> prefetchOwner;
  std::atomic<GameMemory*> bound;
  GameMemory* process;
  std::atomic<uint32_t> epoch;  // bumped by every game call (see object_copy.h)
};
extern MemLayers g_memLayers;
}  // namespace detail

class GameMemory {
 public:
  virtual ~GameMemory() = default;

  // False, with `out` unspecified, when any byte could not be read.
  virtual bool Read(uint32_t addr, void* out, size_t n) = 0;
  // Plain data write; false when any byte could not be written (a partial
  // write may have happened).
  virtual bool Write(uint32_t addr, const void* in, size_t n) = 0;
  // Write to code: protection lifted for the write and put back, instruction
  // cache flushed. False on any failure, including failing to restore protection.
  virtual bool WriteCode(uint32_t addr, const void* in, size_t n) = 0;
  // Whether the range can be read now (a probe; the answer can change later).
  virtual bool IsReadable(uint32_t addr, size_t n) = 0;
  // State and protection of the pages at addr (VirtualQuery); false when the
  // query itself fails.
  virtual bool QueryRegion(uint32_t addr, MemRegion* out) = 0;
  // Gives the pages covering [addr, addr+n) the protection `protect` and
  // reports the previous protection of the first one (VirtualProtect). False,
  // with nothing changed, when a page is not committed or cannot be changed.
  virtual bool ChangeProtection(uint32_t addr, size_t n, uint32_t protect, uint32_t* oldProtect) = 0;

  // Every piece in one go (production: one guard around all the copies);
  // false when any piece failed, every `out` then unspecified. The default
  // reads piece by piece and stops at the first failure.
  virtual bool ReadAll(ReadPiece* pieces, size_t count);
  // Every write in one go (production: one guard around all of them); false
  // when any failed, the others then made or not. The default writes piece
  // by piece and stops at the first failure.
  virtual bool WriteAll(const WritePiece* pieces, size_t count);

  // Reads every piece and sets its `ok`: the lot in one go, and only when
  // that fails each piece on its own, so one bad object costs only itself.
  // Returns how many pieces were read.
  size_t ReadBatch(ReadPiece* pieces, size_t count);

  // Follows `count` chains of pointers `hops` hops each. words[k] is chain
  // k's start; hop h sets words[(h + 1) * stride + k] to the pointer stored
  // at words[h * stride + k] + offsets[h], or to 0 when that word is 0, the
  // sum is 0, the strict readable test (region_scope.h, through `cache`;
  // nullptr: uncached) fails for its 4 bytes or it cannot be read. The
  // default reads hop by hop, one batch of every chain's pointer each
  // (ReadBatch, `scratch` holding `count` pieces); the process walks every
  // chain in one guarded loop, and a chain that faults costs only itself.
  // With a tail, each chain's last word then names an object whose first
  // tail->bytes bytes go to tail->out + k * tail->bytes where the strict test
  // passes for them and they can be read, tail->read[k] saying whether they were.
  struct ChainTail {
    uint8_t* out = nullptr;
    uint32_t bytes = 0;
    uint8_t* read = nullptr;
  };
  virtual void ReadHops(uint32_t* words, uint32_t stride, uint32_t count, const uint32_t* offsets, uint32_t hops,
                        ReadableRegionCache* cache, ReadPiece* scratch, const ChainTail* tail);

  // The read helpers: one call a read, the same code for every reader of a
  // type. The frame's hot readers take the *Inline forms below, which answer
  // from a view without a call; every other reader stays small (inlined at
  // each of a thousand sites, they were a tenth of the module).
  template <class T>
  [[gnu::noinline]] bool ReadValue(uint32_t addr, T& out) {
    return ReadValueInline(addr, out);
  }

  // The value at addr, or the fallback when it cannot be read.
  template <class T>
  [[gnu::noinline]] T ReadOr(uint32_t addr, T fallback) {
    return ReadOrInline(addr, fallback);
  }

  // The same, forced inline where a frame makes thousands of small reads,
  // nearly all answered by a view: the call around each cost as much as the
  // view lookup itself. The read a view cannot answer stays out of line, so
  // the caller holds no local whose address a call takes (each such caller
  // would pay the stack protector's check).
  template <class T>
  [[gnu::always_inline]] bool ReadValueInline(uint32_t addr, T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (const uint8_t* held = Held(addr, sizeof(T))) {
      std::memcpy(&out, held, sizeof(T));
      return true;
    }
    if constexpr (sizeof(T) <= 4) {
      const uint64_t got = ReadWordBelow(addr, sizeof(T));
      if ((got >> 32) == 0) return false;
      const auto word = static_cast<uint32_t>(got);
      std::memcpy(&out, &word, sizeof(T));  // the low bytes: little-endian
      return true;
    } else {
      return ReadValueBelow(addr, out);
    }
  }
  template <class T>
  [[gnu::always_inline]] T ReadOrInline(uint32_t addr, T fallback) {
    static_assert(std::is_trivially_copyable_v<T>);
    T tmp;
    if (const uint8_t* held = Held(addr, sizeof(T))) {
      std::memcpy(&tmp, held, sizeof(T));
      return tmp;
    }
    if constexpr (sizeof(T) <= 4) {
      const uint64_t got = ReadWordBelow(addr, sizeof(T));
      if ((got >> 32) == 0) return fallback;
      const auto word = static_cast<uint32_t>(got);
      std::memcpy(&tmp, &word, sizeof(T));
      return tmp;
    } else {
      return ReadOrBelow(addr, fallback);
    }
  }

  template <class T>
  bool WriteValue(uint32_t addr, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Write(addr, &v, sizeof(T));
  }

  // Where this layer holds all of [addr, addr+n) as bytes of its own, by its
  // views; nullptr when none does, or its holder may be stale: Read decides.
  // Reads of small values ask here before the virtual call.
  [[gnu::always_inline]] const uint8_t* Held(uint32_t addr, uint32_t n) const {
    if (viewCount_ == 0) return nullptr;
    const uint32_t epoch = detail::g_memLayers.epoch.load(std::memory_order_relaxed);
    for (const detail::HeldView *v = views_, *end = views_ + viewCount_; v != end; ++v) {
      const uint32_t offset = addr - v->base;  // an address below the view wraps past it
      if (offset < v->len) return n <= v->len - offset && v->epoch == epoch ? v->data + offset : nullptr;
    }
    return nullptr;
  }

 private:
  // A read of at most 4 bytes no view answers: bit 32 set and the bytes in
  // the low word (little-endian) when it succeeds, 0 when it fails. Returned
  // in two registers, so the caller's value needs no address.
  uint64_t ReadWordBelow(uint32_t addr, uint32_t n);
  // The larger reads no view answers: `out` is left as it was when one fails.
  template <class T>
  [[gnu::noinline]] bool ReadValueBelow(uint32_t addr, T& out) {
    T tmp;
    if (!Read(addr, &tmp, sizeof(T))) return false;
    out = tmp;
    return true;
  }
  template <class T>
  [[gnu::noinline]] T ReadOrBelow(uint32_t addr, T fallback) {
    T tmp;
    return Read(addr, &tmp, sizeof(T)) ? tmp : fallback;
  }

 protected:
  // Set by a layer whose views answer the reads they cover, whichever view
  // that is: no two of them may hold the same byte.
  const detail::HeldView* views_ = nullptr;
  uint32_t viewCount_ = 0;
};

// The current binding: the process's own memory unless a test bound another.
// Inline: it runs for every read of a frame.
[[gnu::always_inline]] inline GameMemory& Mem() {
  detail::MemLayers& layers = detail::g_memLayers;
  GameMemory* const top = layers.copy.load(std::memory_order_relaxed);
  GameMemory* const prefetch = layers.prefetch.load(std::memory_order_relaxed);
  if (top != nullptr || prefetch != nullptr) {
    const uint32_t me = CurrentThreadKey();
    if (top != nullptr && layers.copiesOwner.load(std::memory_order_relaxed) == me) return *top;
    if (prefetch != nullptr && layers.prefetchOwner.load(std::memory_order_relaxed) == me) return *prefetch;
  }
  GameMemory* const bound = layers.bound.load(std::memory_order_acquire);
  return bound != nullptr ? *bound : *layers.process;
}

// The production binding, whatever is currently bound.
GameMemory& ProcessMemory();

// Binds `memory` (nullptr: back to process memory); returns the previous
// binding. Tests use ScopedMemBinding instead of calling this directly.
GameMemory* BindMem(GameMemory* memory);

}  // namespace qv::platform
