/*
 * Draws a card with name, distance, health and armour above each nearby peer, once per frame. The
 * frame function copies the live peers, drops those too far away or off the screen, lays out the
 * rest around their projected point and moves them clear of fixed panels. A memo per slot keeps
 * the measured texts and the recorded shapes, so a tag that has not changed is replayed instead of
 * rebuilt. The small functions before it hold the fading, scaling, text and layout rules that the
 * drawing must agree with.
 */
#include "overlay/hud/widget_nametags.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_panels.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/mesh_replay.h"
#include "overlay/hud/screen_projection.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/overlay.h"

namespace qv::overlay {
namespace {

constexpr float kTagFadeSpan = kNametagRange - kNametagFadeFrom;
constexpr float kTagMinOpacity = 0.02f;
constexpr float kOwnRecordRadius = 1.5f;  // the local player's own report, seen from its own ped
constexpr float kAnchorInVehicle = 1.0f;
constexpr float kAnchorOnFoot = 1.15f;

// The alpha is clamped before the cast because a value above 255 would spill out of its byte in
// the packed colour.
ImU32 Rgba(int r, int g, int b, float a) { return IM_COL32(r, g, b, static_cast<int>(std::clamp(a, 0.0f, 255.0f))); }

// What a tag is built from: while a peer's tag stands still on the screen
// (the same place, distance, texts, health and armour) its texts are not
// measured again and the whole tag, texts included, is replayed as recorded.
struct TagKey {
  // The projected point before any move clear of a panel, so that a moved tag still matches its
  // key in the next frame.
  float sx = 0, sy = 0, d = 0;
  uint16_t health = 0;
  uint8_t value = 0;
  const ImFont* font = nullptr;
  unsigned fontId = 0;
  NametagText name, sub;
  float shift = 0;  // moved clear of a panel: the recorded tag stands there
};
// The shift is left out on purpose: it is known only after layout, and the frame function compares
// it by itself. Whole text buffers are compared, bytes after the terminator included.
bool SameKey(const TagKey& a, const TagKey& b) {
  return a.sx == b.sx && a.sy == b.sy && a.d == b.d && a.health == b.health && a.value == b.value &&
         a.font == b.font && a.fontId == b.fontId && std::memcmp(a.name.text, b.name.text, sizeof a.name.text) == 0 &&
         std::memcmp(a.sub.text, b.sub.text, sizeof a.sub.text) == 0;
}

struct TagMemo {
  TagKey key;
  bool keyed = false;
  ImVec2 nameSize, subSize, hpSize;
  MeshRun tag;
  void Forget() {
    keyed = false;
    tag.Forget();
  }
};

// One per slot of the frame's peer copy; the drawing state they were recorded under.
struct TagMemos {
  // Indexed by place in the copy, not by player id. When another peer takes the place, its key
  // differs and the tag is recorded anew.
  std::array<TagMemo, network::kPeerMaxLiveCopies> tags;
  MeshContext context;
};
TagMemos& Memos() {
  static TagMemos memos;
  return memos;
}

}  // namespace

// Falls below 0 past the range, so callers ask NametagDrawn first.
float NametagOpacity(float d) { return d > kNametagFadeFrom ? 1.0f - (d - kNametagFadeFrom) / kTagFadeSpan : 1.0f; }

// The opacity limit drops a tag in the last fiftieth of the fade span, where it would hardly show.
bool NametagDrawn(float d) { return std::isfinite(d) && d <= kNametagRange && NametagOpacity(d) > kTagMinOpacity; }

// From 1.2 at distance 0 through 1.0 at half the range to 0.8 at its end.
float NametagScale(float d) { return (1.0f - d / kNametagRange) * 0.4f + 0.8f; }

float NametagScreenScale(float d, float displayHeight) { return NametagScale(d) * HudTextScale(displayHeight); }

// Text stops shrinking at the minimum while gaps and margins go on scaling, which is why the
// layout takes measured text sizes.
float NametagTextPx(float px, float t) { return std::max(kHudTextMinPx, px * t); }
// Never lower than the text size of the health number drawn inside it.
float NametagBarHeight(float t) { return std::max(kNametagBarHeight * t, NametagTextPx(kNametagHpTextSize, t)); }

NametagText NametagName(const network::PeerRecord& peer, uint16_t id, bool english) {
  NametagText out;
  // Bounded by the field's size, as a name that fills it may have no terminator.
  const size_t n = strnlen(peer.name, sizeof peer.name);
  if (n != 0) {
    std::memcpy(out.text, peer.name, n);  // 25 at most: fits, terminated by the zeroed rest
  } else {
    std::snprintf(out.text, sizeof out.text, english ? "Player ID: %u" : "Hr\xC3\xA1\xC4\x8D ID: %u",
                  static_cast<unsigned>(id));
  }
  return out;
}

NametagText NametagSubLine(float distance, uint8_t flags, uint16_t relayMs, bool english) {
  // Written by hand: this runs for every tag in every frame, and printf's
  // float path was a tenth of the frame. nearbyint rounds halves to even, as
  // "%.0f" does.
  NametagText out;
  char* p = out.text;
  const auto put = [&p](const char* s) {
    while (*s) *p++ = *s++;
  };
  // Digits come out lowest first and are written back in reverse: 120 is stored as 0, 2, 1. Ten
  // places hold any 32-bit value, and the do-while makes 0 print as "0".
  const auto putNumber = [&p](unsigned v) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = digits[--n];
  };
  // Also keeps the cast to unsigned below from seeing a negative number, and bounds the digits
  // written into the fixed buffer.
  const float metres = std::clamp(distance, 0.0f, kNametagRange);
  putNumber(static_cast<unsigned>(std::nearbyint(metres)));
  put(" m");
  // Tested before the in-vehicle flag, so a peer with both flags reads as the driver.
  if (flags & network::kPeerFlagDriver) {
    put(" - ");
    put(english ? "driver" : "\xC5\x99idi\xC4\x8D");
  } else if (flags & network::kPeerFlagInVehicle) {
    put(" - ");
    put(english ? "car" : "auto");
  }
  if (relayMs != network::kPeerUnknown16) {
    put(" - ");
    putNumber(relayMs);
    put("ms");
  }
  *p = '\0';
  return out;
}

