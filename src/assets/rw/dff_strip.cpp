// Rebuilding a clump's chunk tree without its droppable plug-in data. Every
// size and offset is 64-bit, so a size field near 2^32 cannot wrap a bound.
#include "assets/rw/dff_strip.h"

#include <cstring>

#include "assets/rw/rw_validate.h"

namespace qv::assets::rw {

namespace {

constexpr uint64_t kStripHeader = 12;
constexpr uint32_t kStripClump = 0x10;

uint32_t StripLoad(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StripStore(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, sizeof v); }

bool IsStripContainer(uint32_t type) {
  switch (type) {
    case 0x06: case 0x07: case 0x08: case 0x0E: case 0x0F: case 0x10: case 0x14: case 0x1A:
      return true;
    default:
      return false;
  }
}

void StripAppend(std::vector<uint8_t>& out, const uint8_t* from, uint64_t count) {
  out.insert(out.end(), from, from + count);
}

// Writes the header of the chunk at `at` with a size fixed later; returns where the size goes.
size_t StripOpenHeader(const uint8_t* data, uint64_t at, std::vector<uint8_t>& out) {
  const size_t header = out.size();
  StripAppend(out, data + at, kStripHeader);
  return header + 4;
}

void StripCloseHeader(std::vector<uint8_t>& out, size_t sizeAt) {
  StripStore(out, sizeAt, static_cast<uint32_t>(out.size() - (sizeAt + 8)));
}

}  // namespace

bool CopyChunks(const uint8_t* data, uint64_t begin, uint64_t end, bool frameList, int depth,
                std::vector<uint8_t>& out, uint64_t& dropped) {
  if (depth > kMaxRwDepth) return false;
  uint64_t pos = begin;
  while (end - pos >= kStripHeader && pos < end) {
    const uint32_t type = StripLoad(data + pos);
    const uint64_t size = StripLoad(data + pos + 4);
    const uint64_t body = pos + kStripHeader;
    if (size > end - body) break;
    const uint64_t next = body + size;
    if (type == kChunkExtension && !frameList) {
      const size_t sizeAt = StripOpenHeader(data, pos, out);
      uint64_t child = body;
      while (next - child >= kStripHeader) {
        const uint64_t childSize = StripLoad(data + child + 4);
        if (childSize > next - child - kStripHeader) break;
        const uint64_t whole = kStripHeader + childSize;
        if (StripLoad(data + child) == kChunkBinMesh) {
          StripAppend(out, data + child, whole);
        } else {
          dropped += whole;
        }
        child += whole;
      }
      StripCloseHeader(out, sizeAt);
    } else if (IsStripContainer(type)) {
      const size_t sizeAt = StripOpenHeader(data, pos, out);
      if (!CopyChunks(data, body, next, frameList || type == kChunkFrameList, depth + 1, out, dropped)) return false;
      StripCloseHeader(out, sizeAt);
    } else {
      StripAppend(out, data + pos, kStripHeader + size);
    }
    pos = next;
  }
  return true;
}

int64_t StripDffPluginData(std::vector<uint8_t>& bytes) {
  const uint64_t total = bytes.size();
  if (total < kStripHeader) return -1;
  const uint8_t* data = bytes.data();
  uint64_t pos = 0;
  while (total - pos >= kStripHeader) {
    const uint64_t size = StripLoad(data + pos + 4);
    if (size > total - pos - kStripHeader) return -1;
    if (StripLoad(data + pos) == kStripClump) break;
    pos += kStripHeader + size;
  }
  if (total - pos < kStripHeader) return -1;
  const uint64_t clumpEnd = pos + kStripHeader + StripLoad(data + pos + 4);

  std::vector<uint8_t> out;
  out.reserve(bytes.size());
  StripAppend(out, data, pos);
  const size_t sizeAt = StripOpenHeader(data, pos, out);
  uint64_t dropped = 0;
  if (!CopyChunks(data, pos + kStripHeader, clumpEnd, false, 1, out, dropped)) return -1;
  StripCloseHeader(out, sizeAt);
  StripAppend(out, data + clumpEnd, total - clumpEnd);
  if (dropped == 0) return 0;
  bytes.swap(out);
  return static_cast<int64_t>(dropped);
}

}  // namespace qv::assets::rw
