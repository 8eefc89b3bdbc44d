#pragma once
// Name tags over the other players who run the plug-in: name, distance,
// vehicle role, relay delay, health and armour, fading with distance.
#include <cstdint>
#include <string>

#include "network/peersync/peer_sync.h"

namespace qv::overlay {

inline constexpr float kNametagRange = 80.0f;
inline constexpr float kNametagFadeFrom = 55.0f;

// 1 up to 55 m, then down to 0 at 80 m.
float NametagOpacity(float distance);
// Whether a peer at `distance` gets a tag at all.
bool NametagDrawn(float distance);
// 1.2 at the player, 0.8 at the range's end.
float NametagScale(float distance);

// A tag's short texts live on the stack: 64 tags a frame make no allocations.
struct NametagText {
  char text[48] = {};
};
NametagText NametagName(const network::PeerRecord& peer, uint16_t id, bool english);
// "%.0f m", then the vehicle role, then the relay delay; the distance is at
// most the tag range.
NametagText NametagSubLine(float distance, uint8_t flags, uint16_t relayMs, bool english);
// ImGui packing at alpha `a` (0..255): green at full health, red at none.
uint32_t NametagHealthColour(float fraction, float a);

// The card's rectangle for an anchor projected at (sx, sy).
struct NametagCard {
  float left = 0, top = 0, right = 0, bottom = 0;
};
// The health bar holds its number: the bar is as tall as the number's line
// (both times the tag's scale), the number white with a dark outline so it
// reads on green, amber and red alike.
inline constexpr float kNametagBarHeight = 14.0f;
inline constexpr float kNametagHpTextSize = 10.0f;
// A tag's text of `px` at scale `t`, never under the HUD's smallest text.
float NametagTextPx(float px, float t);
// The health bar: 14 px at scale `t`, never lower than its number.
float NametagBarHeight(float t);
NametagCard LayoutNametag(float sx, float sy, float t, float nameW, float nameH, float subW, float subH, bool armour);

// A tag's scale: its distance's, times the HUD's for the screen height (a
// tag beside the other HUD texts grows with the screen as they do).
float NametagScreenScale(float distance, float displayHeight);

// The overlay's entry, unless the game is paused; returns the tags drawn.
int DrawPeerNametagsFrame();
void DrawPeerNametags();
// Drops the measured texts and recorded shapes tags keep while they stand still.
void ForgetNametagShapes();

}  // namespace qv::overlay