uint32_t NametagHealthColour(float f, float a) {
  f = std::clamp(f, 0.0f, 1.0f);
  // Both halves meet at green 210. A fraction of 1 gives red 20, 0.75 gives red 137, and 0.25
  // falls in the lower half with red 235 and green 115.
  if (f > 0.5f) return Rgba(static_cast<int>(20.0f + 235.0f * (1.0f - 2.0f * (f - 0.5f))), 210, 45, a);
  return Rgba(235, static_cast<int>(20.0f + 380.0f * f), 45, a);
}

NametagCard LayoutNametag(float sx, float sy, float t, float nameW, float nameH, float subW, float subH, bool armour) {
  NametagCard c;
  // The 18 is a margin of 9 on each side. At scale 1, texts 90 and 70 wide give the minimum 120 +
  // 18 = 138.
  const float width = std::max({nameW, subW, 120.0f * t}) + 18.0f * t;
  // Must add up to the steps the drawing takes: 6 above the name, 4 after each text, the bar, 6
  // below, and for armour a gap of 2 plus a strip of 4.
  const float height =
      nameH + 4.0f * t + subH + 4.0f * t + NametagBarHeight(t) + 12.0f * t + (armour ? 6.0f * t : 0.0f);
  c.left = sx - width * 0.5f;
  c.right = sx + width * 0.5f;
  // The gap of 24 over the anchor leaves room for the pointer, which reaches 7 below the card.
  c.bottom = sy - 24.0f * t;
  c.top = c.bottom - height;
  return c;
}

