// The Present watchdog: counting, diagnosis, its limits and its repairs.
#include <gtest/gtest.h>

#include "core/frame/frame_stats.h"
#include "d3d_fixture.h"
#include "render/d3d9/present_watch.h"
#include "test_rows.h"

namespace qv::test {
namespace {

using namespace render;
using A = PresentWatchAddresses;

// Plays a game that keeps running frames without calling Present, and checks how the hook counts,
// diagnoses and repairs such a stall. SetUp presents and pokes once, so each test starts from a
// healthy state with an empty log. Frames then advances the fake clock and pokes, which lengthens
// the stall, while PresentAndPoke ends it. Some limits start afresh with each stall and others
// hold for the whole process, so tests repeat stalls and count log lines or posted messages. The
// last tests check the helpers for verdicts, entry jumps and window snapshots directly.
class WatchdogTest : public D3dTest {
 protected:
  void SetUp() override {
    D3dTest::SetUp();
    RowTrace::Reset();
    hook.PublishRows(TestRows());
    // This value is shared by the whole process, and one test sets it to 1, so it must not leak
    // into the next.
    core::GetFrameStats().lastIdleArgument = 0;
    HookFromDevice();
    Present();
    hook.PokeIfNotPresenting();
    sink.lines.clear();
    RowTrace::trace.clear();
  }
  // `n` game frames without a Present, `ms` apart.
  void Frames(int n, uint32_t ms) {
    for (int i = 0; i < n; ++i) {
      Advance(ms);
      hook.PokeIfNotPresenting();
    }
  }
  void PresentAndPoke() {
    Advance(16);
    Present();
    hook.PokeIfNotPresenting();
  }
  // Stores the handle in the game's memory, where the watchdog looks for it. The client area is
  // 1920x1080; a test that needs a size mismatch changes it afterwards.
  platform::WindowHandle GameWindow(bool foreground) {
    const platform::WindowHandle w = os.windows.Add({"GTA", "game", 0x16CF0000u, 0, 0, 0, 1920, 1080, {0, 0, 1920, 1080}});
    mem.PokeValue<uint32_t>(A::kMainWindow, static_cast<uint32_t>(w));
    if (foreground) os.windows.foreground = w;
    return w;
  }
  int Diagnoses() const { return sink.Count("D3DHook: no Present for"); }
  // Counts runs of the release list by its first row, since r1 appears once per run.
  int Releases() const {
    int n = 0;
    for (const std::string& s : RowTrace::trace) n += s == "r1";
    return n;
  }
};

TEST_F(WatchdogTest, AGameThatPresentsEveryFrameLogsNothing) {
  // Covers 16 seconds, longer than the time limits used below, so a stall clock that a present
  // failed to restart would show up.
  for (int i = 0; i < 1000; ++i) PresentAndPoke();
  EXPECT_TRUE(sink.lines.empty());
}

TEST_F(WatchdogTest, PresentingAgainIsLoggedOnlyAfterAStallOf120Frames) {
  // Keeps diagnoses and repairs out of the way; the stall itself is still counted.
  FakeSettings::recovery = false;
  for (int frames : {119, 120}) {
    sink.lines.clear();
    Frames(frames, 16);
    PresentAndPoke();
    EXPECT_EQ(sink.Count("D3DHook: presenting again after"), frames >= 120 ? 1 : 0) << frames;
  }
  // 120 frames of 16 ms are 1920 ms, and the frame that presents again adds the last 16.
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: presenting again after 1936 ms / 120 drawn frames without a present"));
}

TEST_F(WatchdogTest, TheFirstDiagnosisComesAt4SecondsOrAt1500MsAnd120Frames) {
  struct Case {
    uint32_t stepMs;
    int firstAtFrame;
  };
  // 40 x 100 ms reaches 4 s. At 13 ms the 1500 ms have passed by frame 116, so the 120 frames
  // decide; at 10 ms frame 120 is only at 1200 ms, so the time decides at frame 150.
  const Case cases[] = {{100, 40}, {13, 120}, {10, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stepMs);
    // Ends the stall of the previous case, so frames and time count from zero again.
    PresentAndPoke();
    sink.lines.clear();
    int at = 0;
    for (int i = 1; i <= 400 && at == 0; ++i) {
      Frames(1, c.stepMs);
      if (Diagnoses() > 0) at = i;
    }
    EXPECT_EQ(at, c.firstAtFrame);
    Advance(5000);  // the next case's diagnosis is not held back
  }
}

TEST_F(WatchdogTest, ALostDeviceIsDiagnosedAtMostEvery5SecondsAndReleasedOncePerStall) {
  device.Get(kDevice)->tcl = kD3dErrDeviceLost;
  Frames(150, 100);  // 15 s
  // Diagnoses fall at 4, 9 and 14 seconds.
  EXPECT_EQ(Diagnoses(), 3);
  EXPECT_EQ(Releases(), 1);
  EXPECT_EQ(sink.Count("D3DHook: zarizeni ztracene (DEVICELOST)"), 1);
  EXPECT_EQ(sink.Count("Waiting."), 3);
  device.Get(kDevice)->tcl = kD3dOk;
  PresentAndPoke();
  device.Get(kDevice)->tcl = kD3dErrDeviceLost;
  // Two seconds are too short for a diagnosis but enough for the release, which is allowed again
  // because the present above ended the first stall.
  Frames(20, 100);
  EXPECT_EQ(Releases(), 2);
}

TEST_F(WatchdogTest, WithRecoveryOffOnlyCountingReleaseAndPresentingAgainRun) {
  FakeSettings::recovery = false;
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  GameWindow(true);
  FakeSettings::dialog = true;
  // Offers 20 seconds with a resettable device, a window in front and an open dialog, so each
  // repair would have a reason to run if the setting did not stop it.
  Frames(200, 100);
  EXPECT_EQ(Diagnoses(), 0);
  EXPECT_EQ(Releases(), 1);
  EXPECT_TRUE(os.windows.posted.empty());
  EXPECT_EQ(device.CountCalls("reset"), 0);
  PresentAndPoke();
  EXPECT_EQ(sink.Count("presenting again after"), 1);
}

TEST_F(WatchdogTest, AnOpenDialogGetsAtMostTwoEscapesPerStall) {
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  const platform::WindowHandle w = GameWindow(false);
  mem.PokeValue<uint32_t>(A::kRwWindowed, 1);
  FakeSettings::dialog = true;
  Frames(300, 100);
  // Two attempts, each a key down and a key up, although the stall lasts 30 seconds.
  ASSERT_EQ(os.windows.posted.size(), 4u);
  EXPECT_EQ(os.windows.posted[0].window, w);
  EXPECT_EQ(os.windows.posted[0].message, platform::kWmKeyDown);
  EXPECT_EQ(os.windows.posted[0].wParam, platform::kVkEscape);
  EXPECT_EQ(os.windows.posted[0].lParam, 0x00010001);
  EXPECT_EQ(os.windows.posted[1].message, platform::kWmKeyUp);
  // The same value as for key down with the top two bits set, which is how Windows marks a key
  // being released. The cast avoids comparing a negative number.
  EXPECT_EQ(static_cast<uint32_t>(os.windows.posted[1].lParam), 0xC0010001u);
  EXPECT_EQ(sink.Count("Zaviram dialog (ESC), pokus 2/2"), 1);
  PresentAndPoke();
  Frames(300, 100);
  // A present between the stalls gives back both attempts, so four more messages follow.
  EXPECT_EQ(os.windows.posted.size(), 8u);
}

TEST_F(WatchdogTest, TheWindowGateIsRepairedAtMostThreeTimesPerStall) {
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  const platform::WindowHandle w = GameWindow(true);
  os.windows.Get(w)->client = {0, 0, 800, 600};
  os.windows.clientFollowsSize = false;  // the repair does not take
  mem.PokeValue<uint32_t>(A::kVideoModeWidth, 1920);
  mem.PokeValue<uint32_t>(A::kVideoModeHeight, 1080);
  mem.PokeValue<uint32_t>(A::kRwWindowed, 0);
  Frames(300, 100);
  EXPECT_EQ(sink.Count("D3DHook: okno hry nema velikost rezimu (800x600 != 1920x1080)"), 3);
  EXPECT_EQ(sink.Count("pokus 3/3"), 1);
  // From 0x16CF0000 the border bits 0x00CF0000 are gone, 0x80000000 is added and the remaining
  // 0x16000000 is kept.
  EXPECT_EQ(os.windows.Get(w)->style, 0x96000000u);
  os.windows.Get(w)->iconic = true;
  // The three size repairs are used up, and only a new stall allows the next repair.
  PresentAndPoke();
  Frames(100, 100);
  EXPECT_EQ(sink.Count("D3DHook: okno hry je iconic, ale hra ma popredi - SW_RESTORE"), 1);
  EXPECT_FALSE(os.windows.Get(w)->iconic);
}

TEST_F(WatchdogTest, ANotResetDeviceIsRecoveredWhenTheGameDraws) {
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  // Idle was called with 1, which stands for a frame the game draws; with 0 the verdict would be
  // that it is not drawing.
  core::GetFrameStats().lastIdleArgument = 1;
  Frames(50, 100);
  EXPECT_EQ(device.CountCalls("reset"), 1);
  EXPECT_EQ(sink.Count("D3DHook: device Reset for recovery (present stalled) -> 0x00000000 (recovered)"), 1);
}

TEST_F(WatchdogTest, StrayScenesAreClosedAtMostThreeTimesInAProcess) {
  for (int stall = 0; stall < 5; ++stall) {
    // Six seconds give one diagnosis per stall, at 4 s; a second one would need 9 s.
    Frames(60, 100);
    PresentAndPoke();
  }
  EXPECT_EQ(sink.Count("closing a stray D3D scene"), 3);
  EXPECT_EQ(sink.Count("attempt 3/3"), 1);
  // Presents between the stalls do not give attempts back, so the two stalls after the third
  // closing end with this finding instead.
  EXPECT_GE(sink.Count("the hook is intact - the game itself has stopped presenting"), 2);
}

TEST_F(WatchdogTest, TheForegroundRaiseHappensAtMostTwiceInAProcess) {
  FakeSettings::borderless = true;
  const platform::WindowHandle w = os.windows.Add({"GTA", "game", 0x90000000u});
  D3dPresentParameters p = device.Get(kDevice)->params;
  p.windowed = 0;
  p.deviceWindow = w;
  // A fullscreen Reset with the borderless setting on is what makes the hook remember this window,
  // which the raise needs.
  hook.OnReset(kDevice, &p, [](void*, D3dPresentParameters*) { return kD3dOk; }, nullptr, true);
  ASSERT_EQ(hook.BorderlessWindow(), w);
  os.windows.foreground = w;
  device.Get(kDevice)->tcl = kD3dErrDeviceLost;
  for (int stall = 0; stall < 4; ++stall) {
    Frames(60, 100);
    PresentAndPoke();
  }
  // Four stalls offer four chances, but the limit of two holds across all of them.
  EXPECT_EQ(sink.Count("restoring and raising the window once"), 2);
}

TEST_F(WatchdogTest, AnotherOverlaysJumpIsTakenBackWithOurTrampolineKept) {
  void* const trampoline = hook.presentTrampoline;
  // A near jump stores its distance from the end of the five-byte instruction, so the target minus
  // (entry + 5) is written after the 0xE9.
  const int32_t intoOther = static_cast<int32_t>((kOtherOverlay + 0x40) - (kPresent + 5));
  mem.Poke(static_cast<uint32_t>(kPresent), {0xE9});
  mem.PokeValue<int32_t>(static_cast<uint32_t>(kPresent + 1), intoOther);
  const int32_t resetIntoOther = static_cast<int32_t>((kOtherOverlay + 0x80) - (kReset + 5));
  mem.Poke(static_cast<uint32_t>(kReset), {0xE9});
  mem.PokeValue<int32_t>(static_cast<uint32_t>(kReset + 1), resetIntoOther);
  os.moduleNames[kOtherOverlay + 0x40] = "other-overlay.dll";
  mem.PokeValue<uint32_t>(A::kRwD3d9InScene, 1);
  // 4.5 seconds, just enough to pass the first diagnosis at 4 s.
  Frames(45, 100);
  EXPECT_EQ(sink.Count("the Present entry now jumps into other-overlay.dll (bytes E9"), 1);
  EXPECT_EQ(sink.Count("D3DHook: Present/Reset hooks re-armed - the overlay should come back"), 1);
  uint8_t bytes[5];
  ASSERT_TRUE(mem.Read(static_cast<uint32_t>(kPresent), bytes, 5));
  uintptr_t target = 0;
  ASSERT_TRUE(DecodeEntryJump(kPresent, bytes, &target));
  // Decoding the bytes in memory proves that the entries lead to our detours again, which the log
  // line alone would not.
  EXPECT_EQ(target, kDetourPresent);
  ASSERT_TRUE(mem.Read(static_cast<uint32_t>(kReset), bytes, 5));
  ASSERT_TRUE(DecodeEntryJump(kReset, bytes, &target));
  EXPECT_EQ(target, kDetourReset);
  // The trampoline must stay the one made at install, since it is the way to the real Present.
  EXPECT_EQ(hook.presentTrampoline, trampoline);
  EXPECT_TRUE(hook.Installed());
  EXPECT_TRUE(kit.Hooked(kPresent));  // the kit's record was never torn down
}

TEST_F(WatchdogTest, AJumpIntoOurOwnModuleMeansTheHookIsIntact) {
  const int32_t intoUs = static_cast<int32_t>(kDetourPresent - (kPresent + 5));
  mem.Poke(static_cast<uint32_t>(kPresent), {0xE9});
  mem.PokeValue<int32_t>(static_cast<uint32_t>(kPresent + 1), intoUs);
  mem.PokeValue<uint32_t>(A::kRwD3d9InScene, 1);
  // Taken after the test's own pokes, so any increase could only come from the watchdog patching
  // code.
  const uint64_t writes = mem.CodeWriteCount();
  Frames(45, 100);
  EXPECT_EQ(sink.Count("the Present entry still jumps into us, so the hook is intact"), 1);
  EXPECT_EQ(mem.CodeWriteCount(), writes);
}

TEST_F(WatchdogTest, RenderWaresOtherDeviceIsAdoptedWhenOfTheSameClassElseLoggedOnce) {
  AddDevice(kWrapper);
  mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kWrapper));
  // Two stalls give two diagnoses, while the line about the wrapper appears only in the first, and
  // the wrapper is not adopted in either.
  for (int stall = 0; stall < 2; ++stall) {
    Frames(60, 100);
    PresentAndPoke();
  }
  EXPECT_EQ(Diagnoses(), 2);
  EXPECT_EQ(hook.CurrentDevice(), kDevice);
  EXPECT_EQ(sink.Count("D3DHook: RenderWare drzi OBAL zarizeni"), 1);
  AddDevice(kDevice2);
  mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice2));
  Frames(60, 100);
  EXPECT_EQ(hook.CurrentDevice(), kDevice2);
}

