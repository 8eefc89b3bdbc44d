// The game-call bindings and code patches on real 32-bit code placed at the
// game's addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/code_memory.h"
#include "platform/code_patch.h"
#include "platform/fault_guard.h"
#include "platform/game_call.h"
#include "platform/game_memory.h"
#include "support/sim_game_image.h"

namespace {

using qv::platform::CallConv;
using qv::platform::GameRoutine;
using qv::test::SimGameImage;

// Slots in the image where each routine records esp at entry.
constexpr uint32_t kImageEspSlots = 0x500000;
constexpr uint32_t kCdeclAt = 0x401000, kStdcallAt = 0x401100, kThiscallAt = 0x401200, kFastcallAt = 0x401300;
constexpr uint32_t kThunkAt = 0x53E920;

constexpr GameRoutine<CallConv::kCdecl, int(int, int, int)> kCdecl{kCdeclAt, "cdecl a-2b-c"};
constexpr GameRoutine<CallConv::kStdcall, int(int, int, int)> kStdcall{kStdcallAt, "stdcall a-2b-c"};
constexpr GameRoutine<CallConv::kThiscall, int(const int*, int, int)> kThiscall{kThiscallAt, "thiscall *this-2a-b"};
constexpr GameRoutine<CallConv::kFastcall, int(int, int, int)> kFastcall{kFastcallAt, "fastcall a-2b-c"};

uint32_t EspAtEntry(int slot) { return *reinterpret_cast<volatile uint32_t*>(kImageEspSlots + 4 * slot); }

void PlantWithEspRecord(uint32_t at, int slot, std::initializer_list<uint8_t> body) {
  std::vector<uint8_t> code = SimGameImage::RecordEspPrologue(kImageEspSlots + 4 * slot);
  code.insert(code.end(), body);
  SimGameImage::Write(at, code.data(), code.size());
}

class GameImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    // Each routine computes a - 2b - c: a swapped pair of arguments shows in the result.
    PlantWithEspRecord(kCdeclAt, 0, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x01, 0xC9, 0x29, 0xC8,
                                     0x2B, 0x44, 0x24, 0x0C, 0xC3});
    PlantWithEspRecord(kStdcallAt, 1, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4C, 0x24, 0x08, 0x01, 0xC9, 0x29, 0xC8,
                                       0x2B, 0x44, 0x24, 0x0C, 0xC2, 0x0C, 0x00});
    PlantWithEspRecord(kThiscallAt, 2, {0x8B, 0x01, 0x8B, 0x54, 0x24, 0x04, 0x01, 0xD2, 0x29, 0xD0, 0x2B, 0x44,
                                        0x24, 0x08, 0xC2, 0x08, 0x00});
    PlantWithEspRecord(kFastcallAt, 3, {0x89, 0xC8, 0x01, 0xD2, 0x29, 0xD0, 0x2B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00});
  }
  void TearDown() override { SimGameImage::Clear(); }
};

TEST_F(GameImage, EachConventionThroughItsBindingKeepsArgumentOrderAndStackBalance) {
  uint32_t firstEsp[4] = {};
  int object = 1000;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(kCdecl(1000 + i, 100, 7), 793 + i);
    ASSERT_EQ(kStdcall(1000 + i, 100, 7), 793 + i);
    ASSERT_EQ(kThiscall(&object, 100 + i, 7), 793 - 2 * i);
    ASSERT_EQ(kFastcall(1000, 100, 7 + i), 793 - i);
    for (int s = 0; s < 4; ++s) {
      if (i == 0) firstEsp[s] = EspAtEntry(s);
      // A binding with the wrong convention leaves esp off by the argument
      // bytes on every call, so the entry esp would walk away.
      ASSERT_EQ(EspAtEntry(s), firstEsp[s]) << "routine " << s << " call " << i;
    }
  }
}

// C++ fakes with the routine's own convention, reached by a planted jump.
int g_thunkSelf = 0, g_thunkA = 0, g_thunkB = 0;
int __attribute__((thiscall)) FakeThiscall(const int* self, int a, int b) {
  g_thunkSelf = *self;
  g_thunkA = a;
  g_thunkB = b;
  return *self + a * 10 + b;
}

TEST_F(GameImage, PlantedJumpReachesACppFakeWithTheSameConvention) {
  SimGameImage::PlantEspRecorder(kThunkAt, kImageEspSlots + 16, reinterpret_cast<const void*>(&FakeThiscall));
  constexpr GameRoutine<CallConv::kThiscall, int(const int*, int, int)> routine{kThunkAt, "planted"};
  int self = 5;
  uint32_t first = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(routine(&self, 3, i), 5 + 30 + i);
    if (i == 0) first = *reinterpret_cast<volatile uint32_t*>(kImageEspSlots + 16);
    ASSERT_EQ(*reinterpret_cast<volatile uint32_t*>(kImageEspSlots + 16), first);
  }
  EXPECT_EQ(g_thunkSelf, 5);
  EXPECT_EQ(g_thunkA, 3);
  EXPECT_EQ(g_thunkB, 99);
}

TEST_F(GameImage, GuardedCallIntoFaultingGameCodeReturnsFalse) {
  // mov eax, [0] ; ret : a game routine that dereferences null.
  SimGameImage::Write(0x402000, {0xA1, 0x00, 0x00, 0x00, 0x00, 0xC3});
  constexpr GameRoutine<CallConv::kCdecl, int()> broken{0x402000, "broken"};
  int out = -1;
  EXPECT_FALSE(broken.CallGuarded(&out));
  EXPECT_EQ(out, -1);
  SimGameImage::PlantReturn(0x402000, 77);
  EXPECT_TRUE(broken.CallGuarded(&out));
  EXPECT_EQ(out, 77);
}

