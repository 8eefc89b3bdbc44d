#pragma once
// The directory of a version-2 IMG archive: "VER2", a u32 entry count, then
// 32-byte entries {u32 offset, u16 streaming size, u16 archive size, 24-byte
// name}, all little-endian. One bounded reader for every archive the
// cutscene module looks into.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qv::gta {

inline constexpr uint32_t kImgMagic = 0x32524556;  // "VER2"
inline constexpr size_t kImgHeaderSize = 8;
inline constexpr size_t kImgEntrySize = 32;
inline constexpr size_t kImgNameSize = 24;

struct ImgEntry {
  uint32_t offset = 0;      // sectors
  uint16_t streamSize = 0;  // sectors; 0 = use archiveSize
  uint16_t archiveSize = 0;
  std::string name;         // at most 24 characters, cut at the first NUL
};

enum class ImgDirStatus {
  kNoHeader,    // the header could not be read whole
  kNotVer2,     // wrong magic
  kBadCount,    // 0 or above the caller's limit
  kDone,        // every entry read, or the visitor stopped
  kShortEntry,  // an entry could not be read whole; those before it were visited
};

// Reads up to `size` bytes at `offset` into `buf`; returns the count read.
using ImgSource = std::function<size_t(uint64_t offset, void* buf, size_t size)>;
// Gets each entry in order; false stops the walk.
using ImgVisitor = std::function<bool(const ImgEntry& entry)>;

ImgDirStatus ReadImgDirectory(const ImgSource& source, uint32_t maxCount, const ImgVisitor& visit);
// The same over bytes in memory.
ImgDirStatus ReadImgDirectory(const uint8_t* data, size_t size, uint32_t maxCount, const ImgVisitor& visit);

}  // namespace qv::gta
