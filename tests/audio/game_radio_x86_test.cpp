// The game's four radio routines on real 32-bit code planted at their
// addresses: `this` arrives in ECX, the callee pops its own stack arguments
// (ret 4 / ret 8) so the stack stays balanced, and of the station result only
// AL counts.
#include <gtest/gtest.h>

#include <cstdint>

#include "render/audio/game_radio.h"
#include "render/audio/radio_layout.h"
#include "support/sim_game_image.h"

namespace {

using qv::test::SimGameImage;
namespace L = qv::render::radio_layout;

constexpr uint32_t kEspSlots = 0x500000;
uint32_t EspAt(int slot) { return *reinterpret_cast<volatile uint32_t*>(kEspSlots + 4 * slot); }

struct Seen {
  int calls = 0;
  uint32_t self = 0;
  uint32_t a = 0xFFFFFFFF, b = 0xFFFFFFFF;
};
Seen g_seen;

void __attribute__((thiscall)) FakeSetVolume(uint32_t self, uint32_t volume) {  // ret 4
  ++g_seen.calls;
  g_seen.self = self;
  g_seen.a = volume;
}
void __attribute__((thiscall)) FakeTwoArgs(uint32_t self, int32_t a, int32_t b) {  // ret 8
  ++g_seen.calls;
  g_seen.self = self;
  g_seen.a = uint32_t(a);
  g_seen.b = uint32_t(b);
}
uint32_t __attribute__((thiscall)) FakeCurrentStation(uint32_t self) {
  ++g_seen.calls;
  g_seen.self = self;
  return 0xABCDEF05u;  // only the low byte is the station
}

class GameRadioX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    g_seen = Seen{};
  }
  void TearDown() override { SimGameImage::Clear(); }

  template <class Call>
  void Balanced(Call call) {
    uint32_t first = 0;
    for (int i = 0; i < 200; ++i) {
      call();
      if (i == 0) first = EspAt(0);
      ASSERT_EQ(EspAt(0), first) << "call " << i;
    }
  }
};

TEST_F(GameRadioX86, VolumeTakesOneArgumentAndTheEngineInEcx) {
  SimGameImage::PlantEspRecorder(0x506DE0, kEspSlots, reinterpret_cast<const void*>(&FakeSetVolume));
  Balanced([] { qv::render::TheGameRadio().SetVolume(37); });
  EXPECT_EQ(g_seen.calls, 200);
  EXPECT_EQ(g_seen.self, L::kAudioEngine);
  EXPECT_EQ(g_seen.a, 37u);
}

TEST_F(GameRadioX86, StationAndOffTakeTwoArguments) {
  SimGameImage::PlantEspRecorder(0x507DC0, kEspSlots, reinterpret_cast<const void*>(&FakeTwoArgs));
  Balanced([] { qv::render::TheGameRadio().StartStation(9); });
  EXPECT_EQ(g_seen.self, L::kAudioEngine);
  EXPECT_EQ(g_seen.a, 9u);
  EXPECT_EQ(g_seen.b, 0u);

  g_seen = Seen{};
  SimGameImage::PlantEspRecorder(0x506F70, kEspSlots, reinterpret_cast<const void*>(&FakeTwoArgs));
  Balanced([] { qv::render::TheGameRadio().RadioOff(); });
  EXPECT_EQ(g_seen.self, L::kAudioEngine);
  EXPECT_EQ(g_seen.a, 0u);
  EXPECT_EQ(g_seen.b, 0u);
}

TEST_F(GameRadioX86, CurrentStationReadsOnlyAl) {
  SimGameImage::PlantEspRecorder(0x4E83F0, kEspSlots, reinterpret_cast<const void*>(&FakeCurrentStation));
  Balanced([] { ASSERT_EQ(qv::render::TheGameRadio().CurrentStation(), 5); });
  EXPECT_EQ(g_seen.self, L::kRadioTrackManager);

  SimGameImage::PlantReturn(0x4E83F0, 0x1234560Du);  // mov eax, ... ; ret
  EXPECT_EQ(qv::render::TheGameRadio().CurrentStation(), 13);

  // A fault in the game's routine reads as no station known.
  SimGameImage::Write(0x4E83F0, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3});  // mov eax, [0] ; ret
  EXPECT_EQ(qv::render::TheGameRadio().CurrentStation(), 255);
}

}  // namespace
