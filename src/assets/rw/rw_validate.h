#pragma once
// Checks on the bytes of a server-supplied DFF, TXD or COL file before any of
// it reaches the game's readers, which trust every count and size they read.
// Pure: no game memory, no log.
#include <cstddef>
#include <cstdint>

namespace qv::assets::rw {

enum class RwCheck : uint8_t {
  kOk,
  kNoTopChunk,         // the expected top-level chunk is not in the file
  kChunkOutside,       // a chunk header or body runs past its parent (or the file)
  kTooDeep,            // nesting past kMaxRwDepth
  kTooManyChunks,      // more than kMaxRwChunks chunks
  kStructTooSmall,     // a struct's counts need more bytes than it holds
  kCountPastChildren,  // a struct promises more child chunks than its parent holds
  kBadCount,           // a negative count or an index out of its range
  kBadCollision,       // an embedded collision chunk fails ValidateCol
};
const char* RwCheckName(RwCheck check);

inline constexpr int kMaxRwDepth = 16;
// Far above the chunk count of any real model or dictionary; it bounds the walk.
inline constexpr uint32_t kMaxRwChunks = 200000;

struct RwCheckResult {
  RwCheck status = RwCheck::kOk;
  uint64_t offset = 0;  // the chunk at fault
  bool ok() const { return status == RwCheck::kOk; }
};

// Walks the RenderWare chunk tree of `data` as the game's reader would, for a
// top-level chunk of `topType` (0x16 dictionary, 0x10 clump).
RwCheckResult ValidateRwChunks(const uint8_t* data, size_t size, uint32_t topType);

// The status InstallCollision would give the file's header (0, -2, -3, -4,
// -5, -7), or kColBodyOutside when a count, an offset or a face index of the
// body falls outside the body.
inline constexpr int kColBodyOutside = -8;
int ValidateCol(const uint8_t* data, size_t size);

}  // namespace qv::assets::rw