TEST_F(WatchdogTest, UnreadableGameMemoryShowsAsUnknown) {
  // Takes away 0xC97000 to 0xC9CFFF, where the RenderWare values read here are kept.
  mem.Unmap(0xC97000, 0x6000);
  Frames(45, 100);
  // C runtimes print a null pointer differently, so three spellings are accepted and exactly one
  // of them must occur once.
  EXPECT_EQ(sink.Count("RwD3D9Device=(nil) (jiny ukazatel") + sink.Count("RwD3D9Device=0x0 (jiny ukazatel") +
                sink.Count("RwD3D9Device=00000000 (jiny ukazatel"),
            1);
  EXPECT_EQ(sink.Count("RwD3D9InScene=?"), 1);
}

struct VerdictCase {
  const char* name;
  uint32_t idle;
  platform::WindowHandle window;
  bool iconic;
  int32_t right, bottom;
  bool modeValid;
  uint32_t modeW, modeH;
  const char* verdict;
};

TEST(PresentWatch, VerdictsComeInTheirOrder) {
  // Several cases fit more than one verdict, which fixes the order of the checks: idle 0 wins over
  // a missing window, and a zero client height wins over the size mismatch it also causes. An
  // unknown mode is not treated as a mismatch.
  const VerdictCase cases[] = {
      {"idle 0 first", 0, 0, true, 0, 0, false, 0, 0, "Idle(0) = hra tento snimek NEKRESLI"},
      {"no window", 1, 0, true, 800, 600, true, 800, 600, "okno RW nezname"},
      {"iconic", 1, 7, true, 800, 600, true, 800, 600, "RW vraci FALSE na IsIconic (0x7F91EE)"},
      {"matches", 1, 7, false, 800, 600, true, 800, 600, "RW by mel dojit na TCL (0x7F96F5)"},
      {"no mode", 1, 7, false, 800, 600, false, 0, 0, "RW by mel dojit na TCL (0x7F96F5)"},
      {"resize", 1, 7, false, 800, 600, true, 1920, 1080, "RW jde cestou zmeny velikosti (0x7F9213)"},
      {"zero client", 1, 7, false, 800, 0, true, 800, 600, "RW vraci FALSE na nulovy klient (0x7F91CD)"},
  };
  for (const VerdictCase& c : cases) {
    WindowSnapshot s;
    s.window = c.window;
    s.iconic = c.iconic;
    s.client = {0, 0, c.right, c.bottom};
    s.modeValid = c.modeValid;
    s.modeWidth = c.modeW;
    s.modeHeight = c.modeH;
    EXPECT_STREQ(SnapshotVerdict(s, c.idle), c.verdict) << c.name;
  }
}

