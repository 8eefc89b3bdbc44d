#pragma once
// Byte copies of foreign memory under the fault guard.
#include <cstddef>
#include <cstdint>

#include "platform/game_memory.h"

namespace qv::platform {

// Copies n bytes; false when reading the source or writing the destination
// faulted (the destination may then be partly written). n == 0 is true.
bool GuardedCopy(void* dst, const void* src, size_t n);

// A game range the process may be asked to touch: from `lowest`, not past
// 4 GiB; an empty one always passes.
inline bool GameRangeOk(uint32_t addr, size_t n, uint32_t lowest) {
  if (n == 0) return true;
  if (addr < lowest) return false;
  return n - 1 <= static_cast<size_t>(UINT32_MAX - addr);
}

// Copies every piece (from its game address) under one guard, each piece's
// range checked in the guarded loop (GameRangeOk); false when a piece is out
// of range (the copy ends there) or a copy faulted.
bool GuardedCopyGamePieces(const ReadPiece* pieces, size_t count, uint32_t lowest);

// Writes every piece (to its game address) under one guard; false when any
// write faulted. The addresses must already be known to be in range.
bool GuardedWritePieces(const WritePiece* pieces, size_t count);

// Copies n bytes as the guarded copies do; call it only inside a guard
// (RunGuarded), which turns its fault into the guard's failure.
void CopyInsideGuard(void* dst, const void* src, size_t n);

// Compares n bytes at `address` with `expected`; a difference or a fault gives false.
bool GuardedEquals(const void* address, const void* expected, size_t n);

}  // namespace qv::platform
