#pragma once
// SampPool's own knowledge of the samp.dll builds: its build numbering, the
// eight rows of pool offsets, the byte signatures and the PE time-stamp words.
// This numbering is SampPool's alone; it is never converted to kx::sdk's.
#include <cstdint>
#include <span>

#include "samp/samp_offsets.h"

namespace qv::network {

enum SampPoolVersion : uint8_t {
  kPoolUnknown = 0,
  kPoolR1 = 1,
  kPoolR2 = 2,
  kPoolR3 = 3,
  kPoolR3_1 = 4,
  kPoolR4 = 5,
  kPoolR4_2 = 6,
  kPoolR5 = 7,
  kPoolDL = 8,
};

// "0.3.7-R1" ... "0.3.DL-R1"; "unknown" for anything else.
const char* SampPoolVersionName(uint8_t version);

struct SampOffsets {
  uint8_t version;
  uint32_t sampInfo;            // samp.dll offset of the net-game pointer
  uint32_t pools;               // net-game offset of the pools block pointer
  uint32_t actorPoolSlot;       // pools-block offsets of the three pools
  uint32_t vehiclePoolSlot;
  uint32_t playerPoolSlot;
  uint32_t remotePlayerArray;   // player-pool offsets
  uint32_t playerListedArray;
  uint32_t maxPlayers;          // 0 means 1004
  uint32_t remoteToPlayerPed;   // the remote -> SA:MP ped -> wrapper -> GTA ped chain
  uint32_t playerPedToWrapper;
  uint32_t wrapperToPed;
  uint32_t localPlayerName;     // where the local name and id are looked for first
  uint32_t localPlayerId;
  const uint8_t* signature;
  uint32_t signatureLength;     // 0: no signature
  uint8_t unverified;
};

// Signatures are compared at samp.dll + this offset.
inline constexpr uint32_t kPoolSignatureOffset = 0xBABE;
// PE time-stamp words of the builds.
inline constexpr uint32_t kPoolHeaderWordA = 0x128;  // R1, R2, DL
inline constexpr uint32_t kPoolHeaderWordB = 0x120;  // R3, R4, R4-2, R5

inline constexpr uint32_t kDefaultMaxPlayers = 1004;

inline constexpr uint8_t kSigR5[27] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                       0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
inline constexpr uint8_t kSigR4_2[30] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88,
                                         0x9E, 0x32, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x33, 0x02, 0x00,
                                         0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10, 0x89, 0x86, 0xD1};
inline constexpr uint8_t kSigR4[14] = {0x00, 0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
inline constexpr uint8_t kSigR3_1[7] = {0xE8, 0x6D, 0x9A, 0x0A, 0x00, 0x83, 0xC4};
inline constexpr uint8_t kSigR3[6] = {0xE8, 0x2D, 0x9A, 0x0A, 0x00, 0x83};
inline constexpr uint8_t kSigR2[16] = {0xF8, 0x03, 0x6A, 0x00, 0x40, 0x50, 0x51, 0x8D,
                                       0x4C, 0x24, 0x0C, 0xE8, 0x62, 0x03, 0x01, 0x00};
inline constexpr uint8_t kSigR1[16] = {0xF8, 0x03, 0x6A, 0x00, 0x40, 0x50, 0x51, 0x8D,
                                       0x4C, 0x24, 0x0C, 0xE8, 0x82, 0x02, 0x01, 0x00};

// The rows in the order their signatures are tried. R4-2 comes before R5:
// R5's signature is the first 27 bytes of R4-2's, so tried the other way round
// an R4-2 samp.dll would be taken for R5 and read with R5's offsets.
// clang-format off
inline constexpr SampOffsets kSampOffsetRows[] = {
  {kPoolR4_2, 0x26EA0C, 0x3DE, 0x4,  0xC,  0x8,  0x1F64, 0x4,   0x3EC, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C, kSigR4_2, 30, 0},
  {kPoolR5,   0x26EB94, 0x3DE, 0x10, 0x0,  0x4,  0x1F8A, 0x2A,  0x3EC, 0x10, 0x1DD, 0x2A4, 0xA,    0x4,    kSigR5,   27, 0},
  {kPoolR4,   0x26EA0C, 0x3DE, 0x4,  0xC,  0x8,  0x1F64, 0x4,   0x3EC, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C, kSigR4,   14, 0},
  {kPoolR3_1, 0x26E8DC, 0x3DE, 0x4,  0xC,  0x8,  0x1F64, 0x4,   0x3EC, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C, kSigR3_1, 7,  0},
  {kPoolR3,   0x26E8DC, 0x3DE, 0x4,  0xC,  0x8,  0x1F64, 0x4,   0x3EC, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C, kSigR3,   6,  0},
  {kPoolR2,   0x21A100, 0x3C5, 0x4,  0xC,  0x8,  0x1F8A, 0x2A,  0x3EC, 0x10, 0x1DD, 0x2A4, 0x6,    0x0,    kSigR2,   16, 0},
  {kPoolR1,   0x21A0F8, 0x3CD, 0x0,  0x1C, 0x18, 0x1F8E, 0x2E,  0x3EC, 0x10, 0x1DD, 0x2A4, 0xA,    0x4,    kSigR1,   16, 0},
  {kPoolDL,   0x2ACA24, 0x3DE, 0x4,  0xC,  0x8,  0x26,   0xFD6, 0x3EC, 0x8,  0x4,   0x2A4, kx::sdk::kDlLocalPlayerLayouts[1].name, kx::sdk::kDlLocalPlayerLayouts[1].id, nullptr, 0, 0},
};
// clang-format on

struct HeaderWordRow {
  uint32_t offset;
  uint32_t word;
  uint8_t version;
};
inline constexpr HeaderWordRow kPoolHeaderWords[] = {
    {kPoolHeaderWordA, 0x5542F47A, kPoolR1}, {kPoolHeaderWordA, 0x59C30C94, kPoolR2},
    {kPoolHeaderWordA, 0x5A6A3130, kPoolDL}, {kPoolHeaderWordB, 0x5C0B4243, kPoolR3},
    {kPoolHeaderWordB, 0x5DD606CD, kPoolR4}, {kPoolHeaderWordB, 0x6094ACAB, kPoolR4_2},
    {kPoolHeaderWordB, 0x6372C39E, kPoolR5},
};

// The row of a version; null for 0 or an unknown number.
const SampOffsets* FindSampOffsetsRow(uint8_t version);

// `samp_fallback_version`, case-insensitive: "", "off", "none", "0", "no" give
// 0; "R1"/"0.3.7-R1" ... "DL"/"0.3.DL-R1" their build; any other text R5.
uint8_t ParseSampFallbackVersion(const char* text);

}  // namespace qv::network
