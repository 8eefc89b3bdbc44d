// Server HUD elements: the set command's decode and bounds, the store's
// remove and clear, and the report of dropped sets.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "overlay/hud/hud_decode.h"
#include "overlay/hud/hud_manager.h"
#include "support/log_capture.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::overlay {
namespace {

// Drives the HUD set command from its bytes to the stored element. Msg describes a valid message,
// With changes single fields, and WriteTo puts the result on a bit stream in the order the decoder
// reads it. The decode tests call DecodeHudSet directly and look at its status and values; the
// HudStore tests send the same streams through the manager and look at the store and the log. A
// set is either dropped whole or taken with its values bounded, and the manager takes one only
// between Init and Shutdown.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The defaults alone make a message that decodes, so a test names only what it changes. The id is
// 16 bits wide although the store ends at 255, which leaves room for ids out of range.
struct Msg {
  uint16_t id = 7;
  uint8_t kind = kHudText;
  float x = 0.1f, y = 0.2f, w = 0.3f, h = 0.4f;
  uint32_t colour = 0x11223344;
  float value = 0.5f;
  uint8_t flags = kHudVisible;
  std::string text = "hi";
  int anchor = kHudBottomRight;  // -1: the byte is missing
  int textLengthOverride = -1;   // a length byte claiming more than follows

  // The order of the writes is the wire layout; moving one shifts every field after it.
  void WriteTo(RakNet::BitStream& s) const {
    s.Write(id);
    s.Write(kind);
    s.Write(x);
    s.Write(y);
    s.Write(w);
    s.Write(h);
    s.Write(colour);
    s.Write(value);
    s.Write(flags);
    // Writes the claimed length and then the real bytes by hand, because WriteString8 takes the
    // length from the text itself. With a claim of 10 and the text "hi" only two bytes follow. The
    // anchor is left out so that the stream really ends there.
    if (textLengthOverride >= 0) {
      s.Write(static_cast<uint8_t>(textLengthOverride));
      s.Write(text.data(), static_cast<uint32_t>(text.size()));
      return;
    }
    network::WriteString8(&s, text);
    if (anchor >= 0) s.Write(static_cast<uint8_t>(anchor));
  }
};

// Returns the element only for kOk, so a test cannot look at a half-filled one by mistake. Callers
// that care about the reason pass status.
std::optional<HudSet> Decode(const Msg& m, HudSetStatus* status = nullptr) {
  RakNet::BitStream s;
  m.WriteTo(s);
  HudSet out;
  const HudSetStatus st = DecodeHudSet(s, out);
  if (status) *status = st;
  if (st != HudSetStatus::kOk) return std::nullopt;
  return out;
}

template <class F>
Msg With(F change) {
  Msg m;
  change(m);
  return m;
}

TEST(HudSetDecode, KeepsEveryFieldOfAGoodSet) {
  const auto set = Decode(Msg{});
  ASSERT_TRUE(set);
  const HudElement& e = set->element;
  EXPECT_EQ(set->id, 7);
  EXPECT_TRUE(e.active);
  EXPECT_EQ(e.kind, kHudText);
  EXPECT_FLOAT_EQ(e.x, 0.1f);
  EXPECT_FLOAT_EQ(e.y, 0.2f);
  EXPECT_FLOAT_EQ(e.w, 0.3f);
  EXPECT_FLOAT_EQ(e.h, 0.4f);
  EXPECT_EQ(e.colour, 0x11223344u);
  EXPECT_FLOAT_EQ(e.value, 0.5f);
  EXPECT_EQ(e.flags, kHudVisible);
  EXPECT_EQ(e.anchor, kHudBottomRight);
  EXPECT_EQ(e.text, "hi");
}

// A bad id or text drops the set, while an unknown kind or anchor falls back to text or top left.
// The last two columns count only for accepted sets; rejected rows leave them at 0.
TEST(HudSetDecode, IdsKindsAnchorsAndTexts) {
  struct Case {
    const char* name;
    Msg msg;
    HudSetStatus status;
    uint8_t kind;
    uint8_t anchor;
  } cases[] = {
      {"last id", With([](Msg& m) { m.id = 255; }), HudSetStatus::kOk, kHudText, kHudBottomRight},
      {"id 256", With([](Msg& m) { m.id = 256; }), HudSetStatus::kBadId, 0, 0},
      {"id 0xFFFF", With([](Msg& m) { m.id = 0xFFFF; }), HudSetStatus::kBadId, 0, 0},
      {"kind 9 is text", With([](Msg& m) { m.kind = 9; }), HudSetStatus::kOk, kHudText, kHudBottomRight},
      {"kind 6 kept", With([](Msg& m) { m.kind = 6; }), HudSetStatus::kOk, kHudImage, kHudBottomRight},
      {"kind 1 kept", With([](Msg& m) { m.kind = 1; }), HudSetStatus::kOk, kHudBar, kHudBottomRight},
      {"missing anchor", With([](Msg& m) { m.anchor = -1; }), HudSetStatus::kOk, kHudText, kHudTopLeft},
      {"anchor 5", With([](Msg& m) { m.anchor = 5; }), HudSetStatus::kOk, kHudText, kHudTopLeft},
      {"anchor 4 kept", With([](Msg& m) { m.anchor = 4; }), HudSetStatus::kOk, kHudText, kHudCentre},
      {"text shorter than its length", With([](Msg& m) { m.textLengthOverride = 10; }), HudSetStatus::kNoText, 0, 0},
      {"text over 128", With([](Msg& m) { m.text = std::string(129, 'a'); }), HudSetStatus::kNoText, 0, 0},
  };
  for (const Case& c : cases) {
    HudSetStatus status{};
    const auto set = Decode(c.msg, &status);
    EXPECT_EQ(status, c.status) << c.name;
    if (!set) continue;
    EXPECT_EQ(set->element.kind, c.kind) << c.name;
    EXPECT_EQ(set->element.anchor, c.anchor) << c.name;
  }
  // 128 bytes is the longest text taken. One more is dropped, not cut, although 129 would still
  // fit the length byte.
  const auto full = Decode(With([](Msg& m) { m.text = std::string(128, 'b'); }));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->element.text.size(), 128u);
}

