// The layer on real 32-bit code at the game's addresses: the door-offset
// guard detoured through HookManager and called as the game calls it, and
// cdecl, thiscall and virtual routines reached through the routine table with
// their arguments in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/rw/door_offset_guard.h"
#include "assets/rw/model_art.h"
#include "assets/rw/rw_layer.h"
#include "core/hooks/hook_manager.h"
#include "rw/rw_file_writer.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::assets::rw;
using qv::test::SimGameImage;

constexpr uint32_t kEspSlot = 0x500000;
// The cast to 32 bits keeps the whole pointer only because this test runs as 32-bit code; the
// game's routines take addresses in this form.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Holds the arguments of the latest call only. Each round of the loop below overwrites it and
// checks it before the next call.
struct DoorCall {
  uint32_t object;
  int32_t arg, index;
} g_door;
// Returning 0x100 plus the index shows two things at once: which index reached the game's routine,
// and that its result comes back unchanged through the guard.
uint32_t __attribute__((thiscall)) GameDoorOffset(uint32_t object, int32_t arg, int32_t index) {
  g_door = {object, arg, index};
  return 0x100u + static_cast<uint32_t>(index);
}

// The guard installer takes a plain function pointer, so this forwards to the manager's singleton.
qv::core::HookResult HookThroughManager(const qv::core::HookSite& site) {
  return qv::core::HookManager::Instance().Install(site);
}

TEST(RwX86, DoorOffsetGuardClampsThroughTheTrampolineWithTheStackBalanced) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  SimGameImage::PlantEspRecorder(0x6E3D10, kEspSlot, reinterpret_cast<const void*>(&GameDoorOffset));
  // Read after planting and before hooking, so these are the bytes that removing the hook must put
  // back.
  const std::vector<uint8_t> stock = SimGameImage::Read(0x6E3D10, 11);
  ResetDoorOffsetGuardForTest();
  ASSERT_TRUE(InstallDoorOffsetGuard(&HookThroughManager));
  // 0xE9 is the x86 opcode of a near relative jump, which shows that the detour is really written
  // at the routine's entry.
  EXPECT_EQ(*SimGameImage::At(0x6E3D10), 0xE9);

  // An index out of range becomes 0, not the nearest valid one: 9000 and -3 both arrive as 0 and
  // return 0x100, while 5 passes unchanged and returns 0x105.
  for (const auto& [given, passed] : {std::pair{9000, 0}, std::pair{5, 5}, std::pair{-3, 0}}) {
    const qv::test::RawCallResult r =
        qv::test::CallRaw({0x6E3D10, 0x0C001000, 0, 2, {7, static_cast<uint32_t>(given)}});
    EXPECT_EQ(r.eax, 0x100u + static_cast<uint32_t>(passed)) << given;
    EXPECT_EQ(r.espDelta, 0) << "thiscall: the callee pops its two arguments";
    EXPECT_EQ(g_door.object, 0x0C001000u);
    EXPECT_EQ(g_door.arg, 7);
    EXPECT_EQ(g_door.index, passed);
  }
  // The hook has to come out before the bytes are compared and before the image is cleared. The
  // guard is reset again so that the next test does not inherit its state.
  qv::core::HookManager::Instance().RemoveAll();
  ResetDoorOffsetGuardForTest();
  EXPECT_EQ(SimGameImage::Read(0x6E3D10, 11), stock);
  SimGameImage::Clear();
}

// Stand-ins of the collision routines, each recording what it was handed.
alignas(16) uint8_t g_col[48];
std::vector<std::vector<uint32_t>> g_calls;
uint32_t __attribute__((cdecl)) Alloc(uint32_t size) {
  g_calls.push_back({0x72F420, size});
  std::memset(g_col, 0xCC, sizeof g_col);
  return Addr(g_col);
}
void __attribute__((cdecl)) LoadV3(const uint8_t* body, uint32_t size, uint32_t col, int32_t name) {
  g_calls.push_back({0x537CE0, Addr(body), size, col, static_cast<uint32_t>(name)});
}
void __attribute__((thiscall)) SetColModel(uint32_t info, uint32_t col, int32_t owns) {
  g_calls.push_back({0x4C4BC0, info, col, static_cast<uint32_t>(owns)});
}
void __attribute__((cdecl)) ColChanged(int32_t model, uint32_t col) {
  g_calls.push_back({0x5B2C20, static_cast<uint32_t>(model), col});
}
void __attribute__((cdecl)) InfoChanged(uint32_t info) { g_calls.push_back({0x5DB650, info}); }

uint32_t g_typeAskedOf = 0;
uint8_t __attribute__((thiscall)) ModelType(uint32_t info) {
  g_typeAskedOf = info;
  return 6;
}

TEST(RwX86, RoutinesOfEachConventionGetTheirArgumentsInOrder) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  SimGameImage::PlantJump(0x72F420, reinterpret_cast<const void*>(&Alloc));
  SimGameImage::PlantJump(0x537CE0, reinterpret_cast<const void*>(&LoadV3));
  SimGameImage::PlantJump(0x4C4BC0, reinterpret_cast<const void*>(&SetColModel));
  SimGameImage::PlantJump(0x5B2C20, reinterpret_cast<const void*>(&ColChanged));
  SimGameImage::PlantJump(0x5DB650, reinterpret_cast<const void*>(&InfoChanged));
  // The log is global, so entries from earlier calls must go before the exact comparison.
  g_calls.clear();

  alignas(16) static uint8_t info[0x40] = {};
  const ModelArtDeps deps{nullptr, nullptr};
  RwLayer rw;
  ModelArt art(rw, deps);
  const std::vector<uint8_t> col = qv::test::rwfile::Col({.version = '3'});
  ASSERT_EQ(art.InstallCollision(1700, Addr(info), col.data(), static_cast<uint32_t>(col.size())), 0);
  const uint32_t c = Addr(g_col);
  // The loader gets the body without its 32-byte file header, so both the pointer and the size
  // move by 32. The model info is told of the new collision only after the loader has run.
  const std::vector<std::vector<uint32_t>> expected = {
      {0x72F420, 48},
      {0x537CE0, Addr(col.data() + 32), static_cast<uint32_t>(col.size() - 32), c, 0},
      {0x4C4BC0, Addr(info), c, 0},
      {0x5B2C20, 1700, c},
      {0x5DB650, Addr(info)},
  };
  EXPECT_EQ(g_calls, expected);
  // 0x28 and 169 are the values the table test expects for kColSlot and kColSlotCustom.
  EXPECT_EQ(g_col[0x28], 169);
  EXPECT_EQ(g_col[0], 0) << "the collision model is zeroed before the loader";

  // Virtual slot 4 of a model info's table.
  static uint32_t vtable[8] = {};
  // The 4 is a slot number, not a byte offset: with 4-byte pointers the entry lies at byte 16 of
  // the table. The table's own address goes into the first 4 bytes of the object, where the
  // virtual call looks for it.
  vtable[4] = Addr(reinterpret_cast<const void*>(&ModelType));
  const uint32_t table = Addr(vtable);
  std::memcpy(info, &table, 4);
  EXPECT_EQ(rw.GetModelType(Addr(info)), 6);
  EXPECT_EQ(g_typeAskedOf, Addr(info));
  SimGameImage::Clear();
}

}  // namespace
