#pragma once
// Checks on the bytes of a server-supplied DFF, TXD or COL file before any of
// it reaches the game's readers, which trust every count, size and index they
// read. Pure: no game memory, no log.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::assets::rw {

enum class RwCheck : uint8_t {
  kOk,
  kNoTopChunk,         // the expected top-level chunk is not in the file
  kChunkOutside,       // a chunk header or body runs past its parent (or the file)
  kTooDeep,            // nesting past kMaxRwDepth
  kTooManyChunks,      // more than kMaxRwChunks chunks
  kStructTooSmall,     // a struct's size differs from what its counts make the reader take
  kCountPastChildren,  // a struct promises more child chunks than its parent holds
  kBadCount,           // a negative or oversized count
  kBadCollision,       // an embedded collision chunk fails ValidateCol
  kNoStruct,           // a container whose reader needs a struct has none
  kSecondStruct,       // a container holds more structs than its reader takes
  kBadIndex,           // an index the reader follows lies outside its array
  kBadTexture,         // texture dimensions, format, levels or level sizes the reader cannot take
  kBadName,            // a name without its terminating zero inside its field
  kBadPlugin,          // plug-in data that does not parse or whose sizes and indexes do not fit
  kUnknownPlugin,      // a plug-in id not on the list of those the game reads
  kUnsupported,        // native geometry data or more texture-coordinate sets than the game handles
};
const char* RwCheckName(RwCheck check);

inline constexpr int kMaxRwDepth = 16;
// Far above the chunk count of any real model or dictionary; it bounds the walk.
inline constexpr uint32_t kMaxRwChunks = 200000;
// The largest texture side the game's Direct3D 9 renderer is given; larger
// sides only exhaust the 32-bit address space.
inline constexpr uint32_t kMaxTextureSide = 4096;
// RenderWare's geometry holds at most this many texture-coordinate sets.
inline constexpr uint32_t kMaxTexCoordSets = 8;
// The game's frame-name plug-in keeps 23 characters and a terminator.
inline constexpr uint32_t kMaxFrameNameLength = 23;
// Texture and mask names: 32-byte fields in the game's texture object.
inline constexpr uint32_t kTextureNameField = 32;

struct RwCheckResult {
  RwCheck status = RwCheck::kOk;
  uint64_t offset = 0;    // the chunk at fault
  const char* rule = "";  // the name of the rule that refused it
  bool ok() const { return status == RwCheck::kOk; }
};

// Walks the RenderWare chunk tree of `data` as the game's reader would, for a
// top-level chunk of `topType` (0x16 dictionary, 0x10 clump).
RwCheckResult ValidateRwChunks(const uint8_t* data, size_t size, uint32_t topType);

// One expectation of the game's readers: the chunks it applies to, its name,
// the status it refuses with and why it matters.
struct RwRuleInfo {
  const char* name;
  RwCheck status;
  const char* why;
};
std::span<const RwRuleInfo> RwRuleTable();

// The status InstallCollision would give the file's header (0, -2, -3, -4,
// -5, -7), or kColBodyOutside when the body breaks one of the collision
// rules; `rule` (optional) receives the rule's name.
inline constexpr int kColBodyOutside = -8;
// Surface ids index the game's surface table of this many rows.
inline constexpr uint32_t kColSurfaceTypes = 179;
int ValidateCol(const uint8_t* data, size_t size, const char** rule = nullptr);
std::span<const RwRuleInfo> ColRuleTable();

}  // namespace qv::assets::rw
