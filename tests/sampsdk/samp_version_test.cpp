// Build detection and the per-build constants.
#include <gtest/gtest.h>

#include "samp/samp_offsets.h"
#include "samp/samp_readers.h"
#include "samp/samp_version.h"
#include "support/samp_module_binding.h"
#include "support/sim_memory.h"
#include "support/sim_samp_dll.h"

namespace {

using kx::sdk::SampVersion;
using qv::test::ScopedMemBinding;
using qv::test::ScopedSampModule;
using qv::test::SimMemory;
using qv::test::SimSampDll;

// One row per known build: the name its version must print as and whether the incoming RPC hook is
// supported on it.
struct BuildCase {
  SampVersion build;
  const char* name;
  bool incomingRpcHook;
};

// R4_2 is the one build with a false flag. The typed table further down likewise has a single row
// whose handle_rpc_packet is 0, so there is no address to hook there.
const BuildCase kBuilds[] = {
    {SampVersion::R1, "0.3.7-R1", true},   {SampVersion::R2, "0.3.7-R2", true},
    {SampVersion::DL_R1, "0.3.DL-R1", true}, {SampVersion::R3, "0.3.7-R3", true},
    {SampVersion::R4, "0.3.7-R4", true},   {SampVersion::R4_2, "0.3.7-R4-2", false},
    {SampVersion::R5, "0.3.7-R5", true},
};

// Each round builds its own memory, image and cache. A cache shared between rounds would keep
// answering with the first build it found.
TEST(SampVersion, EachStampWordNamesItsBuild) {
  for (const BuildCase& c : kBuilds) {
    SCOPED_TRACE(c.name);
    SimMemory mem;
    ScopedMemBinding bind(mem);
    SimSampDll samp(mem, c.build);
    ScopedSampModule module(SimSampDll::kBase);
    kx::sdk::SampVersionCache cache;
    EXPECT_EQ(cache.Get(), c.build);
    EXPECT_EQ(kx::sdk::SampVersionName(c.build), c.name);
    EXPECT_EQ(kx::sdk::SupportsIncomingRpcHook(c.build), c.incomingRpcHook);
  }
  // Valid builds are numbered 1 to 7, so 0 and 8 sit just outside either end and 0xFFFFFFFF is the
  // extreme. Both lookups have to check the range before they use the number as an index.
  for (uint32_t outside : {0u, 8u, 0xFFFFFFFFu}) {
    EXPECT_EQ(kx::sdk::SampVersionName(static_cast<SampVersion>(outside)), "Unknown");
    EXPECT_FALSE(kx::sdk::SupportsIncomingRpcHook(static_cast<SampVersion>(outside)));
  }
}

// The word 0x5C0B4244 is one more than R3's stamp at the same offset, so only an exact comparison
// keeps this image from passing as R3.
TEST(SampVersion, UnknownWordIsCachedAsUnknown) {
  SimMemory mem;
  ScopedMemBinding bind(mem);
  SimSampDll samp(mem, 0x120, 0x5C0B4244);
  ScopedSampModule module(SimSampDll::kBase);
  kx::sdk::SampVersionCache cache;
  EXPECT_EQ(cache.Get(), SampVersion::Unknown);
  // The lookup count is taken after the first answer. If it has not moved after the second call,
  // that answer came from the cache without asking for the module again.
  const uint32_t lookups = ScopedSampModule::Lookups();
  // The image turning into R4 later changes nothing: the answer is fixed.
  mem.PokeValue<uint32_t>(SimSampDll::kBase + 0x120, 0x5DD606CD);
  EXPECT_EQ(cache.Get(), SampVersion::Unknown);
  EXPECT_EQ(ScopedSampModule::Lookups(), lookups);
  // The base is valid here and only the build is unknown. Each address must still come back as 0
  // rather than as the base plus some default offset.
  EXPECT_EQ(kx::sdk::SampInfoIn({SimSampDll::kBase, SampVersion::Unknown}), 0u);
  EXPECT_EQ(kx::sdk::RakClientSlotIn({SimSampDll::kBase, SampVersion::Unknown}), 0u);
  EXPECT_EQ(kx::sdk::HandleRpcPacketAddressIn({SimSampDll::kBase, SampVersion::Unknown}), 0u);
  EXPECT_EQ(kx::sdk::OffsetsFor(SampVersion::Unknown), nullptr);
}

// A missing module and an unknown stamp are treated differently: the first is asked about again on
// the next call, the second is final.
TEST(SampVersion, SampDllAppearingAfterANotLoadedCallIsDetected) {
  SimMemory mem;
  ScopedMemBinding bind(mem);
  SimSampDll samp(mem, SampVersion::R2);
  ScopedSampModule module(0);
  kx::sdk::SampVersionCache cache;
  // Asked twice, so that a miss is shown not to be stored on the first call or on a repeat.
  EXPECT_EQ(cache.Get(), SampVersion::Unknown);
  EXPECT_EQ(cache.Get(), SampVersion::Unknown);
  module.SetBase(SimSampDll::kBase);
  EXPECT_EQ(cache.Get(), SampVersion::R2);
  // Once found, the build outlives the module. A cached build therefore does not prove that
  // samp.dll is still loaded, and callers need the base as well.
  module.SetBase(0);
  EXPECT_EQ(cache.Get(), SampVersion::R2);
}

// The constants as typed from the table of builds, apart from the layer's own copy:
// SampInfo, RakNet slot, handle_rpc_packet, gameState, pools, playerPool,
// localPlayerId, localPlayerName, localPlayer, sendCommand, chat pointer, chat add-entry.
constexpr uint32_t kTyped[7][12] = {
    {0x21A0F8, 0x3C9, 0x372F0, 0x3BD, 0x3CD, 0x18, 0x4, 0xA, 0x22, 0x65C60, 0x21A0E4, 0x64010},
    {0x21A100, 0x18, 0x373D0, 0x3B5, 0x3C5, 0x8, 0x0, 0x6, 0x1E, 0x65D30, 0x21A0EC, 0x640E0},
    {0x2ACA24, 0x2C, 0x3A8A0, 0x3D5, 0x3DE, 0x8, 0x2F1C, 0x2F20, 0x2F3A, 0x69340, 0x2ACA10, 0x67650},
    {0x26E8DC, 0x2C, 0x3A6A0, 0x3CD, 0x3DE, 0x8, 0x2F1C, 0x2F20, 0x2F3A, 0x69190, 0x26E8C8, 0x67460},
    {0x26EA0C, 0x2C, 0x3AD90, 0x3CD, 0x3DE, 0x8, 0x2F1C, 0x2F20, 0x2F3A, 0x698C0, 0x26E9F8, 0x67BA0},
    {0x26EA0C, 0x0, 0, 0x3CD, 0x3DE, 0x8, 0x2F1C, 0x2F20, 0x2F3A, 0x698C0, 0x26E9F8, 0x67BE0},
    {0x26EB94, 0x0, 0x3ADE0, 0x3CD, 0x3DE, 0x4, 0x4, 0xA, 0x26, 0x69900, 0x26EB80, 0x67BE0},
};
// Each pair is the offset in the image and the word expected there. The first three builds are
// told apart at 0x128, the other four at 0x120.
constexpr uint32_t kTypedStamps[7][2] = {{0x128, 0x5542F47A}, {0x128, 0x59C30C94}, {0x128, 0x5A6A3130},
                                         {0x120, 0x5C0B4243}, {0x120, 0x5DD606CD}, {0x120, 0x6094ACAB},
                                         {0x120, 0x6372C39E}};

// Build v is row v - 1 in both typed tables and in kBuildStamps, so a build inserted in the middle
// shifts all of them together.
TEST(SampVersion, ConstantsMatchTheTypedTable) {
  for (uint32_t v = 1; v <= 7; ++v) {
    SCOPED_TRACE(v);
    const kx::sdk::BuildOffsets* o = kx::sdk::OffsetsFor(static_cast<SampVersion>(v));
    ASSERT_NE(o, nullptr);
    const uint32_t* t = kTyped[v - 1];
    // The fields must be listed in the column order of kTyped, because the comparison below goes
    // by position alone.
    const uint32_t got[12] = {o->sampInfo, o->rakClientSlot, o->handleRpcPacket, o->record.gameState,
                              o->record.pools, o->record.playerPool, o->record.localPlayerId,
                              o->record.localPlayerName, o->record.localPlayer, o->record.sendCommand,
                              o->chatInfo, o->chatAddEntry};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], t[i]) << "column " << i;
    EXPECT_EQ(static_cast<uint32_t>(kx::sdk::kBuildStamps[v - 1].build), v);
    EXPECT_EQ(kx::sdk::kBuildStamps[v - 1].imageOffset, kTypedStamps[v - 1][0]);
    EXPECT_EQ(kx::sdk::kBuildStamps[v - 1].word, kTypedStamps[v - 1][1]);
  }
}

