// SA:MP's frame-limiter unlock over a simulated samp.dll: which sites it
// patches and puts back, when it trusts the /fpslimit setter it found, and
// how the remembered limit travels between SA:MP and the settings.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/settings/config.h"
#include "fixes/samp_fps/samp_fps_unlock.h"
#include "platform/game_call.h"
#include "sampfix/samp_image_rig.h"
#include "support/log_capture.h"

namespace qv::test {
namespace {

using Bytes = std::vector<uint8_t>;
using SetterSig = void(uint32_t, int32_t);

// The sites lie apart in .text so each pattern is found on its own. The logs count from the module
// base, not from .text: 0x1000 + 0x3000 gives samp.dll+0x4000 here.
constexpr uint32_t kSleep10 = SampImageRig::kText + 0x3000;
constexpr uint32_t kSleep21 = SampImageRig::kText + 0x3100;
constexpr uint32_t kRange = SampImageRig::kText + 0x4000;
constexpr uint32_t kSetter = SampImageRig::kText + 0x6000;
constexpr uint32_t kSettingsVar = SampImageRig::kData + 0x5000;
// Outside the image, so the settings object is reached only through the pointer stored at
// kSettingsVar.
constexpr uint32_t kSettings = 0x30000000;

// cmp esi,11; jge; mov edx,10; sub edx,esi; push edx; call [imm32]. The pattern stops at the
// call's opcode. Offset 3 holds the jge (0x7D), the one byte the unlock changes.
const Bytes kSleep10Bytes = {0x83, 0xFE, 0x0B, 0x7D, 0x05, 0xBA, 0x0A, 0x00, 0x00, 0x00, 0x2B, 0xD6, 0x52, 0xFF, 0x15};
// The same shape with 22 and 21, going through ECX instead of EDX, so neither pattern can match
// the other's site.
const Bytes kSleep21Bytes = {0x83, 0xFE, 0x16, 0x7D, 0x07, 0xB9, 0x15, 0x00, 0x00, 0x00, 0x2B, 0xCE, 0x51, 0xFF, 0x15};

// Low byte first, as x86 stores immediates: 0x1021F000 becomes 00 F0 21 10. The caller must leave
// four bytes at the offset.
void Le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// cmp esi,20; jb; cmp esi,90; ja; mov ecx,[settings]; push esi; call setter.
Bytes RangeCheck(uint32_t settingsVar, uint32_t setter) {
  // Offsets the tests rely on: cmp esi,90 with its ja at 5 to 9, the settings variable's address
  // at 12, the call opcode at 17, its operand at 18.
  Bytes b = {0x83, 0xFE, 0x14, 0x72, 0x20, 0x83, 0xFE, 0x5A, 0x77, 0x1B, 0x8B, 0x0D, 0, 0, 0, 0, 0x56, 0xE8, 0, 0, 0, 0};
  Le32(b, 12, settingsVar);
  // A near call counts from the next instruction, at +22: 0x10007000 - 0x10005016 = 0x1FEA.
  // Unsigned wrap gives the right operand for a target below the site too.
  Le32(b, 18, setter - (kRange + 22));
  return b;
}

// Members are destroyed in reverse order, so the unlock goes while the rig's simulated memory
// still exists. Keep rig declared first. No pattern is planted here: a test chooses its sites
// before it calls Install.
class SampFpsUnlockTest : public ::testing::Test {
 protected:
  SampFpsUnlockTest() {
    rig.sim.Map(kSettings, 0x100);
    rig.sim.PokeValue<uint32_t>(kSettingsVar, kSettings);
    rig.sim.PokeValue<int32_t>(kSettings + fixes::kSampSettingsFpsLimitOffset, 60);
    // Stands in for SA:MP's setter: it records the call and stores the value where the unlock
    // reads it, so a limit set through it is seen by later ticks.
    setter_ = [this](uint32_t settings, int32_t fps) {
      calls.push_back({settings, fps});
      rig.sim.PokeValue<int32_t>(settings + fixes::kSampSettingsFpsLimitOffset, fps);
    };
    // The binding holds a pointer to setter_, so it must be undone before that member dies; the
    // destructor body does this, as it runs before members are destroyed.
    platform::BindGameFake(kSetter, typeid(SetterSig), &setter_);
    // Config is a process-wide singleton: without this reset, a limit remembered by one test would
    // be restored in the next.
    core::Config::Instance().Set("fps_limit", "0");
    unlock.SetSampImage(SampImageRig::kBase, SampImageRig::kSize);
  }
  ~SampFpsUnlockTest() override { platform::UnbindGameFake(kSetter); }