// Bars and dials are held to 0 to 1, except that FLT_MAX is kept because it has a meaning of its
// own when drawn. Positive infinity becomes FLT_MAX for them, but for a circle it ends at the
// radius limit. Negative infinity ends at the lower bound, which for a text is -FLT_MAX.
TEST(HudSetDecode, ValuesAreBoundedByKind) {
  struct Case {
    const char* name;
    uint8_t kind;
    float value;
    float stored;
  } cases[] = {
      {"bar above 1", kHudBar, 1.7f, 1.0f},
      {"bar below 0", kHudBar, -0.5f, 0.0f},
      {"bar FLT_MAX kept", kHudBar, FLT_MAX, FLT_MAX},
      {"bar +inf as FLT_MAX", kHudBar, kInf, FLT_MAX},
      {"bar -inf", kHudBar, -kInf, 0.0f},
      {"dial 0.5", kHudDial, 0.5f, 0.5f},
      {"dial +inf", kHudDial, kInf, FLT_MAX},
      {"line thickness", kHudLine, 1000.0f, kHudThicknessLimit},
      {"negative outline", kHudRect, -3.0f, 0.0f},
      {"circle radius", kHudCircle, 1e9f, kHudRadiusLimit},
      {"circle +inf", kHudCircle, kInf, kHudRadiusLimit},
      {"circle radius kept", kHudCircle, 12.5f, 12.5f},
      {"text value finite", kHudText, -kInf, -FLT_MAX},
  };
  for (const Case& c : cases) {
    const auto set = Decode(With([&](Msg& m) {
      m.kind = c.kind;
      m.value = c.value;
    }));
    // Every row must be accepted: an infinite value is bounded, unlike an infinite position or
    // size, which drops the set.
    ASSERT_TRUE(set) << c.name;
    EXPECT_EQ(set->element.value, c.stored) << c.name;
  }
}

// NaN compares false with everything, so a clamp built on comparisons could let it through; it has
// to be refused before any bounding. The sign makes no difference, as the last entry shows.
TEST(HudSetDecode, NonFiniteGeometryOrNaNValueIsDropped) {
  const Msg bad[] = {
      With([](Msg& m) { m.x = kNaN; }),     With([](Msg& m) { m.y = kInf; }),
      With([](Msg& m) { m.w = -kInf; }),    With([](Msg& m) { m.h = kNaN; }),
      With([](Msg& m) { m.value = kNaN; }), With([](Msg& m) { m.kind = kHudBar; m.value = -kNaN; }),
  };
  for (const Msg& m : bad) {
    HudSetStatus status{};
    EXPECT_FALSE(Decode(m, &status));
    EXPECT_EQ(status, HudSetStatus::kNonFinite);
  }
}

// Finite fractions are clamped, not refused: 100 becomes 4 and -7 becomes -4, while -4 is already
// on the limit and stays.
TEST(HudSetDecode, FractionsAreClampedToFourScreens) {
  const auto set = Decode(With([](Msg& m) {
    m.x = 100.0f;
    m.y = -7.0f;
    m.w = FLT_MAX;
    m.h = -4.0f;
  }));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->element.x, 4.0f);
  EXPECT_EQ(set->element.y, -4.0f);
  EXPECT_EQ(set->element.w, 4.0f);
  EXPECT_EQ(set->element.h, -4.0f);
}

