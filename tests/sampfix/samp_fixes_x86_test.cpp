// The SA:MP fixes on real 32-bit code: caves installed into planted samp.dll
// routines and run, and the /fpslimit setter reached with its convention.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixes/samp_caves/cave_bytes.h"
#include "fixes/samp_caves/samp_cave_fixes.h"
#include "fixes/samp_fps/samp_fps_unlock.h"
#include "support/raw_call_x86.h"
#include "support/sim_samp_image.h"

namespace qv::test {
namespace {

constexpr uint32_t kBase = SimSampImage::kBase;
constexpr uint32_t kText = kBase + 0x1000;
constexpr uint32_t kData = kBase + 0x21A000;

uint8_t* At(uint32_t a) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a)); }
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
void Put32(uint32_t a, uint32_t v) { std::memcpy(At(a), &v, 4); }
void Plant(uint32_t a, const std::vector<uint8_t>& b) { std::memcpy(At(a), b.data(), b.size()); }
// mov eax, target ; jmp eax
void PlantJump(uint32_t a, const void* target) { Plant(a, {0xB8, 0, 0, 0, 0, 0xFF, 0xE0}), Put32(a + 1, Addr(target)); }

// A header with a section table: .text (code) and .data.
void LaySections() {
  std::memset(At(kBase), 0, 0x1000);
  std::memcpy(At(kBase), "MZ", 2);
  Put32(kBase + 0x3C, 0x80);
  Plant(kBase + 0x80, {'P', 'E', 0, 0, 0x4C, 0x01, 0x02, 0x00});
  *reinterpret_cast<uint16_t*>(At(kBase + 0x84 + 16)) = 0xE0;
  *reinterpret_cast<uint16_t*>(At(kBase + 0x98)) = 0x10B;
  Put32(kBase + 0x98 + 56, SimSampImage::kSize);
  Put32(kBase + 0x98 + 92, 16);
  const uint32_t st = kBase + 0x98 + 0xE0;
  std::memcpy(At(st), ".text", 5);
  Put32(st + 8, 0x10000);
  Put32(st + 12, 0x1000);
  Put32(st + 36, 0x60000020);
  std::memcpy(At(st + 40), ".data", 5);
  Put32(st + 48, 0x93000);
  Put32(st + 52, 0x21A000);
  Put32(st + 76, 0xC0000040);
}

class SampFixesX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimSampImage::Map());
    SimSampImage::Lay(kx::sdk::SampVersion::R3);
    LaySections();
  }
};

