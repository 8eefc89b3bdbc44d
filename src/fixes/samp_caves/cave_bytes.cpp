/*
 * Assembles machine code as byte arrays without touching game memory. Each builder starts from a
 * filled array and appends opcodes through one running offset, so displacements come out right
 * only when the bytes are added in order.
 */
#include "fixes/samp_caves/cave_bytes.h"

#include <initializer_list>

namespace qv::fixes {
namespace {

struct Writer {
  uint8_t* out;
  uint32_t at = 0;
  void Bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out[at++] = b;
  }
  // A rel32 whose instruction ends right after it, at `from + at + 4`.
  void Rel32(uint32_t from, uint32_t target) {
    // Unsigned wrap-around covers backward jumps. In the site jump the opcode leaves at = 1, so
    // the value is cave - (site + 5).
    const uint32_t rel = target - (from + at + 4);
    for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(rel >> (8 * i));
  }
};

CaveBlock EmptyBlock() {
  CaveBlock block;
  block.fill(0xCC);
  return block;
}

}  // namespace

CaveBlock BuildDxutCave(uint32_t cave, uint32_t site, uint32_t fixStateBlock) {
  CaveBlock block = EmptyBlock();
  Writer w{block.data()};
  w.Bytes({0x8B, 0x70, 0x20, 0x50, 0xE8});
  w.Rel32(cave, fixStateBlock);
  w.Bytes({0x83, 0xC4, 0x04, 0x8B, 0x08, 0x50, 0xFF, 0x51, 0x10, 0xE9});
  w.Rel32(cave, site + kCaveSiteLength);
  return block;
}

CaveBlock BuildF5Cave(uint32_t cave, uint32_t site) {
  CaveBlock block = EmptyBlock();
  Writer w{block.data()};
  w.Bytes({0x0F, 0xB7, 0x41, 0x22, 0x3D});
  w.Bytes({static_cast<uint8_t>(kF5LastStockModel), static_cast<uint8_t>(kF5LastStockModel >> 8), 0x00, 0x00});
  // 0x0C skips the 7-byte mov and the 5-byte jmp, 12 bytes in all, and lands on the second jmp.
  w.Bytes({0x77, 0x0C, 0x8A, 0x8C, 0x04, 0xD0, 0xFE, 0xFF, 0xFF, 0xE9});
  w.Rel32(cave, site + kCaveSiteLength);
  w.Bytes({0xE9});
  // A skipped id resumes past the whole 22-byte signature, so the increment and store are missed
  // too.
  w.Rel32(cave, site + static_cast<uint32_t>(kF5Signature.size()));
  return block;
}

SiteBytes BuildSiteJump(uint32_t site, uint32_t cave) {
  SiteBytes bytes;
  bytes.fill(0x90);
  Writer w{bytes.data()};
  w.Bytes({0xE9});
  w.Rel32(site, cave);
  return bytes;
}

}  // namespace qv::fixes