  void PlantAll() {
    rig.Plant(kSleep10, kSleep10Bytes.data(), kSleep10Bytes.size());
    rig.Plant(kSleep21, kSleep21Bytes.data(), kSleep21Bytes.size());
    const Bytes range = RangeCheck(kSettingsVar, kSetter);
    rig.Plant(kRange, range.data(), range.size());
  }
  int32_t Limit() const { return rig.sim.PeekValue<int32_t>(kSettings + fixes::kSampSettingsFpsLimitOffset); }
  // Writes the field behind the unlock's back, without a setter call, so calls stays empty when a
  // test plays the player's part.
  void SetLimit(int32_t v) { rig.sim.PokeValue<int32_t>(kSettings + fixes::kSampSettingsFpsLimitOffset, v); }

  struct Call {
    uint32_t settings;
    int32_t fps;
  };
  SampImageRig rig;
  LogCapture log;
  fixes::SampFpsUnlock unlock;
  std::vector<Call> calls;

 private:
  std::function<SetterSig> setter_;
};

// The sleeps change by one byte, 0x7D to 0xEB, which keeps the jump's distance but makes it
// unconditional. The ceiling's cmp and ja (3 + 2 bytes) become five NOPs, so execution falls
// through to the setter call for values above 90.
TEST_F(SampFpsUnlockTest, DisarmsBothSleepsLiftsTheCeilingAndFindsTheSetter) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  EXPECT_EQ(rig.At(kSleep10 + 3, 1), Bytes{0xEB});
  EXPECT_EQ(rig.At(kSleep21 + 3, 1), Bytes{0xEB});
  EXPECT_EQ(rig.At(kRange + 5, 5), (Bytes{0x90, 0x90, 0x90, 0x90, 0x90}));
  EXPECT_EQ(rig.At(kRange, 5), (Bytes{0x83, 0xFE, 0x14, 0x72, 0x20}));  // the 20 floor stays
  EXPECT_EQ(unlock.SetterAddress(), kSetter);
  EXPECT_EQ(unlock.SettingsPointerAddress(), kSettingsVar);
  EXPECT_EQ(unlock.GetSettings(), kSettings);
  EXPECT_EQ(log.Count("SampFpsUnlock: disarmed the 10 ms floor (~90 FPS, Frame Limiter OFF) at samp.dll+0x4000 (jge -> jmp)"), 1u);
  EXPECT_EQ(log.Count("SampFpsUnlock: /fpslimit setter at samp.dll+0x7000, value at settings+0x5D"), 1u);
  EXPECT_EQ(log.Count("SampFpsUnlock: lifted SA:MP's 90 FPS /fpslimit ceiling at samp.dll+0x5005"), 1u);
  EXPECT_TRUE(unlock.Install());  // installed: nothing more to do
}

// One missing site does not fail the install: it is logged by name and the others are still
// patched.
TEST_F(SampFpsUnlockTest, OnlyTheSlowerSleepFound) {
  rig.Plant(kSleep21, kSleep21Bytes.data(), kSleep21Bytes.size());
  const Bytes range = RangeCheck(kSettingsVar, kSetter);
  rig.Plant(kRange, range.data(), range.size());
  EXPECT_TRUE(unlock.Install());
  EXPECT_EQ(rig.At(kSleep21 + 3, 1), Bytes{0xEB});
  EXPECT_EQ(log.Count("SampFpsUnlock: the 10 ms floor (~90 FPS, Frame Limiter OFF) not found or ambiguous - left alone"), 1u);
  EXPECT_EQ(log.Count("none of SA:MP's own frame-limiter sleeps"), 0u);
}

// The setter is learned from the range check alone, so without that site the sleeps are still
// disarmed but SetFpsLimit has nothing to call and returns false.
TEST_F(SampFpsUnlockTest, NoRangeCheckKeepsTheSleepsOffWithoutASetter) {
  rig.Plant(kSleep10, kSleep10Bytes.data(), kSleep10Bytes.size());
  rig.Plant(kSleep21, kSleep21Bytes.data(), kSleep21Bytes.size());
  EXPECT_TRUE(unlock.Install());
  EXPECT_TRUE(unlock.IsInstalled());
  EXPECT_EQ(rig.At(kSleep10 + 3, 1), Bytes{0xEB});
  EXPECT_EQ(unlock.SetterAddress(), 0u);
  EXPECT_FALSE(unlock.SetFpsLimit(100));
  EXPECT_EQ(log.Count("SampFpsUnlock: /fpslimit range check not found or ambiguous - left alone"), 1u);
}

TEST_F(SampFpsUnlockTest, NoImageNoInstall) {
  // Replaces the image the fixture already handed over.
  unlock.SetSampImage(0, 0);
  EXPECT_FALSE(unlock.Install());
  EXPECT_EQ(log.Count("SampFpsUnlock: samp.dll not resolved yet - skipped"), 1u);
}

// The setter is trusted only from bytes that prove it.
TEST_F(SampFpsUnlockTest, AnUnprovenSetterIsNotTaken) {
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
  };
  // Each row breaks one condition and leaves the rest valid, so a failure points at one check. For
  // example, 0x0E at offset 11 turns the load into mov ecx,[esi], which names no fixed address.
  // Both addresses must be refused together, even when just one is bad.
  const Case cases[] = {
      {"no mov ecx,[imm32] at +10", [](Bytes& b) { b[11] = 0x0E; }},
      {"no call at +17", [](Bytes& b) { b[17] = 0xE9; }},
      {"settings variable in code", [](Bytes& b) { Le32(b, 12, SampImageRig::kText + 0x100); }},
      {"settings variable outside the image", [](Bytes& b) { Le32(b, 12, 0x50000000); }},
      {"setter in data", [](Bytes& b) { Le32(b, 18, SampImageRig::kData + 0x10 - (kRange + 22)); }},
      {"setter outside the image", [](Bytes& b) { Le32(b, 18, 0x00401000 - (kRange + 22)); }},
  };
  for (const Case& c : cases) {
    // These hide the fixture's members of the same names, giving each row a clean image, an empty
    // log and an unlock that has learned nothing.
    SampImageRig rig;
    LogCapture log;
    fixes::SampFpsUnlock unlock;
    unlock.SetSampImage(SampImageRig::kBase, SampImageRig::kSize);
    Bytes range = RangeCheck(kSettingsVar, kSetter);
    c.damage(range);
    rig.Plant(kRange, range.data(), range.size());
    // Succeeds with neither sleep planted: lifting the ceiling is enough to count as installed.
    EXPECT_TRUE(unlock.Install()) << c.what;
    EXPECT_EQ(unlock.SetterAddress(), 0u) << c.what;
    EXPECT_EQ(unlock.SettingsPointerAddress(), 0u) << c.what;
    EXPECT_EQ(log.Count("SampFpsUnlock: /fpslimit setter not where the range check says"), 1u) << c.what;
    // The ceiling still goes.
    EXPECT_EQ(rig.At(kRange + 5, 5), (Bytes{0x90, 0x90, 0x90, 0x90, 0x90})) << c.what;
  }
}

