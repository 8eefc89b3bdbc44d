#pragma once
// Per-build offsets into samp.dll and into SA:MP's objects.
#include <cstdint>

#include "samp/samp_version.h"

namespace kx::sdk {

// Offsets of one build, in this order.
struct VersionRecord {
  uint32_t gameState;        // net-game object: game-state word
  uint32_t pools;            // net-game object: pointer to the pools block
  uint32_t playerPool;       // pools block: pointer to the player pool
  uint32_t localPlayerId;    // player pool: local player's 16-bit id
  uint32_t localPlayerName;  // player pool: local player's name
  uint32_t localPlayer;      // player pool: pointer to the local player object
  uint32_t sendCommand;      // samp.dll: the chat-input routine that is detoured
};

// The build-dependent constants of the layer.
struct BuildOffsets {
  uint32_t sampInfo;         // samp.dll: pointer to the net-game object
  uint32_t rakClientSlot;    // net-game object: RakNet client interface pointer
  uint32_t handleRpcPacket;  // samp.dll: incoming-RPC routine; 0 where there is none
  VersionRecord record;
  uint32_t chatInfo;         // samp.dll: pointer to the chat object
  uint32_t chatAddEntry;     // samp.dll: the chat's add-entry routine
};

// Where a build keeps the local player's 16-bit id and name in the player pool.
struct LocalPlayerLayout {
  uint32_t id;
  uint32_t name;
  bool nameIsStringObject;  // SA:MP's 24-byte string object, else a character array
};
// 0.3.DL-R1's two layouts on record (the layer's record and SampPool's row
// named different places): both are kept here, in this order of preference,
// and the reader takes the one with a printable name and an id in range.
inline constexpr LocalPlayerLayout kDlLocalPlayerLayouts[2] = {{0x2F1C, 0x2F20, false}, {0x0, 0x6, true}};

// Indexed by SampVersion; entry 0 (Unknown) is never handed out. R1's slot
// lies at the odd offset 0x3C9; R4-2 has no handle_rpc_packet.
// clang-format off
inline constexpr BuildOffsets kBuildOffsets[8] = {
    {},
    /* R1    */ {0x21A0F8, 0x3C9, 0x372F0, {0x3BD, 0x3CD, 0x18, 0x4,    0xA,    0x22,   0x65C60}, 0x21A0E4, 0x64010},
    /* R2    */ {0x21A100, 0x18,  0x373D0, {0x3B5, 0x3C5, 0x8,  0x0,    0x6,    0x1E,   0x65D30}, 0x21A0EC, 0x640E0},
    /* DL-R1 */ {0x2ACA24, 0x2C,  0x3A8A0, {0x3D5, 0x3DE, 0x8,  kDlLocalPlayerLayouts[0].id, kDlLocalPlayerLayouts[0].name, 0x2F3A, 0x69340}, 0x2ACA10, 0x67650},
    /* R3    */ {0x26E8DC, 0x2C,  0x3A6A0, {0x3CD, 0x3DE, 0x8,  0x2F1C, 0x2F20, 0x2F3A, 0x69190}, 0x26E8C8, 0x67460},
    /* R4    */ {0x26EA0C, 0x2C,  0x3AD90, {0x3CD, 0x3DE, 0x8,  0x2F1C, 0x2F20, 0x2F3A, 0x698C0}, 0x26E9F8, 0x67BA0},
    /* R4-2  */ {0x26EA0C, 0x0,   0,       {0x3CD, 0x3DE, 0x8,  0x2F1C, 0x2F20, 0x2F3A, 0x698C0}, 0x26E9F8, 0x67BE0},
    /* R5    */ {0x26EB94, 0x0,   0x3ADE0, {0x3CD, 0x3DE, 0x4,  0x4,    0xA,    0x26,   0x69900}, 0x26EB80, 0x67BE0},
};
// clang-format on

// The build's constants; null for Unknown and anything outside 1..7.
const BuildOffsets* OffsetsFor(SampVersion version);

// The local player's name is a 24-byte string object in R1, R2 and R5, a
// character array elsewhere.
bool NameIsStringObject(SampVersion version);

// The detected build's record; null while the build is Unknown.
const VersionRecord* GetVersionRecord();

}  // namespace kx::sdk
