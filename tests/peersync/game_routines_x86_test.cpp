// The two game routines of the peer and path code on real 32-bit code planted
// at the game's addresses: the player-ped lookup and the ground-height query,
// with their arguments, the float result and the stack pointer checked.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/game_services.h"
#include "game/world_queries.h"
#include "support/log_capture.h"
#include "support/sim_game_image.h"

namespace {

using qv::test::SimGameImage;

constexpr uint32_t kEspSlots = 0x500000;
uint32_t EspAt(int slot) { return *reinterpret_cast<volatile uint32_t*>(kEspSlots + 4 * slot); }

struct Seen {
  int calls = 0;
  int32_t player = 0;
  float x = 0, y = 0, z = 0;
  uint8_t* found = nullptr;
  uint32_t* entity = nullptr;
};
Seen g_seen;
float g_ground = 0;
uint8_t g_found = 1;

uint32_t __attribute__((cdecl)) FakeFindPlayerPed(int32_t player) {
  ++g_seen.calls;
  g_seen.player = player;
  return 0x01234560u;
}

float __attribute__((cdecl)) FakeGround(float x, float y, float z, uint8_t* found, uint32_t* entity) {
  ++g_seen.calls;
  g_seen.x = x;
  g_seen.y = y;
  g_seen.z = z;
  g_seen.found = found;
  g_seen.entity = entity;
  if (found != nullptr) *found = g_found;
  if (entity != nullptr) *entity = 0xABCDu;
  return g_ground;
}

class PeerRoutinesX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    g_seen = Seen{};
    g_found = 1;
  }
  void TearDown() override { SimGameImage::Clear(); }
  qv::test::LogCapture log_;
};

TEST_F(PeerRoutinesX86, PlayerPedLookupIsCdeclWithMinusOne) {
  SimGameImage::PlantEspRecorder(0x56E210, kEspSlots, reinterpret_cast<const void*>(&FakeFindPlayerPed));
  uint32_t first = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(qv::gta::FindLocalPlayerPed(), 0x01234560u);
    if (i == 0) first = EspAt(0);
    ASSERT_EQ(EspAt(0), first) << "call " << i;
  }
  EXPECT_EQ(g_seen.calls, 300);
  EXPECT_EQ(g_seen.player, -1);
}

TEST_F(PeerRoutinesX86, GroundQueryAsksThreeUnitsHigherAndReturnsItsFloat) {
  SimGameImage::PlantEspRecorder(0x5696C0, kEspSlots, reinterpret_cast<const void*>(&FakeGround));
  g_ground = 12.25f;
  uint32_t first = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(qv::gta::FindGroundZ(100.5f, -200.25f, 7.f + static_cast<float>(i)), 12.25f);
    if (i == 0) first = EspAt(0);
    ASSERT_EQ(EspAt(0), first) << "call " << i;
  }
  EXPECT_EQ(g_seen.x, 100.5f);
  EXPECT_EQ(g_seen.y, -200.25f);
  EXPECT_EQ(g_seen.z, 7.f + 299.f + 3.f);
  EXPECT_NE(g_seen.found, nullptr);
  EXPECT_NE(g_seen.entity, nullptr);

  // Not found, or a height outside (-200, 2000): the given z.
  g_found = 0;
  EXPECT_EQ(qv::gta::FindGroundZ(1, 2, 50.f), 50.f);
  g_found = 1;
  g_ground = 2000.f;
  EXPECT_EQ(qv::gta::FindGroundZ(1, 2, 50.f), 50.f);
  g_ground = -200.f;
  EXPECT_EQ(qv::gta::FindGroundZ(1, 2, 50.f), 50.f);
  g_ground = 1999.5f;
  EXPECT_EQ(qv::gta::FindGroundZ(1, 2, 50.f), 1999.5f);

  // A fault inside the game's routine: the given z, counted and logged.
  SimGameImage::Write(0x5696C0, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3});  // mov eax, [0] ; ret
  EXPECT_EQ(qv::gta::FindGroundZ(1, 2, 33.f), 33.f);
  EXPECT_EQ(log_.Count("GTA: SEH fault in FindGroundZ (#"), 1u);
}

}  // namespace
