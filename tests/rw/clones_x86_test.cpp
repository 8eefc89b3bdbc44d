// Real 32-bit x86: the eight model-id brackets and the RequestModel detour
// through HookManager on stubs at the game's addresses, called as the game
// calls them; the VehicleStruct pool-size patch on a write-protected code
// page, and the enlarger taking the patched pool on to 1024 slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/apply_game.h"
#include "assets/rw/model_id_brackets.h"
#include "core/hooks/hook_manager.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "core/pool/vehicle_struct_pool_patch.h"
#include "support/raw_call_x86.h"
#include "support/sim_game_image.h"

namespace {

using namespace qv::assets::rw;
using qv::test::SimGameImage;

constexpr uint32_t kCloneEspSlot = 0x500000;
uint32_t AddrOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Stands in for a vehicle object; the 16-bit model id that the brackets swap lies at offset 0x22.
alignas(16) uint8_t g_vehicle[0x900];
uint16_t g_seen;  // the model the game's routine saw
uint32_t g_args[3];
// Reads the id at the moment of the call, so the stubs below record what the game's code would see
// inside the bracket.
uint16_t Model() {
  uint16_t m;
  std::memcpy(&m, g_vehicle + 0x22, 2);
  return m;
}
// Each stub returns 0xA0 plus its number of stack arguments, which shows that the right one ran
// and that its result came back unchanged. With thiscall, the object arrives in ecx and the callee
// pops the rest.
uint32_t __attribute__((thiscall)) Game0(uint32_t) {
  g_seen = Model();
  return 0xA0;
}
uint32_t __attribute__((thiscall)) Game2(uint32_t, uint32_t a, uint32_t b) {
  g_seen = Model();
  g_args[0] = a;
  g_args[1] = b;
  return 0xA2;
}
uint32_t __attribute__((thiscall)) Game3(uint32_t, uint32_t a, uint32_t b, uint32_t c) {
  g_seen = Model();
  g_args[0] = a;
  g_args[1] = b;
  g_args[2] = c;
  return 0xA3;
}

bool Ready() { return qv::core::HookManager::IsBackendReady(); }
qv::core::HookResult Install(const qv::core::HookSite& site) { return qv::core::HookManager::Instance().Install(site); }

TEST(ClonesX86, EveryBracketSwapsInsideRestoresAfterAndKeepsTheStack) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  // The stubs are planted before the install, because the hooks are placed over the code found at
  // these addresses. The stub is chosen by the row's argument count, since a mismatch would
  // unbalance the stack.
  for (int i = 0; i < kBracketCount; ++i) {
    const int args = kBracketArgs[static_cast<size_t>(i)];
    const void* game = args == 2 ? reinterpret_cast<const void*>(&Game2)
                       : args == 3 ? reinterpret_cast<const void*>(&Game3)
                                   : reinterpret_cast<const void*>(&Game0);
    SimGameImage::PlantEspRecorder(kBracketRows[static_cast<size_t>(i)].address, kCloneEspSlot, game);
  }
  ResetBracketsForTest();
  // 19999 is the clone and 525 the id shown to the game's routines while they run.
  InstallModelIdBrackets(19999, 525, {&Ready, &Install});
  const uint16_t clone = 19999;
  std::memcpy(g_vehicle + 0x22, &clone, 2);
  for (int i = 0; i < kBracketCount; ++i) {
    ASSERT_TRUE(BracketInstalled(i)) << i;
    const uint32_t args = static_cast<uint32_t>(kBracketArgs[static_cast<size_t>(i)]);
    g_seen = 0;
    // The object goes in ecx; args says how many of the three values are pushed, so a row with two
    // arguments never sees 33.
    const qv::test::RawCallResult r =
        qv::test::CallRaw({kBracketRows[static_cast<size_t>(i)].address, AddrOf(g_vehicle), 0, args, {11, 22, 33}});
    EXPECT_EQ(g_seen, 525) << kBracketRows[static_cast<size_t>(i)].label;
    // The id must be back to the clone's after the call, or code outside the brackets would take
    // the vehicle for the parent model.
    EXPECT_EQ(Model(), 19999) << i;
    EXPECT_EQ(r.eax, 0xA0u + args) << i;
    EXPECT_EQ(r.espDelta, 0) << "thiscall: the routine pops its own " << args << " arguments";
    if (args >= 2) {
      EXPECT_EQ(g_args[0], 11u);
      EXPECT_EQ(g_args[1], 22u);
    }
    if (args == 3) EXPECT_EQ(g_args[2], 33u);
  }
  // The hooks are removed before the image is cleared, so that removal still finds the code it has
  // to restore.
  qv::core::HookManager::Instance().RemoveAll();
  ResetBracketsForTest();
  SimGameImage::Clear();
}

int32_t g_requested[2];
void __attribute__((cdecl)) GameRequestModel(int32_t model, int32_t flags) {
  g_requested[0] = model;
  g_requested[1] = flags;
}

