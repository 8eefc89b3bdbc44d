#pragma once
// The HUD & Net sub-tab of the Settings page: chat presence, how often the
// client reports its position, and the HUD's scale and positions. What each
// control shows and writes is decided here from plain values; the drawing in
// settings_hudnet.cpp only lays it out and calls the owners.
#include <cstdint>
#include <string>

#include "overlay/window/card_widgets.h"

namespace qv::core {
class Config;
class DiscordRpc;
}  // namespace qv::core
namespace qv::network {
class PeerSyncManager;
}

namespace qv::overlay {

struct SyncRatePreset {
  int hz;
  const char* en;
  const char* cz;
  const char* tipEn;
  const char* tipCz;
};
// In button order.
inline constexpr SyncRatePreset kSyncRatePresets[] = {
    {66, "Excellent", "Výborné", "fibre, ping under 30", "optika, ping do 30"},
    {30, "Normal", "Běžné", "most connections", "většina připojení"},
    {20, "Weak", "Slabé", "wi-fi, higher ping", "wifi, vyšší ping"},
    {10, "Very weak", "Velmi slabé", "mobile data, ping 150+", "mobilní data, ping 150+"},
};
inline constexpr int kSyncRatePresetCount = static_cast<int>(sizeof(kSyncRatePresets) / sizeof(kSyncRatePresets[0]));

// The custom rate slider's and the downloading slider's ranges.
inline constexpr int kSyncRateMinHz = 10, kSyncRateMaxHz = 66;
inline constexpr int kSyncDownloadingMinMs = 50, kSyncDownloadingMaxMs = 1000;
inline constexpr int kSyncDownloadingDefaultMs = 200;
inline constexpr int kSyncRateDefaultHz = 66;

// The rate the controls show: 1000 / the self-report interval, or the stored
// `peer_sync_rate_hz` while there is no interval (or it is over a second).
int CurrentSyncRate(uint32_t intervalMs, int storedHz);
// The preset button drawn in the accent colour for `rate`; -1 for none.
int HighlightedSyncPreset(int rate);
// The status line's two figures, integer divisions with 0 for a 0 divisor.
struct SyncStatus {
  uint32_t hz = 0;
  uint32_t everyMs = 0;
};
SyncStatus SyncStatusOf(uint32_t intervalMs);
std::string SyncStatusText(uint32_t intervalMs, bool english);
std::string SyncPresetTooltip(const SyncRatePreset& preset, bool english);

// The UI scale percentage the window is drawn at on this display (the
// manual one or automatic's, within the floor and the screen's room), rounded.
int UiScaleShown(int32_t uiScalePercent, float displayWidth, float displayHeight);
// `uiScalePercent` after the "auto" box is toggled: 0 when now automatic,
// else the percentage that was shown.
int32_t UiScaleAfterAutoToggle(bool nowAutomatic, int shownPercent);

// Status HUD positions, then combat log positions, in combo order.
inline constexpr int kStatusHudPositions = 6;
inline constexpr int kCombatLogPositions = 2;
inline constexpr int kStatusHudCustomPos = 4;
inline constexpr int kCombatLogCustomPos = 1;
const char* StatusHudPositionName(int index, bool english);
const char* CombatLogPositionName(int index, bool english);
// A combo value outside 0..count-1 is written as 0.
int ComboValueToWrite(int value, int count);
// A position fraction as its slider's whole percent, and a percent as the
// fraction text written back ("%.4f").
int PercentOfFraction(float fraction);
std::string FractionText(int percent);

// The sub-tab's own slider state, kept across frames.
struct HudNetPageState {
  PendingSlider customRate;
  PendingSlider downloadingMs;
};
HudNetPageState& HudNetState();

// The cards' controls, each drawn against the owner it drives.
// Chat presence: toggling calls SetEnabled and writes `discord_enable`.
void DrawPresenceToggle(core::DiscordRpc& presence);
// The four presets: a click calls SetRate and writes `peer_sync_rate_hz`.
void DrawSyncPresetButtons(network::PeerSyncManager& peers, int rate);
// The custom rate: nothing while dragging; at release one SetRate and one
// write of `peer_sync_rate_hz`.
void DrawCustomSyncRate(network::PeerSyncManager& peers, PendingSlider* pending, int rate);

}  // namespace qv::overlay
