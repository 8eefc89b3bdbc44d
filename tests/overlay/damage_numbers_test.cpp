// Damage numbers: marker, number, size, colour and the centre placement.
#include "overlay/hud/damage_numbers.h"

namespace qv::overlay {
namespace {

// With the default tick of 1000, the age of an event in these tests is the given time minus 1000.
CombatEvent Event(uint8_t kind, int32_t amount, uint32_t tick = 1000, float jitter = 0.0f) {
  CombatEvent e;
  e.active = true;
  e.kind = kind;
  e.amount = amount;
  e.tick = tick;
  e.jitter = jitter;
  return e;
}

// Damage taken sits 70 pixels left of the centre and a hit 40 right, each shifted by the full
// jitter: 512 - 70 + 5 = 447 and 512 + 40 - 5 = 547. The rise is subtracted from y, so it moves
// the number up: 384 - 24 - 21 = 339.
TEST(DamageNumbers, DamageTakenHasNoMarkerAndFloatsLeft) {
  const CombatEvent taken = Event(kCombatTaken, 30, 1000, 5.0f);
  const DamageNumberStyle s = StyleDamageNumber(taken, 1000, 1.0f, false);
  EXPECT_TRUE(s.visible);
  EXPECT_FLOAT_EQ(s.markerAlpha, 0.0f);
  EXPECT_TRUE(s.showNumber);
  EXPECT_EQ(s.g, 80);
  float x = 0, y = 0;
  FallbackNumberPosition(taken, 512, 384, s.rise, &x, &y);
  EXPECT_FLOAT_EQ(x, 512 - 70 + 5);
  EXPECT_FLOAT_EQ(y, 384 - 24);
  FallbackNumberPosition(Event(kCombatHit, 30, 1000, -5.0f), 512, 384, 21.0f, &x, &y);
  EXPECT_FLOAT_EQ(x, 512 + 40 - 5);
  EXPECT_FLOAT_EQ(y, 384 - 24 - 21);
}

// Amounts from 1 to 100000 are written out. Outside that the event is still visible, but through
// its marker alone.
TEST(DamageNumbers, AmountsOutsideTheRangeShowOnlyTheMarker) {
  for (int32_t amount : {0, -5, 100001}) {
    const DamageNumberStyle s = StyleDamageNumber(Event(kCombatHit, amount), 1000, 1.0f, false);
    EXPECT_TRUE(s.visible) << amount;
    EXPECT_FALSE(s.showNumber) << amount;
    EXPECT_FLOAT_EQ(s.markerAlpha, 220.0f) << amount;
  }
  EXPECT_TRUE(StyleDamageNumber(Event(kCombatHit, 100000), 1000, 1.0f, false).showNumber);
}

// A life is 1200 ms, so an age of 600 is halfway: alpha 255 / 2 = 127.5 and rise 42 / 2 = 21. By
// then the arrival pop of 1.6 has worn off, and a kill at scale 2 measures 34 * 2 * 1.25 = 85.
TEST(DamageNumbers, SizePopsKillsAreLargerAndTheLifeEnds) {
  const CombatEvent hit = Event(kCombatHit, 10);
  EXPECT_FLOAT_EQ(StyleDamageNumber(hit, 1000, 1.0f, false).size, 34.0f * 1.6f);  // arrival pop
  EXPECT_FLOAT_EQ(StyleDamageNumber(hit, 1000 + 600, 1.0f, true).size, 42.0f);
  EXPECT_FLOAT_EQ(StyleDamageNumber(Event(kCombatKill, 10), 1000 + 600, 2.0f, false).size, 34.0f * 2.0f * 1.25f);
  const DamageNumberStyle half = StyleDamageNumber(hit, 1000 + 600, 1.0f, false);
  EXPECT_FLOAT_EQ(half.alpha, 127.5f);
  EXPECT_FLOAT_EQ(half.rise, 21.0f);
  EXPECT_FLOAT_EQ(half.markerAlpha, 0.0f);  // the marker is gone after 35 %
  EXPECT_FALSE(StyleDamageNumber(hit, 1000 + 1200, 1.0f, false).visible);
  EXPECT_FALSE(StyleDamageNumber(hit, 1000 + 1201, 1.0f, false).visible);
  // Taken as an unsigned age, 999 - 1000 wraps to 0xFFFFFFFF, far past the end of the life.
  EXPECT_FALSE(StyleDamageNumber(hit, 999, 1.0f, false).visible);  // a tick from before it: not shown
}

}  // namespace
}  // namespace qv::overlay
