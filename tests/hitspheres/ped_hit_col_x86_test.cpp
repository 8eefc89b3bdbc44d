// The hit-sphere hook on real 32-bit code: a thiscall routine planted at the
// game's AnimatePedColModelSkinned address is detoured through HookManager;
// called as the game calls it, the repair measures the skin and rebuilds its
// head sphere, with the stack balanced, and unhooking restores the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/hooks/hook_manager.h"
#include "game/game_routines.h"
#include "world/hitspheres/ped_hit_col.h"
#include "support/log_capture.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::gta;
using qv::test::SimGameImage;

constexpr uint32_t kRoutine = 0x4C6F70;
constexpr uint32_t kEspSlot = 0x500000;
constexpr int32_t kSkin = 290;
// Keeps the whole address only in a 32-bit build; on a wider target the cast would cut it.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct Row {
  int32_t bone, field;
  float radius;
};
constexpr Row kRows[12] = {{2, 1, 0.2f},   {3, 2, 0.25f},  {5, 3, 0.15f},  {22, 4, 0.1f},
                           {32, 5, 0.1f},  {23, 6, 0.08f}, {33, 7, 0.08f}, {41, 8, 0.15f},
                           {51, 9, 0.15f}, {42, 10, 0.12f}, {43, 11, 0.1f}, {53, 12, 0.1f}};
constexpr float kUpright[12][3] = {{0, 0, 1.0f}, {0, 0, 1.3f}, {0, 0, 1.6f}, {.2f, 0, 1.3f}, {-.2f, 0, 1.3f},
                                   {.4f, 0, 1.1f}, {-.4f, 0, 1.1f}, {.1f, 0, .8f}, {-.1f, 0, .8f},
                                   {.1f, 0, .4f}, {.1f, 0, 0}, {-.1f, 0, 0}};

// The ped model: info (+0x1C clump, +0x34 hit col model), col model (+0x2C
// data), data (+0 count, +8 spheres), spheres.
struct Model {
  alignas(16) uint8_t info[0x40] = {};
  alignas(16) uint8_t col[0x40] = {};
  alignas(16) uint8_t data[0x10] = {};
  alignas(16) uint8_t spheres[12 * 20] = {};
} g_model;
// The head height FakeAnimate writes. It must still be 1.6 when the stock reference is captured,
// and drops to 1.35 afterwards to play the replaced skin.
float g_headZ = 1.6f;
int g_calls = 0;

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// With thiscall, info arrives in ecx and the second argument on the stack, which the callee pops.
// A detour with another convention would leave esp off by 4 after the call.
uint32_t __attribute__((thiscall)) FakeAnimate(uint32_t info, uint32_t) {
  ++g_calls;
  if (info != Addr(g_model.info)) return 0;
  for (int i = 0; i < 12; ++i) {
    float s[4] = {kUpright[i][0], kUpright[i][1], i == 2 ? g_headZ : kUpright[i][2], kRows[i].radius};
    std::memcpy(g_model.spheres + 20 * i, s, sizeof s);
  }
  return Addr(g_model.col);
}

// Hook is handed over as a plain function pointer and cannot carry a manager, so this has to be
// set before the first capture installs the hook.
qv::core::HookManager* g_manager = nullptr;
bool ReadOn() { return true; }
uint32_t Tick() { return 5000; }
bool Hook(uint32_t target, void* detour, void** trampoline) {
  return g_manager->Hook(reinterpret_cast<void*>(static_cast<uintptr_t>(target)), detour, trampoline);
}
uint32_t NoVehicle(uint16_t) { return 0; }
uint32_t NoVehicles(uint32_t*) { return 0; }
uint32_t NoPed(uint16_t) { return 0; }
const SampLink kLink{&NoVehicle, &NoVehicles, &NoPed};
const PedHitColDeps kDeps{&ReadOn, &Tick, &Hook, &kLink};

// Planted machine code writes this slot, out of the compiler's sight; volatile forces a fresh read
// each time.
uint32_t EspAtEntry() { return *reinterpret_cast<volatile uint32_t*>(kEspSlot); }

