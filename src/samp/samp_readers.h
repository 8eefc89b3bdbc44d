#pragma once
// Guarded readers of SA:MP's live objects. Nothing is cached: every call
// follows the pointers again, and each hop passes IsReadablePtr over the
// width it reads before it is read. Unavailable is 0, 0xFFFF, "" or false.
#include <cstdint>
#include <string>

#include "samp/samp_offsets.h"
#include "samp/samp_version.h"

namespace kx::sdk {

// samp.dll as one call sees it: base 0 when not loaded.
struct SampImage {
  uint32_t base = 0;
  SampVersion version = SampVersion::Unknown;
};

// The loaded samp.dll and its detected build.
SampImage CurrentSampImage();

inline constexpr uint16_t kNoPlayerId = 0xFFFF;
// SA:MP's names are at most 24 characters.
inline constexpr uint32_t kMaxPlayerName = 24;
// The game state of a player who has joined.
inline constexpr uint32_t kGameStateConnected = 14;

// The local player's id and name read from a player pool at `pool` in the
// build's layout; for 0.3.DL-R1 from the first of kDlLocalPlayerLayouts that
// reads as a printable name with an id below 1004 (which one is logged once).
// `layout` gets the layout read. False when no layout reads plausibly.
bool ReadLocalPlayerAt(uint32_t pool, SampVersion version, uint16_t* id, std::string* name,
                       const LocalPlayerLayout** layout = nullptr);

// Readers over a given image, so each build can be read without the
// process-wide detection.
uint32_t SampInfoIn(const SampImage& samp);
uint32_t RakClientSlotIn(const SampImage& samp);
uint32_t HandleRpcPacketAddressIn(const SampImage& samp);
uint32_t PlayerPoolIn(const SampImage& samp);
uint16_t LocalPlayerIdIn(const SampImage& samp);
std::string LocalPlayerNameIn(const SampImage& samp);
bool IsLocalPlayerReadyIn(const SampImage& samp);

// The same over the loaded samp.dll.
// The net-game object (read without a readability test, through Mem()).
uint32_t GetSampInfo();
// Address of the RakNet client interface pointer inside the net-game object.
uint32_t GetRakClientSlot();
// samp.dll's incoming-RPC routine; 0 on R4-2.
uint32_t GetHandleRpcPacketAddress();
uint32_t GetPlayerPool();
uint16_t GetLocalPlayerId();
// A copy of at most 24 characters, never a pointer into samp.dll.
std::string GetLocalPlayerName();
bool IsLocalPlayerReady();

}  // namespace kx::sdk
