#pragma once
// Byte copies of foreign memory under the fault guard.
#include <cstddef>
#include <cstdint>

#include "platform/game_memory.h"

namespace qv::platform {

// Copies n bytes; false when reading the source or writing the destination
// faulted (the destination may then be partly written). n == 0 is true.
bool GuardedCopy(void* dst, const void* src, size_t n);

// Copies every piece (from its game address) under one guard; false when any
// copy faulted. The addresses must already be known to be in range.
bool GuardedCopyPieces(const ReadPiece* pieces, size_t count);

// The same for pieces not yet checked: each piece's range is checked in the
// guarded loop (from `lowest`, not past 4 GiB; an empty piece passes), and the
// first one out of range ends the copy with false.
bool GuardedCopyGamePieces(const ReadPiece* pieces, size_t count, uint32_t lowest);

// Writes every piece (to its game address) under one guard; false when any
// write faulted. The addresses must already be known to be in range.
bool GuardedWritePieces(const WritePiece* pieces, size_t count);

// Compares n bytes at `address` with `expected`; a difference or a fault gives false.
bool GuardedEquals(const void* address, const void* expected, size_t n);

}  // namespace qv::platform