int DrawPeerNametagsFrame() {
  Overlay& o = Overlay::Instance();
  if (!o.peerNametags) return 0;
  const HudWidgetSources& src = CurrentHudWidgetSources();
  network::PeerRecord peers[network::kPeerMaxLiveCopies];
  uint16_t ids[network::kPeerMaxLiveCopies];
  const int count = std::clamp(src.copyLivePeers(peers, ids), 0, static_cast<int>(network::kPeerMaxLiveCopies));
  if (count == 0) return 0;
  const uint32_t ped = ValidLocalPed();
  gta::GameVector me;
  // Without the player's own position there is no distance to judge by, so no tag is drawn.
  if (ped == 0 || !ReadFinitePosition(ped, &me)) return 0;
  const uint16_t localId = src.localPlayerId();

  ImDrawList* dl = o.HudDrawList();
  ImFont* font = ImGui::GetFont();
  const unsigned fontId = font != nullptr ? font->FontId : 0;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  TagMemos& memos = Memos();
  // Runs before any memo is used: shapes recorded under another drawing state must not be
  // replayed.
  if (!KeepMeshContext(memos.context, CaptureMeshContext(*dl)))
    for (TagMemo& m : memos.tags) m.Forget();
  int drawn = 0;
  for (int i = 0; i < count; ++i) {
    const network::PeerRecord& p = peers[i];
    const float dx = p.x - me.x, dy = p.y - me.y, dz = p.z - me.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The distance test comes first because the projection below calls into the game.
    if (!NametagDrawn(d)) continue;
    // Both conditions count: a record with the local id is still drawn when it is farther off than
    // the radius.
    if (ids[i] == localId && d < kOwnRecordRadius) continue;
    const gta::GameVector anchor{p.x, p.y,
                                 p.z + ((p.flags & network::kPeerFlagInVehicle) ? kAnchorInVehicle : kAnchorOnFoot)};
    float sx = 0.0f, sy = 0.0f;
    if (!ProjectToScreen(anchor, &sx, &sy)) continue;

    const float t = NametagScreenScale(d, display.y);
    // The card's bottom needs no text: a tag above the screen is dropped before measuring.
    if (sy - 24.0f * t + 7.0f * t < 0.0f) continue;
    const float a = 255.0f * NametagOpacity(d);
    TagMemo& memo = memos.tags[i];
    TagKey key;
    key.sx = sx;
    key.sy = sy;
    key.d = d;
    key.health = p.health;
    key.value = p.value;
    key.font = font;
    key.fontId = fontId;
    // Peer names are another player's text: drawn as they stand.
    key.name = NametagName(p, ids[i], o.english);
    key.sub = NametagSubLine(d, p.flags, p.relayMs, o.english);
    const char* name = key.name.text;
    const char* sub = key.sub.text;
    const float nameSize = NametagTextPx(15.0f, t), subSize = NametagTextPx(11.0f, t);
    if (!memo.keyed || !SameKey(memo.key, key)) {
      // Forget clears `keyed`, so it has to come before the new key is set.
      memo.Forget();
      memo.key = key;
      memo.keyed = true;
      memo.nameSize = font->CalcTextSizeA(nameSize, FLT_MAX, 0.0f, name);
      memo.subSize = font->CalcTextSizeA(subSize, FLT_MAX, 0.0f, sub);
      memo.hpSize = ImVec2(-1.0f, -1.0f);  // measured once the bar is reached
    }
    const ImVec2 ns = memo.nameSize;
    const ImVec2 ss = memo.subSize;
    const bool armour = p.value != 0;
    NametagCard c = LayoutNametag(sx, sy, t, ns.x, ns.y, ss.x, ss.y, armour);
    // In front of the camera is not on the screen: a card wholly outside it costs nothing.
    if (c.right < 0.0f || c.left > display.x || c.bottom + 7.0f * t < 0.0f || c.top > display.y) continue;
    // Where a fixed panel drawn this frame stands, the whole tag moves above
    // or below it rather than be sliced; dropped only with no room left.
    float top = c.top;
    // The extent passed is more than the card: 1.5 for the shadow at the right and 7 scaled pixels
    // for the pointer below.
    if (!ClearOfHudPanels(c.left, c.right + 1.5f, c.bottom + 7.0f * t - c.top, display.y, &top)) continue;
    if (top != c.top) {
      // Moving the anchor by the same amount carries card, pointer and texts along, as they are
      // all placed from it. A card moved from top 100 to 140 adds 40 to `sy`.
      sy += top - c.top;
      c = LayoutNametag(sx, sy, t, ns.x, ns.y, ss.x, ss.y, armour);
    }
    // A panel can appear or go while the peer stands still, which leaves the key equal. Only the
    // shapes are dropped then, as the measured sizes still hold.
    if (memo.key.shift != sy - key.sy) {
      memo.tag.Forget();
      memo.key.shift = sy - key.sy;
    }
    const float r = 6.0f * t;

    // Whatever is drawn in here may be replayed from an earlier frame. A new input that can change
    // while the tag stands still must join TagKey and SameKey, or the old picture stays.
    DrawThroughRun(*dl, &memo.tag, [&] {
      dl->AddRectFilled(ImVec2(c.left + 1.5f, c.top + 3.0f), ImVec2(c.right + 1.5f, c.bottom + 3.0f),
                        Rgba(0, 0, 0, 0.28f * a), r);
      const ImU32 card = Rgba(11, 15, 21, 0.55f * a);
      dl->AddRectFilled(ImVec2(c.left, c.top), ImVec2(c.right, c.bottom), card, r);
      dl->AddTriangleFilled(ImVec2(sx - 6.0f * t, c.bottom - 1.0f), ImVec2(sx + 6.0f * t, c.bottom - 1.0f),
                            ImVec2(sx, c.bottom + 7.0f * t), card);
      dl->AddRect(ImVec2(c.left, c.top), ImVec2(c.right, c.bottom), Rgba(0, 212, 255, 0.4f * a), r, 0, 1.2f);

      float y = c.top + 6.0f * t;
      const float nx = sx - ns.x * 0.5f;
      AddOutlinedText(dl, font, nameSize, ImVec2(nx, y), Rgba(240, 248, 255, a), name);
      y += ns.y + 4.0f * t;
      AddOutlinedText(dl, font, subSize, ImVec2(sx - ss.x * 0.5f, y), Rgba(150, 190, 210, 0.88f * a), sub);
      y += ss.y + 4.0f * t;

      const float bx0 = c.left + 9.0f * t, bx1 = c.right - 9.0f * t, bh = NametagBarHeight(t);
      // Health above 100 shows as a full bar reading 100, which also keeps the number within three
      // digits.
      const int health = std::min<int>(p.health, 100);
      const float f = static_cast<float>(health) / 100.0f;
      dl->AddRectFilled(ImVec2(bx0, y), ImVec2(bx1, y + bh), Rgba(0, 0, 0, 0.6f * a), 3.0f * t);
      dl->AddRect(ImVec2(bx0, y), ImVec2(bx1, y + bh), Rgba(255, 255, 255, 0.1f * a), 3.0f * t, 0, 1.0f);
      if (f > 0.0f)
        dl->AddRectFilled(ImVec2(bx0, y), ImVec2(bx0 + (bx1 - bx0) * f, y + bh), NametagHealthColour(f, a), 3.0f * t);
      // Zeroed, so the digits written below are always followed by a terminator.
      char hp[4] = {};
      if (health >= 100) {
        std::memcpy(hp, "100", 3);
      } else if (health >= 10) {
        hp[0] = static_cast<char>('0' + health / 10), hp[1] = static_cast<char>('0' + health % 10);
      } else {
        hp[0] = static_cast<char>('0' + health);
      }
      const float hs = NametagTextPx(kNametagHpTextSize, t);
      // Measured once per key. Health is part of the key, so a kept size belongs to the same
      // number.
      if (memo.hpSize.x < 0.0f) memo.hpSize = font->CalcTextSizeA(hs, FLT_MAX, 0.0f, hp);
      const ImVec2 hz = memo.hpSize;
      const ImVec2 hpAt((bx0 + bx1 - hz.x) * 0.5f, y + (bh - hz.y) * 0.5f);
      AddOutlinedText(dl, font, hs, hpAt, Rgba(255, 255, 255, a), hp);
      if (armour) {
        const float ay = y + bh + 2.0f * t, ah = 4.0f * t;
        const float af = std::min<float>(p.value, 100.0f) / 100.0f;
        dl->AddRectFilled(ImVec2(bx0, ay), ImVec2(bx1, ay + ah), Rgba(0, 0, 0, 0.6f * a), 2.0f * t);
        dl->AddRectFilled(ImVec2(bx0, ay), ImVec2(bx0 + (bx1 - bx0) * af, ay + ah), Rgba(120, 180, 255, a),
                          2.0f * t);
      }
    });
    ++drawn;
  }
  return drawn;
}

void DrawPeerNametags() { DrawPeerNametagsFrame(); }

// Clears every memo, so the next frame measures and records each tag it draws from scratch.
void ForgetNametagShapes() {
  for (TagMemo& m : Memos().tags) m.Forget();
}

}  // namespace qv::overlay
