#pragma once
// The game's radio (GTA San Andreas 1.0 US): objects, the volume setting and
// the four routines. Every call is thiscall and the callee pops its stack
// arguments, so the argument counts below must match the game's exactly.
#include <cstdint>

#include "platform/game_call.h"

namespace qv::render::radio_layout {

using platform::CallConv;
using platform::GameRoutine;

inline constexpr uint32_t kAudioEngine = 0xB6BC90;
inline constexpr uint32_t kRadioTrackManager = 0x8CB6F8;
// The player's radio volume setting, a byte 0..64.
inline constexpr uint32_t kRadioVolumeSetting = 0xBA6798;

// 1 argument: the volume byte.
inline constexpr GameRoutine<CallConv::kThiscall, void(uint32_t engine, uint32_t volume)> kSetRadioVolume{
    0x506DE0, "CAudioEngine::SetRadioVolume"};
// 2 arguments: station, 0.
inline constexpr GameRoutine<CallConv::kThiscall, void(uint32_t engine, int32_t station, int32_t unused)>
    kStartRadio{0x507DC0, "CAudioEngine::StartRadio"};
// 2 arguments: 0, 0.
inline constexpr GameRoutine<CallConv::kThiscall, void(uint32_t engine, int32_t a, int32_t b)> kStopRadio{
    0x506F70, "CAudioEngine::StopRadio"};
// No argument; an 8-bit result (only AL is set): 0..12 a station, 13 or more none.
inline constexpr GameRoutine<CallConv::kThiscall, uint8_t(uint32_t trackManager)> kCurrentStation{
    0x4E83F0, "CAERadioTrackManager::GetCurrentRadioStationID"};

inline constexpr uint8_t kNoStation = 13;
inline constexpr uint8_t kUnknownStation = 255;

}  // namespace qv::render::radio_layout