class HudStore : public ::testing::Test {
 protected:
  void SetUp() override { hud.Init(); }
  // Takes the path of a received message, with a fresh stream for each set so that no read
  // position carries over.
  void Set(const Msg& m) {
    RakNet::BitStream s;
    m.WriteTo(s);
    hud.OnSetElement(&s);
  }
  int Active() const {
    int n = 0;
    for (const HudElement& e : hud.elements) n += e.active ? 1 : 0;
    return n;
  }
  // Declared before the manager, so it is already capturing when SetUp calls Init and is destroyed
  // only after the manager.
  test::LogCapture log;
  HudManager hud;
};

TEST_F(HudStore, StartsEmptyAndSaysReady) {
  EXPECT_TRUE(hud.ready);
  EXPECT_EQ(Active(), 0);
  EXPECT_EQ(log.Count("[INF]HudManager: ready"), 1u);
}

// Nothing of the old element may shine through: the second set carries neither the circle nor the
// filled flag. Its empty text is stored as such and does not count as missing.
TEST_F(HudStore, ASetReplacesTheElementWhole) {
  Set(With([](Msg& m) {
    m.kind = kHudCircle;
    m.flags = kHudVisible | kHudFilled;
    m.text = "first";
  }));
  Set(With([](Msg& m) { m.text = ""; }));
  const HudElement& e = hud.elements[7];
  EXPECT_TRUE(e.active);
  EXPECT_EQ(e.kind, kHudText);
  EXPECT_EQ(e.flags, kHudVisible);
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(Active(), 1);
}

// All the bad sets aim at the store after element 7 was filled, two of them at element 7 itself,
// so a decoder writing in place would show up as a changed text. The null stream must be ignored
// as well.
TEST_F(HudStore, DroppedSetsChangeNothing) {
  Set(With([](Msg& m) { m.text = "kept"; }));
  Set(With([](Msg& m) { m.id = 256; }));
  Set(With([](Msg& m) { m.text = "new"; m.textLengthOverride = 9; }));
  Set(With([](Msg& m) { m.text = "new"; m.x = kNaN; }));
  hud.OnSetElement(nullptr);
  EXPECT_EQ(Active(), 1);
  EXPECT_EQ(hud.elements[7].text, "kept");
  // Each hostile set leaves its line, saying why.
  EXPECT_EQ(log.Count("[WRN]HudManager: HudSet dropped - the element id is missing or above 255"), 1u);
  // Each reason is counted by itself, so holding back repeats of one must not swallow the first
  // line of another.
  EXPECT_EQ(log.Count("[WRN]HudManager: HudSet dropped - the text is cut short or longer than 128 bytes"), 1u);
  EXPECT_EQ(log.Count("[WRN]HudManager: HudSet dropped - a position, size or value is not a finite number"), 1u);
}

// Every set is still refused, but 50 alike give between one and five lines, so a server repeating
// a bad set cannot fill the log.
TEST_F(HudStore, AFloodOfNonFiniteSetsIsReportedAFewTimes) {
  for (int i = 0; i < 50; ++i) Set(With([](Msg& m) { m.value = kNaN; }));
  const size_t warned = log.Count("[WRN]HudManager: HudSet dropped");
  EXPECT_GE(warned, 1u);
  EXPECT_LE(warned, 5u);
  EXPECT_EQ(Active(), 0);
}

TEST_F(HudStore, RemoveAndClear) {
  // Ids 0 and 255 are the two ends of the store, 9 lies between. Removing 9 leaves two, and 256
  // must not reach past the array.
  for (uint16_t id : {0, 9, 255}) Set(With([&](Msg& m) { m.id = id; }));
  hud.Remove(9);
  hud.Remove(256);  // out of range: nothing
  EXPECT_FALSE(hud.elements[9].active);
  EXPECT_TRUE(hud.elements[9].text.empty());
  EXPECT_EQ(Active(), 2);
  hud.Clear();
  EXPECT_EQ(Active(), 0);
  EXPECT_TRUE(hud.elements[255].text.empty());
}

// Shutdown empties the store as well as clearing ready, so the count falls from 1 to 0, and a set
// that arrives afterwards is ignored. A second Init makes the manager usable again.
TEST_F(HudStore, NothingIsTakenBeforeStartOrAfterShutdown) {
  Set(Msg{});
  hud.Shutdown();
  EXPECT_FALSE(hud.ready);
  EXPECT_EQ(Active(), 0);
  Set(Msg{});
  EXPECT_EQ(Active(), 0);
  hud.Init();
  Set(Msg{});
  // Cleared by hand instead of through Shutdown, so element 7 is still there to show that Remove
  // and Clear did nothing.
  hud.ready = false;
  hud.Remove(7);
  hud.Clear();
  EXPECT_TRUE(hud.elements[7].active);  // ignored while not ready
}

}  // namespace
}  // namespace qv::overlay