TEST_F(SampFpsUnlockTest, SetFpsLimitCallsSampOnlyWithAPositiveLimit) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  // Zero is also what the fixture stores as the remembered limit, where it means that none is
  // remembered, so it must never reach SA:MP as a real limit.
  EXPECT_FALSE(unlock.SetFpsLimit(0));
  EXPECT_FALSE(unlock.SetFpsLimit(-30));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(unlock.SetFpsLimit(120));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].settings, kSettings);
  EXPECT_EQ(calls[0].fps, 120);
  int32_t now = 0;
  EXPECT_TRUE(unlock.GetFpsLimit(kSettings, &now));
  EXPECT_EQ(now, 120);
}

TEST_F(SampFpsUnlockTest, ARememberedLimitIsSetAtTheFirstTick) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  // Set after Install, so the value has to be read at the tick and not while patching.
  core::Config::Instance().Set("fps_limit", "144");
  unlock.Tick();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fps, 144);
  EXPECT_EQ(Limit(), 144);
  EXPECT_EQ(log.Count("SampFpsUnlock: restored your remembered /fpslimit of 144"), 1u);
  // Taken as seen: the next tick does not write it back.
  rig.os.tick += fixes::kFpsTickIntervalMs;
  unlock.Tick();
  EXPECT_EQ(log.Count("remembering"), 0u);
}