// The one test that goes through the process-wide detection: it fixes the
// build for the rest of the program.
TEST(SampVersion, PublicReadersFollowTheLoadedModule) {
  SimMemory mem;
  ScopedMemBinding bind(mem);
  SimSampDll samp(mem, SampVersion::R4);
  {
    // With no module each reader gives its empty value: 0 for addresses, 0xFFFF for the id, an
    // empty name. These calls must not fix the build as Unknown, or the detection after this block
    // would fail.
    ScopedSampModule absent(0);
    EXPECT_EQ(kx::sdk::GetVersionRecord(), nullptr);
    EXPECT_EQ(kx::sdk::GetSampInfo(), 0u);
    EXPECT_EQ(kx::sdk::GetRakClientSlot(), 0u);
    EXPECT_EQ(kx::sdk::GetHandleRpcPacketAddress(), 0u);
    EXPECT_EQ(kx::sdk::GetPlayerPool(), 0u);
    EXPECT_EQ(kx::sdk::GetLocalPlayerId(), 0xFFFF);
    EXPECT_EQ(kx::sdk::GetLocalPlayerName(), "");
    EXPECT_FALSE(kx::sdk::IsLocalPlayerReady());
  }
  ScopedSampModule module(SimSampDll::kBase);
  // Everything below uses R4's numbers, so the test stops here if something earlier in the process
  // has already fixed another build.
  ASSERT_EQ(kx::sdk::GetSampVersion(), SampVersion::R4);
  // kBuildOffsets is indexed by the build number itself, and R4 is 5. kBuildStamps, in contrast,
  // is indexed by the number minus one.
  EXPECT_EQ(kx::sdk::GetVersionRecord(), &kx::sdk::kBuildOffsets[5].record);
  EXPECT_EQ(kx::sdk::GetSampInfo(), SimSampDll::kNetGame);
  // The result is the address of the slot inside the SampInfo object, not the pointer stored in
  // it.
  EXPECT_EQ(kx::sdk::GetRakClientSlot(), SimSampDll::kNetGame + 0x2C);
  EXPECT_EQ(kx::sdk::GetHandleRpcPacketAddress(), SimSampDll::kBase + 0x3AD90);
  EXPECT_EQ(kx::sdk::GetPlayerPool(), SimSampDll::kPlayerPool);
  EXPECT_EQ(kx::sdk::GetLocalPlayerId(), 7);
  EXPECT_EQ(kx::sdk::GetLocalPlayerName(), "Tester");
  EXPECT_TRUE(kx::sdk::IsLocalPlayerReady());
  // samp.dll looked up again on every call: gone, nothing is available.
  module.SetBase(0);
  // The build is still remembered as R4 at this point, so the 0 comes from the missing base alone.
  EXPECT_EQ(kx::sdk::GetSampInfo(), 0u);
  EXPECT_FALSE(kx::sdk::IsLocalPlayerReady());
}

}  // namespace
