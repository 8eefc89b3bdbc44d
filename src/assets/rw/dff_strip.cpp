// Rebuilding a clump's chunk tree without its droppable plug-in data, in
// place: the output never runs ahead of the input, so one forward pass moves
// the kept bytes down. A counting pass first leaves the bytes untouched when
// nothing would be dropped. Every size and offset is 64-bit, so a size field
// near 2^32 cannot wrap a bound.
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

bool IsStripContainer(uint32_t type) {
  switch (type) {
    case 0x06: case 0x07: case 0x08: case 0x0E: case 0x0F: case 0x10: case 0x14: case 0x1A:
      return true;
    default:
      return false;
  }
}

// Moves data[from, from + count) to the write cursor (nothing when counting).
void StripKeep(uint8_t* data, uint64_t* write, uint64_t from, uint64_t count) {
  if (write == nullptr) return;
  if (*write != from) std::memmove(data + *write, data + from, count);
  *write += count;
}

// A chunk header whose size is written once its kept children are known.
uint64_t StripOpen(uint8_t* data, uint64_t* write, uint64_t at) {
  const uint64_t header = write ? *write : 0;
  StripKeep(data, write, at, kStripHeader);
  return header;
}

void StripClose(uint8_t* data, const uint64_t* write, uint64_t header) {
  if (write == nullptr) return;
  const uint32_t size = static_cast<uint32_t>(*write - header - kStripHeader);
  std::memcpy(data + header + 4, &size, sizeof size);
}

}  // namespace

bool CopyChunks(uint8_t* data, uint64_t begin, uint64_t end, bool frameList, int depth, uint64_t* write,
                uint64_t& dropped) {
  if (depth > kMaxRwDepth) return false;
  uint64_t pos = begin;
  while (end - pos >= kStripHeader) {
    const uint32_t type = StripLoad(data + pos);
    const uint64_t size = StripLoad(data + pos + 4);
    const uint64_t body = pos + kStripHeader;
    if (size > end - body) break;
    const uint64_t next = body + size;
    if (type == kChunkExtension && !frameList) {
      const uint64_t header = StripOpen(data, write, pos);
      uint64_t child = body;
      while (next - child >= kStripHeader) {
        const uint64_t childSize = StripLoad(data + child + 4);
        if (childSize > next - child - kStripHeader) break;
        const uint64_t whole = kStripHeader + childSize;
        if (StripLoad(data + child) == kChunkBinMesh) {
          StripKeep(data, write, child, whole);
        } else {
          dropped += whole;
        }
        child += whole;
      }
      StripClose(data, write, header);
    } else if (IsStripContainer(type)) {
      const uint64_t header = StripOpen(data, write, pos);
      if (!CopyChunks(data, body, next, frameList || type == kChunkFrameList, depth + 1, write, dropped))
        return false;
      StripClose(data, write, header);
    } else {
      StripKeep(data, write, pos, kStripHeader + size);
    }
    pos = next;
  }
  return true;
}

int64_t StripDffPluginData(std::vector<uint8_t>& bytes) {
  const uint64_t total = bytes.size();
  if (total < kStripHeader) return -1;
  uint8_t* data = bytes.data();
  uint64_t pos = 0;
  while (total - pos >= kStripHeader) {
    const uint64_t size = StripLoad(data + pos + 4);
    if (size > total - pos - kStripHeader) return -1;
    if (StripLoad(data + pos) == kStripClump) break;
    pos += kStripHeader + size;
  }
  if (total - pos < kStripHeader) return -1;
  const uint64_t body = pos + kStripHeader;
  const uint64_t clumpEnd = body + StripLoad(data + pos + 4);

  uint64_t dropped = 0;
  if (!CopyChunks(data, body, clumpEnd, false, 1, nullptr, dropped)) return -1;
  if (dropped == 0) return 0;

  uint64_t write = pos;
  const uint64_t header = StripOpen(data, &write, pos);
  uint64_t droppedAgain = 0;
  CopyChunks(data, body, clumpEnd, false, 1, &write, droppedAgain);
  StripClose(data, &write, header);
  StripKeep(data, &write, clumpEnd, total - clumpEnd);
  bytes.resize(write);
  return static_cast<int64_t>(dropped);
}

}  // namespace qv::assets::rw
