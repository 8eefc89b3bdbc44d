#pragma once
// The two SA:MP code caves and the jump that diverts their site, as data and
// a pure builder: (cave, site, function) -> bytes. Displacements are rel32,
// relative to the end of their instruction.
#include <array>
#include <cstdint>

namespace qv::fixes {

// Both fixes divert eleven bytes of samp.dll.
inline constexpr uint32_t kCaveSiteLength = 11;
// Each cave is allocated this large (the rest stays int3).
inline constexpr uint32_t kCaveBlockSize = 64;

// CDXUTDialog::OnRender loading the dialog manager's state block and calling its Capture.
inline constexpr std::array<uint8_t, 28> kDxutSignature = {
    0x8B, 0x70, 0x20, 0x8B, 0x00, 0x8B, 0x08, 0x50, 0xFF, 0x51, 0x10, 0x8B, 0x97, 0x3A,
    0x01, 0x00, 0x00, 0x8B, 0x42, 0x04, 0x8B, 0x08, 0x6A, 0x01, 0x50, 0xFF, 0x51, 0x20};
// The F5 screen counting a vehicle model into its stack histogram of ids 400..611.
inline constexpr std::array<uint8_t, 22> kF5Signature = {0x0F, 0xB7, 0x41, 0x22, 0x8A, 0x8C, 0x04, 0xD0,
                                                         0xFE, 0xFF, 0xFF, 0x8D, 0x84, 0x04, 0xD0, 0xFE,
                                                         0xFF, 0xFF, 0xFE, 0xC1, 0x88, 0x08};
// The highest model id the histogram has a byte for.
inline constexpr uint32_t kF5LastStockModel = 611;

inline constexpr uint32_t kDxutCaveLength = 23;
inline constexpr uint32_t kF5CaveLength = 28;

using CaveBlock = std::array<uint8_t, kCaveBlockSize>;
using SiteBytes = std::array<uint8_t, kCaveSiteLength>;

// mov esi,[eax+20h]; push eax; call fix; add esp,4; mov ecx,[eax]; push eax;
// call [ecx+10h]; jmp site+11.
CaveBlock BuildDxutCave(uint32_t cave, uint32_t site, uint32_t fixStateBlock);
// movzx eax,word [ecx+22h]; cmp eax,611; ja skip; mov cl,[esp+eax-130h];
// jmp site+11; skip: jmp site+22.
CaveBlock BuildF5Cave(uint32_t cave, uint32_t site);
// jmp cave, then six nops.
SiteBytes BuildSiteJump(uint32_t site, uint32_t cave);

}  // namespace qv::fixes