constexpr uint32_t kSiteA = 0x401000;  // inside the cdecl routine
constexpr uint32_t kSiteB = 0x6A0000;
constexpr uint32_t kSiteC = 0x6A1FFE;  // straddles a page boundary

TEST_F(GameImage, PatchChangesRunningCodeAndRevertsExactly) {
  // Replace the cdecl routine's body with "mov eax, 1234 ; ret" and call it.
  std::vector<uint8_t> stock = SimGameImage::Read(kCdeclAt, 11);
  qv::platform::CodePatch patch;
  patch.Add(kCdeclAt + 6, std::vector<uint8_t>(stock.begin() + 6, stock.end()),
            {0xB8, 0xD2, 0x04, 0x00, 0x00});  // mov eax, 1234
  patch.Add(kCdeclAt + 11, SimGameImage::Read(kCdeclAt + 11, 1), {0xC3});
  ASSERT_EQ(kCdecl(1000, 100, 7), 793);
  auto applied = patch.Apply();
  ASSERT_TRUE(applied.ok()) << qv::platform::PatchErrorName(applied.error);
  EXPECT_EQ(kCdecl(1000, 100, 7), 1234);
  ASSERT_TRUE(patch.Revert().ok());
  EXPECT_EQ(SimGameImage::Read(kCdeclAt, 11), stock);
  EXPECT_EQ(kCdecl(1000, 100, 7), 793);
}

TEST_F(GameImage, ASiteWhoseBytesDifferStopsThePatchBeforeAnyWrite) {
  SimGameImage::Write(kSiteB, {0x55, 0x8B, 0xEC});
  SimGameImage::Write(kSiteC, {0x6A, 0xFF, 0x68, 0x11});
  qv::platform::CodePatch patch;
  patch.Add(kSiteB, {0x55, 0x8B, 0xEC}, {0xC3, 0x90, 0x90});
  patch.Add(kSiteC, {0x6A, 0xFF, 0x68, 0x22}, {0x90, 0x90, 0x90, 0x90});  // last byte differs
  auto r = patch.Apply();
  EXPECT_EQ(r.error, qv::platform::PatchError::kBytesDiffer);
  EXPECT_EQ(r.site, 1u);
  EXPECT_EQ(r.found, (std::vector<uint8_t>{0x6A, 0xFF, 0x68, 0x11}));
  EXPECT_EQ(SimGameImage::Read(kSiteB, 3), (std::vector<uint8_t>{0x55, 0x8B, 0xEC})) << "the good site was written";
  EXPECT_FALSE(patch.IsApplied());
}

TEST_F(GameImage, WriteProtectedPagesArePatchedAndStayProtected) {
  SimGameImage::Write(kSiteC, {0x6A, 0xFF, 0x68, 0x11});
  ASSERT_TRUE(SimGameImage::WriteProtect(kSiteC, 4));
  ASSERT_FALSE(qv::platform::RunGuarded([] { *SimGameImage::At(kSiteC) = 0x90; })) << "page is not protected";

  qv::platform::CodePatch patch;
  patch.Add(kSiteC, {0x6A, 0xFF, 0x68, 0x11}, {0x90, 0x90, 0x90, 0x90});
  ASSERT_TRUE(patch.Apply().ok());
  EXPECT_EQ(SimGameImage::Read(kSiteC, 4), (std::vector<uint8_t>{0x90, 0x90, 0x90, 0x90}));
  // Both pages the site straddles are read-only again.
  EXPECT_FALSE(qv::platform::RunGuarded([] { *SimGameImage::At(kSiteC) = 0xCC; }));
  EXPECT_FALSE(qv::platform::RunGuarded([] { *SimGameImage::At(kSiteC + 3) = 0xCC; }));

  ASSERT_TRUE(patch.Revert().ok());
  EXPECT_EQ(SimGameImage::Read(kSiteC, 4), (std::vector<uint8_t>{0x6A, 0xFF, 0x68, 0x11}));
  EXPECT_FALSE(qv::platform::RunGuarded([] { *SimGameImage::At(kSiteC + 3) = 0xCC; }));
}

}  // namespace

namespace {

// Trampolines live in blocks from AllocExecutable and are rewritten with
// WriteCode while live; each rewrite must leave them executable.
TEST(ExecutableBlocks, StayRunnableAcrossCodeWrites) {
  // Several blocks side by side, so neighbouring mappings can merge.
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(qv::platform::AllocExecutable(64));
  std::vector<uint8_t> scratch(4096, 0);  // a read-write heap neighbour
  for (void* block : blocks) {
    ASSERT_NE(block, nullptr);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    for (uint8_t value : {7, 42, 200}) {
      const uint8_t code[] = {0xB8, value, 0x00, 0x00, 0x00, 0xC3};  // mov eax, value; ret
      ASSERT_TRUE(qv::platform::WriteCode(at, code, sizeof(code)));
      EXPECT_EQ(reinterpret_cast<int (*)()>(block)(), value);
    }
  }
  for (void* block : blocks) qv::platform::FreeExecutable(block);
  EXPECT_EQ(scratch[0], 0);
}

}  // namespace
