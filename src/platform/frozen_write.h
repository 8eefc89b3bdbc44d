#pragma once
// Code writes made while every other thread of the process is held still, so
// no thread runs half-old, half-new instructions. A thread standing inside the
// bytes about to change is let go for a moment and looked at again; one that
// stays there makes the write give up with nothing written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv::platform {

struct CodeRange {
  uint32_t address = 0;
  size_t length = 0;
};

// Freezes before a write gives up: a thread inside a few bytes of code leaves
// them within a time slice, so a thread still there after this many looks is
// parked in them (a wait or a debugger) and will not leave soon.
inline constexpr int kFrozenWriteAttempts = 8;

enum class FreezeVerdict {
  kWrite,   // no frozen thread stands in the bytes: write now
  kRetry,   // one does, or they could not all be held: let them run a moment and look again
  kGiveUp,  // still there at the last look: fail, nothing written
};

// The decision for look number `attempt` when it cannot write now (a thread
// stands in the bytes, or the threads could not all be held).
FreezeVerdict RetryOrGiveUp(int attempt);

// Whether an instruction pointer lies in [address, address + length) of a range.
bool IpInside(uint64_t ip, std::span<const CodeRange> ranges);

// The decision for look number `attempt` (0 = the first), from the frozen
// threads' instruction pointers alone.
FreezeVerdict DecideFrozenWrite(std::span<const uint64_t> ips, std::span<const CodeRange> ranges, int attempt);

// Holding the process's other threads. Production suspends them
// (ThreadFreezer; on the POSIX tiers it holds nothing); tests script the IPs.
class ThreadHold {
 public:
  virtual ~ThreadHold() = default;
  // Suspends the other threads and reports where they stand; nothing when
  // their stop could not be confirmed (then none is held). Nothing may be
  // allocated between Freeze and Thaw: a frozen thread may hold the heap lock.
  virtual std::optional<std::span<const uint64_t>> Freeze() = 0;
  virtual void Thaw() = 0;
  // Between two looks, with the threads running: gives them time to move on.
  virtual void Pause() = 0;
};

// The current binding: the real threads unless a test bound another.
ThreadHold& Threads();
// Binds `hold` (nullptr: back to the real threads); returns the previous one.
ThreadHold* BindThreads(ThreadHold* hold);

// Freezes the threads and, once none stands in `ranges`, calls write(ctx)
// while they are frozen, then thaws. Holds the process's suspend lock
// (platform/suspend_lock.h) from before the first freeze to after the last thaw. `write` must not allocate, lock or log.
// False with `write` never called when the threads stay in the bytes;
// otherwise `*wrote` (when given) receives what write returned and the result is true.
bool RunFrozen(std::span<const CodeRange> ranges, bool (*write)(void* ctx), void* ctx, bool* wrote,
               ThreadHold& hold = Threads());

// One code write of `n` bytes through Mem()'s code writer under the freeze.
// False when the threads stay in the bytes or the write fails.
bool WriteCodeFrozen(uint32_t address, const void* bytes, size_t n);

}  // namespace qv::platform
