#include "world/cutscene/img_directory.h"

#include <cstring>
#include <memory>

namespace qv::gta {
namespace {

constexpr uint32_t kEntriesPerRead = 512;

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The entry count of a whole header; kDone when it is usable.
ImgDirStatus CheckHeader(const uint8_t* header, uint32_t maxCount, uint32_t* count) {
  if (U32(header) != kImgMagic) return ImgDirStatus::kNotVer2;
  *count = U32(header + 4);
  if (*count == 0 || *count > maxCount) return ImgDirStatus::kBadCount;
  return ImgDirStatus::kDone;
}

// One entry in place. `e` is reused from entry to entry: its name keeps its buffer.
void DecodeEntry(const uint8_t* raw, ImgEntry* e) {
  e->offset = U32(raw);
  e->streamSize = U16(raw + 4);
  e->archiveSize = U16(raw + 6);
  const char* name = reinterpret_cast<const char*>(raw + 8);
  e->name.assign(name, strnlen(name, kImgNameSize));
}

}  // namespace

ImgDirStatus ReadImgDirectory(const ImgSource& source, uint32_t maxCount, const ImgVisitor& visit) {
  uint8_t header[kImgHeaderSize];
  if (source(0, header, sizeof(header)) != sizeof(header)) return ImgDirStatus::kNoHeader;
  uint32_t count = 0;
  if (const ImgDirStatus st = CheckHeader(header, maxCount, &count); st != ImgDirStatus::kDone) return st;
  // Entries are read a chunk at a time: one file read per 512 entries, not per
  // entry. The buffer is sized by the count and left unfilled: only what the
  // read returned is looked at.
  const uint32_t perRead = count < kEntriesPerRead ? count : kEntriesPerRead;
  const std::unique_ptr<uint8_t[]> chunk(new uint8_t[kImgEntrySize * perRead]);
  ImgEntry e;
  for (uint32_t first = 0; first < count; first += perRead) {
    const uint32_t want = count - first < perRead ? count - first : perRead;
    const uint64_t at = kImgHeaderSize + uint64_t{first} * kImgEntrySize;
    const size_t got = source(at, chunk.get(), size_t{want} * kImgEntrySize);
    const uint32_t whole = static_cast<uint32_t>(got / kImgEntrySize);
    for (uint32_t i = 0; i < whole && i < want; ++i) {
      DecodeEntry(chunk.get() + size_t{i} * kImgEntrySize, &e);
      if (!visit(e)) return ImgDirStatus::kDone;
    }
    if (whole < want) return ImgDirStatus::kShortEntry;
  }
  return ImgDirStatus::kDone;
}

ImgDirStatus ReadImgDirectory(const uint8_t* data, size_t size, uint32_t maxCount, const ImgVisitor& visit) {
  // The bytes are already here: entries are read where they lie, with no copy.
  if (size < kImgHeaderSize) return ImgDirStatus::kNoHeader;
  uint32_t count = 0;
  if (const ImgDirStatus st = CheckHeader(data, maxCount, &count); st != ImgDirStatus::kDone) return st;
  const size_t whole = (size - kImgHeaderSize) / kImgEntrySize;
  const uint32_t n = whole < count ? static_cast<uint32_t>(whole) : count;
  ImgEntry e;
  for (uint32_t i = 0; i < n; ++i) {
    DecodeEntry(data + kImgHeaderSize + size_t{i} * kImgEntrySize, &e);
    if (!visit(e)) return ImgDirStatus::kDone;
  }
  return n < count ? ImgDirStatus::kShortEntry : ImgDirStatus::kDone;
}

}  // namespace qv::gta