TEST_F(SampFpsUnlockTest, ARememberedLimitEqualToSampsIsLeftAlone) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  // The fixture's settings object already holds 60, so a setter call would change nothing.
  core::Config::Instance().Set("fps_limit", "60");
  unlock.Tick();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(log.Count("restored your remembered"), 0u);
}

TEST_F(SampFpsUnlockTest, ALimitNotedFromOutsideIsNeitherReplacedNorWrittenBack) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  core::Config::Instance().Set("fps_limit", "144");
  ASSERT_TRUE(unlock.SetFpsLimit(100));
  // Tells the unlock that 100 is already accounted for. The first tick then skips its restore, and
  // later ticks do not take 100 for a choice of the player's.
  unlock.NoteLimitSet(100);
  // Drops the call made by the setup above, so the check below sees only what the tick does.
  calls.clear();
  unlock.Tick();
  EXPECT_TRUE(calls.empty());  // the remembered 144 does not replace it
  EXPECT_EQ(log.Count("restored your remembered"), 0u);
  rig.os.tick += fixes::kFpsTickIntervalMs;
  unlock.Tick();
  EXPECT_EQ(log.Count("remembering"), 0u);
  EXPECT_EQ(core::Config::Instance().GetString("fps_limit", ""), "144");
}

TEST_F(SampFpsUnlockTest, ThePlayersLimitIsRememberedWithinTwoSeconds) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  // The first tick takes the current 60 as its baseline; a later change is measured against it.
  unlock.Tick();
  SetLimit(120);  // the player typed /fpslimit 120
  // The bound is inclusive: 1999 ms after the first tick nothing is stored, at 2000 ms the new
  // limit is.
  rig.os.tick += fixes::kFpsTickIntervalMs - 1;
  unlock.Tick();
  EXPECT_EQ(core::Config::Instance().GetString("fps_limit", ""), "0");
  rig.os.tick += 1;
  unlock.Tick();
  EXPECT_EQ(core::Config::Instance().GetString("fps_limit", ""), "120");
  EXPECT_EQ(log.Count("SampFpsUnlock: remembering /fpslimit 120 for next time"), 1u);
}

TEST_F(SampFpsUnlockTest, TheTickIntervalSurvivesTheClockWrap) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  rig.os.tick = 0xFFFFF000u;
  unlock.Tick();
  SetLimit(100);
  rig.os.tick = 0xFFFFF000u + 1000;
  unlock.Tick();  // 1000 ms later: not yet
  EXPECT_EQ(log.Count("remembering"), 0u);
  rig.os.tick = 0xFFFFF000u + fixes::kFpsTickIntervalMs;  // past the wrap
  unlock.Tick();
  EXPECT_EQ(log.Count("SampFpsUnlock: remembering /fpslimit 100 for next time"), 1u);
}

TEST_F(SampFpsUnlockTest, RestorePutsEveryByteBack) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  ASSERT_TRUE(unlock.Restore());
  EXPECT_FALSE(unlock.IsInstalled());
  EXPECT_EQ(rig.At(kSleep10, kSleep10Bytes.size()), kSleep10Bytes);
  EXPECT_EQ(rig.At(kSleep21, kSleep21Bytes.size()), kSleep21Bytes);
  // All 22 bytes are compared, so a stray write beside the patched five would show as well.
  EXPECT_EQ(rig.At(kRange, 22), RangeCheck(kSettingsVar, kSetter));
  EXPECT_EQ(log.Count("SampFpsUnlock: SA:MP's own frame limiters restored"), 1u);
  // The setter stays known, so the remembered limit keeps working.
  EXPECT_TRUE(unlock.SetFpsLimit(75));
  // And the unlock can go in again.
  ASSERT_TRUE(unlock.Install());
  // A second install depends on the restore being exact, since the sites are searched for by their
  // original bytes.
  EXPECT_EQ(rig.At(kSleep10 + 3, 1), Bytes{0xEB});
}