TEST(PedHitColX86, TheDetourMeasuresThenRebuildsTheHeadAndUnhooks) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  qv::test::LogCapture log;
  for (int i = 0; i < 12; ++i) {
    // A game row is 28 bytes, with the bone at 0, the second number at 4 and the radius at 0x14.
    // Row 2 therefore starts at 0x8A630C + 56 = 0x8A6344.
    uint8_t row[28] = {};
    std::memcpy(row, &kRows[i].bone, 4);
    std::memcpy(row + 4, &kRows[i].field, 4);
    std::memcpy(row + 0x14, &kRows[i].radius, 4);
    SimGameImage::Write(0x8A630C + 28 * i, row, sizeof row);
  }
  Put32(g_model.info + 0x1C, 0x7777);
  Put32(g_model.info + 0x34, Addr(g_model.col));
  Put32(g_model.col + 0x2C, Addr(g_model.data));
  const int16_t twelve = 12;
  std::memcpy(g_model.data, &twelve, 2);
  Put32(g_model.data + 8, Addr(g_model.spheres));
  const uint32_t info = Addr(g_model.info);
  // The model info pointers are indexed by model id, four bytes each: id 290 is at 0xA9B0C8 + 1160
  // = 0xA9B550.
  SimGameImage::Write(0xA9B0C8 + 4 * kSkin, reinterpret_cast<const uint8_t*>(&info), 4);
  SimGameImage::PlantEspRecorder(kRoutine, kEspSlot, reinterpret_cast<const void*>(&FakeAnimate));
  // Taken after planting and before any hook, so it can be compared with the bytes left after
  // Unhook.
  const std::vector<uint8_t> stock = SimGameImage::Read(kRoutine, 11);

  qv::core::HookManager manager;
  g_manager = &manager;
  {
    PedHitCol hc{kDeps};
    hc.CaptureStockReference(kSkin);
    // No Init was called: the capture installs the hook on its own.
    ASSERT_TRUE(hc.HookInstalled());
    ASSERT_EQ(hc.EntryCount(), 1);
    EXPECT_EQ(hc.Entry(0)->hasReference, 1) << "the stock pose came through the trampoline";
    hc.NoteModelReplaced(kSkin, "skin.dff");

    // The skin's head sits level with the chest.
    g_headZ = 1.35f;
    uint32_t first = 0;
    for (int i = 0; i < 100; ++i) {
      const uint32_t col = routines::kAnimatePedColModelSkinned(info, 0x7777);
      ASSERT_EQ(col, Addr(g_model.col));
      // The first call also measures (one game call deeper); from then on
      // every call takes the same path.
      if (i == 1) first = EspAtEntry();
      if (i >= 1) ASSERT_EQ(EspAtEntry(), first) << "call " << i;
      float headZ;
      // Sphere 2 begins at byte 40 and z is its third float, so the read is at byte 48.
      // FakeAnimate wrote 1.35 there in this very call; 1.6 is the detour's work after it
      // returned.
      std::memcpy(&headZ, g_model.spheres + 20 * 2 + 8, 4);
      ASSERT_FLOAT_EQ(headZ, 1.6f) << "call " << i;
    }
    EXPECT_EQ(hc.Entry(0)->measured, 1);
    EXPECT_EQ(hc.Entry(0)->fixMask, 1u << 2);

    manager.Unhook(reinterpret_cast<void*>(static_cast<uintptr_t>(hc.Trampoline())));
  }
  EXPECT_EQ(SimGameImage::Read(kRoutine, 11), stock);
  const int before = g_calls;
  routines::kAnimatePedColModelSkinned(info, 0x7777);
  // One call, one run of the fake: nothing is left between the caller and the routine.
  EXPECT_EQ(g_calls, before + 1);
  float headZ;
  std::memcpy(&headZ, g_model.spheres + 20 * 2 + 8, 4);
  EXPECT_FLOAT_EQ(headZ, 1.35f) << "unhooked, the game's spheres are left alone";
  SimGameImage::Clear();
}

}  // namespace