TEST(PresentWatch, EntryJumpsAreDecoded) {
  struct Case {
    uint8_t bytes[5];
    bool jump;
    uintptr_t target;
  };
  const uintptr_t entry = 0x4E002000;
  // The distance counts from the end of the instruction: 5 bytes for 0xE9, giving 0x4E002105 in
  // the first case, and 2 bytes for 0xEB, giving 0x4E002012 in the third. Both distances are
  // signed. The indirect jump 0xFF 0x25 is not decoded.
  const Case cases[] = {
      {{0xE9, 0x00, 0x01, 0x00, 0x00}, true, entry + 5 + 0x100},
      {{0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, true, entry},  // -5: onto itself
      {{0xEB, 0x10, 0, 0, 0}, true, entry + 2 + 0x10},
      {{0xEB, 0xFE, 0, 0, 0}, true, entry},  // -2
      {{0x8B, 0xFF, 0x55, 0x8B, 0xEC}, false, 0},
      {{0xFF, 0x25, 0, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    uintptr_t target = 0;
    EXPECT_EQ(DecodeEntryJump(entry, c.bytes, &target), c.jump);
    // Without a jump only the return value is checked, not what happens to the target.
    if (c.jump) {
      EXPECT_EQ(target, c.target);
    }
  }
}

TEST(PresentWatch, SnapshotReadsTheGameWindowAndMarksUnreadableValues) {
  FakeOs os;
  platform::ScopedOsBinding bind(os);
  SimMemory mem;
  ScopedMemBinding memBind(mem);
  // Only this range can be read, so addresses outside it must show up as -1 in the snapshot.
  mem.Map(0xC97000, 0x6000);
  const platform::WindowHandle w = os.windows.Add({"GTA", "game", 0x16CF0000u, 0, 0, 0, 800, 600, {0, 0, 800, 600}});
  mem.PokeValue<uint32_t>(A::kMainWindow, static_cast<uint32_t>(w));
  mem.PokeValue<uint32_t>(A::kVideoModeWidth, 800);
  mem.PokeValue<uint32_t>(A::kVideoModeHeight, 0x4000);  // out of range
  os.windows.foreground = w;
  const WindowSnapshot s = TakeWindowSnapshot(0);
  EXPECT_EQ(s.window, w);
  EXPECT_TRUE(s.foreground);
  EXPECT_EQ(s.style, 0x16CF0000u);
  EXPECT_EQ(s.client.right, 800);
  // One bad value spoils the whole mode, although the width of 800 is fine by itself.
  EXPECT_FALSE(s.modeValid);
  EXPECT_EQ(s.rwWindowed, 0);      // 0xC9C060 lies in the mapped range
  EXPECT_EQ(s.foregroundApp, -1);  // 0x8D621C does not
  EXPECT_EQ(s.menuActive, -1);
  // A mode that is not valid never counts as a match, even though the width agrees with the client
  // area.
  EXPECT_FALSE(s.ClientMatchesMode());
}

}  // namespace
}  // namespace qv::test