// A routine with a stack frame around the F5 site: zeroes a 0x140-byte
// histogram, counts the vehicle in ECX through the site, and returns the
// counts of model 611 (low byte) and 612 (second byte).
std::vector<uint8_t> F5Routine() {
  std::vector<uint8_t> b = {0x55, 0x89, 0xE5, 0x57, 0x81, 0xEC, 0x40, 0x01, 0x00, 0x00, 0x89, 0xE7, 0x31, 0xC0,
                            0xB9, 0x50, 0x00, 0x00, 0x00, 0xF3, 0xAB, 0x8B, 0x4D, 0x08};
  b.insert(b.end(), fixes::kF5Signature.begin(), fixes::kF5Signature.end());
  const std::vector<uint8_t> tail = {0x0F, 0xB6, 0x84, 0x24, 0x33, 0x01, 0x00, 0x00, 0x0F, 0xB6, 0x94, 0x24,
                                     0x34, 0x01, 0x00, 0x00, 0xC1, 0xE2, 0x08, 0x09, 0xD0, 0x8D, 0x65, 0xFC,
                                     0x5F, 0x5D, 0xC3};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST_F(SampFixesX86, TheF5CaveCountsModel611AndNot612) {
  const uint32_t routine = kText + 0x2000;
  Plant(routine, F5Routine());
  alignas(4) uint8_t vehicle[0x40] = {};
  auto count = [&](uint16_t model) {
    std::memcpy(vehicle + 0x22, &model, 2);
    const RawCallResult r = CallRaw({routine, 0, 0, 1, {Addr(vehicle)}});
    EXPECT_EQ(r.espDelta, -4);
    return r.eax;
  };
  EXPECT_EQ(count(612), 0x100u);  // stock: 612 lands one byte past the array
  fixes::SampF5Fix fix;
  ASSERT_TRUE(fix.Install(kBase, SimSampImage::kSize));
  EXPECT_EQ(At(routine + 24)[0], 0xE9);
  EXPECT_EQ(count(611), 0x001u);
  EXPECT_EQ(count(612), 0x000u);
  EXPECT_EQ(count(400), 0x000u);
}

// A state block and a device as COM objects: each Capture is recorded; the
// device's CreateStateBlock hands out the block.
struct FakeBlock {
  const uint32_t* vtable;
};
std::vector<uint32_t> g_captures;
uint32_t g_blockTable[6];
FakeBlock g_block{g_blockTable};
uint32_t __attribute__((stdcall)) BlockCapture(FakeBlock* self) {
  g_captures.push_back(Addr(self));
  return 0;
}
uint32_t __attribute__((stdcall)) DeviceCreateStateBlock(void*, uint32_t type, uint32_t* out) {
  if (type != 1) return 0x8876086C;
  *out = Addr(&g_block);
  return 0;
}
uint32_t g_deviceTable[119];
struct FakeDevice {
  const uint32_t* vtable;
} g_device{g_deviceTable};
// What OnRender reaches after the site: [edi+0x13A] -> +4 -> a COM object
// whose slot 8 takes one argument.
std::vector<uint32_t> g_second;
uint32_t __attribute__((stdcall)) SecondCall(void*, uint32_t arg) {
  g_second.push_back(arg);
  return 0;
}
uint32_t g_secondTable[9];
struct {
  const uint32_t* vtable;
} g_secondObject{g_secondTable};

TEST_F(SampFixesX86, TheDxutCaveCapturesTheBlockFixStateBlockReturns) {
  g_blockTable[4] = Addr(reinterpret_cast<const void*>(&BlockCapture));
  g_deviceTable[59] = Addr(reinterpret_cast<const void*>(&DeviceCreateStateBlock));
  g_secondTable[8] = Addr(reinterpret_cast<const void*>(&SecondCall));
  alignas(4) uint8_t holder[8] = {};
  const uint32_t second = Addr(&g_secondObject);
  std::memcpy(holder + 4, &second, 4);
  alignas(4) uint8_t dialog[0x140] = {};
  const uint32_t holderAddr = Addr(holder);
  std::memcpy(dialog + 0x13A, &holderAddr, 4);
  alignas(4) uint32_t manager[9] = {};  // [0] state block (null), [8] the device
  manager[8] = Addr(&g_device);

  // push ebp; mov ebp,esp; push esi; push edi; mov eax,[ebp+8]; mov edi,[ebp+12];
  // the site; mov eax,esi; pop edi; pop esi; pop ebp; ret
  std::vector<uint8_t> routine = {0x55, 0x89, 0xE5, 0x56, 0x57, 0x8B, 0x45, 0x08, 0x8B, 0x7D, 0x0C};
  routine.insert(routine.end(), fixes::kDxutSignature.begin(), fixes::kDxutSignature.end());
  for (uint8_t b : {0x89, 0xF0, 0x5F, 0x5E, 0x5D, 0xC3}) routine.push_back(b);
  const uint32_t at = kText + 0x5000;
  Plant(at, routine);

  fixes::SampDxutFix& fix = fixes::SampDxutFix::Instance();
  ASSERT_TRUE(fix.Install(kBase, SimSampImage::kSize));
  g_captures.clear();
  g_second.clear();
  const RawCallResult r = CallRaw({at, 0, 0, 2, {Addr(manager), Addr(dialog)}});
  EXPECT_EQ(r.espDelta, -8);
  EXPECT_EQ(r.eax, Addr(&g_device));  // ESI as the site left it
  EXPECT_EQ(manager[0], Addr(&g_block));
  ASSERT_EQ(g_captures.size(), 1u);
  EXPECT_EQ(g_captures[0], Addr(&g_block));
  EXPECT_EQ(g_second, std::vector<uint32_t>{1});  // the code after the site ran on
  // The next frame uses the stored block.
  CallRaw({at, 0, 0, 2, {Addr(manager), Addr(dialog)}});
  EXPECT_EQ(g_captures.size(), 2u);
}

std::vector<std::pair<uint32_t, int32_t>> g_setterCalls;
void __attribute__((thiscall)) FakeSetter(void* settings, int32_t fps) { g_setterCalls.push_back({Addr(settings), fps}); }

TEST_F(SampFixesX86, SetFpsLimitReachesAPlantedThiscallSetter) {
  alignas(4) static uint8_t settings[0x100] = {};
  const uint32_t range = kText + 0x7000;
  const uint32_t setter = kText + 0x8000;
  const uint32_t settingsVar = kData + 0x100;
  PlantJump(setter, reinterpret_cast<const void*>(&FakeSetter));
  Put32(settingsVar, Addr(settings));
  std::vector<uint8_t> b = {0x83, 0xFE, 0x14, 0x72, 0x20, 0x83, 0xFE, 0x5A, 0x77, 0x1B, 0x8B, 0x0D,
                            0, 0, 0, 0, 0x56, 0xE8, 0, 0, 0, 0};
  Plant(range, b);
  Put32(range + 12, settingsVar);
  Put32(range + 18, setter - (range + 22));

  fixes::SampFpsUnlock unlock;
  unlock.SetSampImage(kBase, SimSampImage::kSize);
  ASSERT_TRUE(unlock.Install());
  ASSERT_EQ(unlock.SetterAddress(), setter);
  g_setterCalls.clear();
  // The decided convention: the object in ECX, one argument the callee pops.
  const RawCallResult raw = CallRaw({setter, Addr(settings), 0, 1, {90}});
  EXPECT_EQ(raw.espDelta, 0);
  EXPECT_TRUE(unlock.SetFpsLimit(144));
  ASSERT_EQ(g_setterCalls.size(), 2u);
  EXPECT_EQ(g_setterCalls[1].first, Addr(settings));
  EXPECT_EQ(g_setterCalls[1].second, 144);
  EXPECT_TRUE(unlock.Restore());
  EXPECT_EQ(At(range + 5)[0], 0x83);
}

}  // namespace
}  // namespace qv::test