TEST_F(SampFpsUnlockTest, AFailedWriteBackKeepsTheRecordAndReportsFailure) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  // Counted from here, so the install's own writes do not matter. The 10 ms site is written back
  // first, which is why it alone is checked as restored below.
  rig.sim.FailNthCodeWrite(2);  // the 21 ms site
  EXPECT_FALSE(unlock.Restore());
  EXPECT_TRUE(unlock.IsInstalled());
  EXPECT_EQ(rig.At(kSleep10 + 3, 1), Bytes{0x7D});
  EXPECT_EQ(rig.At(kSleep21 + 3, 1), Bytes{0xEB});
  EXPECT_EQ(log.Count("SampFpsUnlock: could not write SA:MP's frame limiters back"), 1u);
  // The next switch-off retries the site that stayed.
  EXPECT_TRUE(unlock.Restore());
  EXPECT_EQ(rig.At(kSleep21 + 3, 1), Bytes{0x7D});
  EXPECT_FALSE(unlock.IsInstalled());
}

// Another module rewrote one of our sites since (its own jump over the range
// check): its bytes stay, that site stays ours and the unlock stays on; the
// sites still holding what we wrote go back. Once its bytes are ours again,
// the next switch-off finishes.
TEST_F(SampFpsUnlockTest, RestoreWritesBackOnlyOverWhatItWrote) {
  PlantAll();
  ASSERT_TRUE(unlock.Install());
  // A five-byte near jmp that exactly covers the five NOPs.
  const Bytes foreign = {0xE9, 0x11, 0x22, 0x33, 0x44};
  rig.sim.Poke(kRange + 5, foreign.data(), foreign.size());
  EXPECT_FALSE(unlock.Restore());
  EXPECT_TRUE(unlock.IsInstalled());
  EXPECT_EQ(rig.At(kRange + 5, 5), foreign);
  // A foreign site does not stop the others from going back.
  EXPECT_EQ(rig.At(kSleep10 + 3, 1), Bytes{0x7D});
  EXPECT_EQ(rig.At(kSleep21 + 3, 1), Bytes{0x7D});
  EXPECT_EQ(log.Count("SampFpsUnlock: samp.dll+0x5005 was rewritten by another module since - its bytes stay and "
                      "the unlock stays on"),
            1u);
  EXPECT_EQ(log.Count("SampFpsUnlock: SA:MP's own frame limiters restored"), 0u);

  // Poked straight into memory, as if the other module had withdrawn its jump. Only this site is
  // left for the second Restore.
  rig.sim.Poke(kRange + 5, {0x90, 0x90, 0x90, 0x90, 0x90});
  EXPECT_TRUE(unlock.Restore());
  EXPECT_FALSE(unlock.IsInstalled());
  EXPECT_EQ(rig.At(kRange, 22), RangeCheck(kSettingsVar, kSetter));
}

TEST_F(SampFpsUnlockTest, TheGamesFrameLimiterSwitch) {
  // The switch lies outside samp.dll, so the rig has not mapped its page. Masking gives the page
  // start, 0xBA6000, and the fresh page reads as zero, meaning off.
  rig.sim.Map(fixes::kGameFrameLimiterAddress & ~0xFFFu, 0x1000);
  EXPECT_FALSE(unlock.IsGameFrameLimiterOn());
  unlock.EnableGameFrameLimiter();
  EXPECT_TRUE(unlock.IsGameFrameLimiterOn());
  EXPECT_EQ(rig.sim.PeekValue<uint8_t>(0xBA6794), 1u);
}

// Pins the values as literals, so an edit to a constant fails here even though the other tests
// would follow it. 0x5D is not a multiple of 4: the limit is an unaligned 32-bit field.
TEST(SampFpsUnlockConstants, MatchTheTypedCopy) {
  EXPECT_EQ(fixes::kSampSettingsFpsLimitOffset, 0x5Du);
  EXPECT_EQ(fixes::kGameFrameLimiterAddress, 0xBA6794u);
  EXPECT_EQ(fixes::kFpsTickIntervalMs, 2000u);
}

}  // namespace
}  // namespace qv::test