TEST(ClonesX86, RequestModelDetourReachesTheGameWithTheCallersStack) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  SimGameImage::PlantEspRecorder(0x4087E0, kCloneEspSlot, reinterpret_cast<const void*>(&GameRequestModel));
  ASSERT_TRUE(qv::assets::ProductionApplyGame().InstallRequestModelHook());
  // 0xE9 is the x86 near jump, so the entry now leads into the detour.
  EXPECT_EQ(*SimGameImage::At(0x4087E0), 0xE9);
  const qv::test::RawCallResult r = qv::test::CallRaw({0x4087E0, 0, 0, 2, {290, 22}});
  EXPECT_EQ(g_requested[0], 290);
  EXPECT_EQ(g_requested[1], 22);
  // Two 4-byte arguments are still on the stack when a cdecl routine returns, hence -8.
  EXPECT_EQ(r.espDelta, -8) << "cdecl: the caller pops both arguments";
  qv::core::HookManager::Instance().RemoveAll();
  SimGameImage::Clear();
}

// Plays the game's allocator for the enlarger. The blocks stay owned here, and growing the outer
// vector moves the inner ones without moving their data, so addresses already handed out remain
// valid.
class ImageHost final : public qv::core::PoolEnlargerHost {
 public:
  uint32_t GameAlloc(uint32_t size) override {
    blocks.emplace_back(size);
    return AddrOf(blocks.back().data());
  }
  bool HoldGameThread() override { return true; }
  void ReleaseGameThread() override {}
  void Sleep(uint32_t) override {}
  std::vector<std::vector<uint8_t>> blocks;
};

TEST(ClonesX86, PoolPatchWritesThroughProtectionThenTheEnlargerTakesThePoolOn) {
  ASSERT_TRUE(SimGameImage::Map());
  SimGameImage::Clear();
  constexpr uint32_t kName = 0x860000, kSite = 0x5B8F00 + 0x41;
  // 13 letters and the terminating zero make 14 bytes.
  SimGameImage::Write(kName, reinterpret_cast<const uint8_t*>("VehicleStruct"), 14);
  // A decoy push of another pool's name first, then the real one.
  SimGameImage::Write(kSite - 0x20, {0x68, 0x10, 0x00, 0x86, 0x00, 0x6A, 0x32});
  // The bytes are push 0x00860000, the address of the name, then push 0x32, which is 50. The count
  // is at offset 6, after one opcode, four address bytes and the second opcode.
  SimGameImage::Write(kSite, {0x68, 0x00, 0x00, 0x86, 0x00, 0x6A, 0x32});
  ASSERT_TRUE(SimGameImage::WriteProtect(0x5B8000, 0x2000));
  qv::core::ResetStructPoolPatchForTest();
  qv::core::PatchVehicleStructPool();
  EXPECT_EQ(qv::core::StructPoolPatchOutcome(), qv::core::StructPoolPatch::kPatched);
  EXPECT_EQ(qv::core::StructPoolPatchAddress(), kSite + 6);
  // 127 is the highest count this one-byte push can carry: the operand is sign-extended, so 128
  // would arrive as -128.
  EXPECT_EQ(*SimGameImage::At(kSite + 6), 127);
  EXPECT_EQ(*SimGameImage::At(kSite - 0x20 + 6), 50);
  // Only the remembered outcome is reset, not the code, so the second run finds 127 already in
  // place and reports that instead of patching again.
  qv::core::ResetStructPoolPatchForTest();
  qv::core::PatchVehicleStructPool();
  EXPECT_EQ(qv::core::StructPoolPatchOutcome(), qv::core::StructPoolPatch::kAlready);

  // The game builds its pool with the patched size; the enlarger then swaps the storage.
  constexpr uint32_t kHeader = 0xB4F000;
  const qv::core::GamePoolHeader built{0xB50000, 0xB60000, 127, -1};
  SimGameImage::Write(kHeader, reinterpret_cast<const uint8_t*>(&built), sizeof built);
  // The game reaches the pool through a pointer, so the header's address is stored at the
  // pointer's location. The enlarger changes the header's fields in place, which is why the header
  // is read back from the same address.
  const uint32_t headerAt = kHeader;
  SimGameImage::Write(qv::core::kVehicleStructPoolPtr, reinterpret_cast<const uint8_t*>(&headerAt), 4);
  ImageHost host;
  qv::core::VehiclePoolEnlarger enlarger({&host, nullptr});
  EXPECT_EQ(enlarger.TryEnlargePool(), qv::core::kPoolEnlarged);
  qv::core::GamePoolHeader after{};
  std::memcpy(&after, SimGameImage::At(kHeader), sizeof after);
  EXPECT_EQ(after.size, qv::core::kEnlargedPoolSlots);
  EXPECT_EQ(after.firstFree, -1);
  // The first block is the new object storage, 1024 slots of the structure's size, and the header
  // must point to it.
  ASSERT_EQ(host.blocks.size(), 2u);
  EXPECT_EQ(after.obj, AddrOf(host.blocks[0].data()));
  EXPECT_EQ(host.blocks[0].size(), 1024u * qv::core::kVehicleStructSlotSize);
  SimGameImage::Clear();
}

}  // namespace
