// Install, Present, the draw chain, Reset, recovery, adoption and the release list.
#include <gtest/gtest.h>

#include "d3d_fixture.h"
#include "test_rows.h"

namespace qv::test {
namespace {

using namespace render;

// Drives a D3DHook against a fake OS, hook kit, device and game memory, from install through
// drawing, loss, recovery and adoption to removal. The published rows write their names to a
// shared static trace, so the order of drawing (c1 to c6) and releasing (r1 to r7) can be compared
// as strings. Many tests call Running first, which hooks, presents once and then empties the
// records. The real Present and Reset are passed in as callbacks, so each test decides what the
// driver answers.
const std::vector<std::string> kReleaseOrder = {"r1", "r2", "r3", "r4", "r5", "r6", "r7"};

class PresentTest : public D3dTest {
 protected:
  // Publishes the rows without installing, so a test can present without going through Install.
  // The trace is static and outlives a test, hence the reset.
  void SetUp() override {
    D3dTest::SetUp();
    RowTrace::Reset();
    RowTrace::perfCounter = nullptr;
    hook.PublishRows(TestRows());
  }
  // The static pointer may still aim at this fixture's os.perfCounter, which dies with the
  // fixture.
  void TearDown() override { RowTrace::perfCounter = nullptr; }
  // Installed through the game's device and presented once (overlay started).
  void Running() {
    // Only the trace, the log and the device calls are emptied afterwards. Counters such as
    // realPresents keep the one present made here, so tests that read them start from 1.
    HookFromDevice();
    Present();
    RowTrace::trace.clear();
    sink.lines.clear();
    device.calls.clear();
  }
  // Drops one named row from the trace, so paths that differ only in that row can be compared with
  // the same expected list.
  std::vector<std::string> TraceWithout(const std::string& skip) {
    std::vector<std::string> out;
    for (const std::string& s : RowTrace::trace) {
      if (s != skip) out.push_back(s);
    }
    return out;
  }
};

// --- install ---

struct InstallFailure {
  const char* name;
  // A plain function pointer, so the lambdas capture nothing: they change their arguments or
  // static state such as nullRefAnswer.
  void (*arrange)(PresentTest&, FakeKit&, FakeOs&);
  const char* line;
};

// Each case breaks one later step of the install and expects the same end state: false returned,
// one specific error line, no dummy window left, no hook left and no trampoline.
TEST_F(PresentTest, EachInstallFailureLogsItsLineAndLeavesNoWindow) {
  // The attach message prints the create statuses, so a failed create shows Present 8 while a
  // failed enable shows 0 for both.
  const InstallFailure cases[] = {
      {"window", [](PresentTest&, FakeKit&, FakeOs& os) { os.windows.failCreate = true; },
       "D3DHook: failed to create dummy window"},
      {"direct3d", [](PresentTest&, FakeKit&, FakeOs&) { nullRefMade = false; }, "D3DHook: Direct3DCreate9 failed"},
      {"device hr",
       [](PresentTest&, FakeKit&, FakeOs&) { nullRefAnswer = {kD3dErrDeviceLost, false, 0, 0, 0}; },
       "D3DHook: NULLREF dummy device failed hr=0x88760868 - overlay disabled"},
      {"no device", [](PresentTest&, FakeKit&, FakeOs&) { nullRefAnswer = {kD3dOk, false, 0, 0, 0}; },
       "D3DHook: failed to create dummy D3D9 device"},
      {"table", [](PresentTest&, FakeKit&, FakeOs&) { nullRefAnswer = {kD3dOk, true, kDeviceVtable, kReset, 0}; },
       "D3DHook: failed to resolve D3D9 vtable"},
      {"kit init", [](PresentTest&, FakeKit& kit, FakeOs&) { kit.initStatus = 2; }, "D3DHook: MH_Initialize failed"},
      {"kit create", [](PresentTest&, FakeKit& kit, FakeOs&) { kit.createStatus[kPresent] = 8; },
       "D3DHook: MinHook attach failed (Present 8, Reset 0)"},
      {"kit enable", [](PresentTest&, FakeKit& kit, FakeOs&) { kit.enableStatus[kReset] = 10; },
       "D3DHook: MinHook attach failed (Present 0, Reset 0)"},
  };
  for (const InstallFailure& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKit freshKit;
    // The kit is reached through a static pointer, so it must be switched before the hook is built
    // and used.
    FakeKit::current = &freshKit;
    FakeOs freshOs;
    // The fresh OS knows no libraries of its own; the copied modules and exports let the install
    // get as far as the step that is meant to fail.
    freshOs.modules = os.modules;
    freshOs.exports = os.exports;
    platform::ScopedOsBinding bind(freshOs);
    // Has to run before arrange, otherwise it could overwrite the failure planted for this case.
    SetUp();
    D3DHook fresh(Deps());
    c.arrange(*this, freshKit, freshOs);
    EXPECT_FALSE(fresh.Install(TestRows()));
    EXPECT_TRUE(sink.Has(core::kLogErr, c.line));
    EXPECT_TRUE(freshOs.windows.windows.empty());
    // In the last case both hooks were created before enabling Reset failed, so this also covers
    // the rollback of Present.
    EXPECT_FALSE(freshKit.Hooked(kPresent));
    EXPECT_FALSE(freshKit.Hooked(kReset));
    EXPECT_EQ(fresh.presentTrampoline, nullptr);
    sink.lines.clear();
  }
  // The last freshKit is gone after the loop; the pointer must return to the fixture's kit before
  // anything else uses it.
  FakeKit::current = &kit;
}

TEST_F(PresentTest, WithNoDeviceSeenInstallBuildsFromANullRefDeviceAndTheProbeFindsTheSameLibrary) {
  // The system path loads at the same base as the library already hooked, so the probe finds the
  // same Reset and must not hook it twice.
  os.loadable["C:\\windows\\system32\\d3d9.dll"] = kD3d9Base;
  ASSERT_TRUE(hook.Install(TestRows()));
  EXPECT_TRUE(hook.Installed());
  EXPECT_TRUE(kit.Hooked(kPresent));
  EXPECT_TRUE(kit.Hooked(kReset));
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: hooks installed"));
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: systemovy d3d9.dll je tentyz, na kterem uz Reset hook sedi"));
  EXPECT_EQ(nullRefCalls.size(), 2u);  // the fallback, then the probe
  EXPECT_TRUE(os.windows.windows.empty());
  // The order shows that the first dummy window is destroyed before the probe creates its own.
  EXPECT_EQ(os.windows.calls, (std::vector<std::string>{"create", "destroy", "create", "destroy"}));
}

TEST_F(PresentTest, TheProbeHooksAnotherLibrarysResetOnceAfterTheHooksExist) {
  // With the hooks already taken from a real device, Install needs no fallback, so the one NULLREF
  // call counted below belongs to the probe.
  HookFromDevice();
  const uintptr_t sysBase = 0x60000000, sysReset = sysBase + 0x3000;
  os.loadable["C:\\windows\\system32\\d3d9.dll"] = sysBase;
  os.exports[{sysBase, "Direct3DCreate9"}] = sysBase + 0x1000;
  // The dummy device now answers from the second library, whose Reset lies at 0x60003000 and so
  // differs from kReset.
  nullRefAnswer = {kD3dOk, true, sysBase + 0x8000, sysReset, sysBase + 0x2000};
  ASSERT_TRUE(hook.Install(TestRows()));
  EXPECT_TRUE(kit.Hooked(sysReset));
  EXPECT_TRUE(kit.Hooked(kReset));
  EXPECT_EQ(sink.Count("D3DHook: Reset hook navic na SYSTEMOVEM d3d9.dll (C:\\windows\\system32\\d3d9.dll"), 1);
  // A second Install succeeds without probing again: the call count stays at 1 and the log line is
  // not repeated.
  ASSERT_TRUE(hook.Install(TestRows()));
  EXPECT_EQ(nullRefCalls.size(), 1u);
  EXPECT_EQ(sink.Count("SYSTEMOVEM"), 1);
}

// The hook on this fixed address is placed only when all seven bytes match. The second case
// differs in the last byte alone, 0x57 for 0x56, and must be refused with a log line instead of
// patched.
TEST_F(PresentTest, TheRenderWareReleaseHookNeedsItsSevenBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool hooked;
  };
  const Case cases[] = {{{0x53, 0x83, 0xC9, 0xFF, 0x33, 0xDB, 0x56}, true},
                        {{0x53, 0x83, 0xC9, 0xFF, 0x33, 0xDB, 0x57}, false}};
  for (const Case& c : cases) {
    FakeKit freshKit;
    FakeKit::current = &freshKit;
    mem.Poke(D3DHook::kRwReleaseVideoMemory, c.bytes.data(), c.bytes.size());
    // A new hook object and kit per case, so a hook placed by the first case cannot make the
    // second one look hooked.
    D3DHook fresh(Deps());
    fresh.Install(TestRows());
    EXPECT_EQ(freshKit.Hooked(D3DHook::kRwReleaseVideoMemory), c.hooked);
    EXPECT_EQ(sink.Count(c.hooked ? "(hook 0x7F7F70)" : "0x7F7F70 nesedi s 1.0 US"), 1);
    sink.lines.clear();
  }
  FakeKit::current = &kit;
}

TEST_F(PresentTest, ShutdownRemovesEveryKitHookTheRenderWareReleaseHookToo) {
  // Without these bytes the RenderWare hook would not be placed, and its removal would go
  // untested.
  mem.Poke(D3DHook::kRwReleaseVideoMemory, {0x53, 0x83, 0xC9, 0xFF, 0x33, 0xDB, 0x56});
  ASSERT_TRUE(hook.HookDirect3DCreate9());
  HookFromDevice();
  hook.Install(TestRows());
  ASSERT_TRUE(kit.Hooked(D3DHook::kRwReleaseVideoMemory));
  hook.RemoveHooks();
  // An empty kit covers the hooks on Direct3DCreate9, Present, Reset and the RenderWare release at
  // once, without naming them.
  EXPECT_TRUE(kit.created.empty());
  EXPECT_FALSE(hook.Installed());
  EXPECT_FALSE(hook.Direct3DCreate9Armed());
  EXPECT_EQ(hook.presentTrampoline, nullptr);
  EXPECT_EQ(hook.rwReleaseTrampoline, nullptr);
}

// --- Present ---

TEST_F(PresentTest, AHealthyPresentPreparesThenDrawsTheChainInOrderBetweenBeginAndEnd) {
  Running();
  EXPECT_EQ(Present(), kD3dOk);
  EXPECT_EQ(RowTrace::trace, (std::vector<std::string>{"prepare", "c1", "c2", "c3", "c4", "c5", "c6"}));
  EXPECT_EQ(device.CountCalls("begin"), 1);
  EXPECT_EQ(device.CountCalls("end"), 1);
  // Zero means each begin was matched by an end; a scene left open would disturb the game's next
  // frame.
  EXPECT_EQ(device.Get(kDevice)->sceneDepth, 0);
  // Two, because Running already presented once and does not reset this counter. The idle check
  // and the feed count below are 2 for the same reason.
  EXPECT_EQ(realPresents, 2);
  EXPECT_EQ(idleChecks, 2);
  EXPECT_EQ(core::GetPresentFeed().presentCount.load(), 2u);
  EXPECT_EQ(core::GetPresentFeed().lastPresentTick.load(), os.tick.load());
}

// Lets each row fail in turn, since the scene must be closed wherever the chain breaks off.
TEST_F(PresentTest, AFaultInAChainRowSkipsTheRestAndStillEndsTheScene) {
  Running();
  for (int k = 1; k <= kChainRows; ++k) {
    SCOPED_TRACE(k);
    RowTrace::trace.clear();
    RowTrace::faultingRow = k;
    // Device calls pile up over the loop, so the end count is compared with its value before this
    // present.
    const int ends = device.CountCalls("end");
    Present();
    std::vector<std::string> expected{"prepare"};
    // The faulting row still appears in the trace, so for k = 3 the list is prepare, c1, c2, c3.
    for (int i = 1; i <= k; ++i) expected.push_back("c" + std::to_string(i));
    EXPECT_EQ(RowTrace::trace, expected);
    EXPECT_EQ(device.CountCalls("end"), ends + 1);
    EXPECT_EQ(device.Get(kDevice)->sceneDepth, 0);
  }
}

TEST_F(PresentTest, DrawFaultsAreLoggedForTheFirstFiveThenEvery300th) {
  Running();
  RowTrace::faultingRow = 4;
  for (int i = 0; i < 600; ++i) Present();
  std::vector<std::string> faults;
  for (const RecordedLine& l : sink.lines) {
    if (l.text.find("SEH-caught fault") != std::string::npos) faults.push_back(l.text);
  }
  // Of 600 faults, numbers 1 to 5, 300 and 600 are logged, which makes seven lines. The counter
  // checked at the end still includes the silent ones.
  ASSERT_EQ(faults.size(), 7u);
  EXPECT_EQ(faults[0], "D3DHook: SEH-caught fault in overlay/PostFX draw (#1) - frame's overlay skipped");
  EXPECT_NE(faults[4].find("(#5)"), std::string::npos);
  EXPECT_NE(faults[5].find("(#300)"), std::string::npos);
  EXPECT_NE(faults[6].find("(#600)"), std::string::npos);
  EXPECT_EQ(hook.DrawFaults(), 600u);
}

TEST_F(PresentTest, PerfLineOnlyWhenASegmentExceedsEightMilliseconds) {
  struct Case {
    int row;
    int64_t ticks;  // at 1 MHz
    bool line;
  };
  // At 1 MHz 8000 ticks are exactly 8.0 ms and stay silent; 8001 is the first value over the
  // limit. Row 1 is reported as PostFX, and row 5 counts towards the overlay part.
  const Case cases[] = {{1, 8000, false}, {2, 8001, true}, {4, 8000, false}, {5, 8100, true}, {6, 7000, false}};
  Running();
  // Gives the test rows access to the fake counter, so a row can appear to take the time set in
  // rowTicks.
  RowTrace::perfCounter = &os.perfCounter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    sink.lines.clear();
    // Clears the cost of the previous case, which would otherwise add to this frame.
    for (int64_t& t : RowTrace::rowTicks) t = 0;
    RowTrace::rowTicks[c.row] = c.ticks;
    Advance(1000);
    Present();
    EXPECT_EQ(sink.Count("PERF: slow Present"), c.line ? 1 : 0);
    if (c.row == 5) {
      EXPECT_TRUE(sink.Has(core::kLogWrn, "PERF: slow Present - PostFX 0.0 ms, overlay 8.1 ms"));
    }
  }
}

TEST_F(PresentTest, ANonHardwareDeviceIsCountedButNeitherBoundNorDrawnOn) {
  AddDevice(kDevice2).creation.deviceType = kDevTypeRef;
  // No hook was installed here, and without a trampoline the present would be answered with an
  // error. The value only has to be non-null and is never called.
  hook.presentTrampoline = reinterpret_cast<void*>(1);
  Present(kDevice2);
  EXPECT_EQ(hook.CurrentDevice(), 0u);
  EXPECT_TRUE(RowTrace::trace.empty());
  EXPECT_EQ(core::GetPresentFeed().presentCount.load(), 1u);
  EXPECT_EQ(realPresents, 1);
}

TEST_F(PresentTest, ALostDeviceDrawsNothingAndDoesNotStartTheOverlay) {
  HookFromDevice();
  // Set before the first present, because the overlay starts with the first healthy one and could
  // not be seen as not started later.
  device.Get(kDevice)->tcl = kD3dErrDeviceLost;
  Present();
  EXPECT_TRUE(RowTrace::trace.empty());
  EXPECT_FALSE(hook.OverlayReady());
  EXPECT_EQ(device.CountCalls("begin"), 0);
}

TEST_F(PresentTest, NoTrampolineAnswersInvalidCall) {
  hook.presentTrampoline = nullptr;
  // The missing trampoline is checked before the callback, so even a working real Present is not
  // called.
  EXPECT_EQ(hook.OnPresent(kDevice, 0, &PresentOk, &realPresents), kD3dErrInvalidCall);
  EXPECT_EQ(realPresents, 0);
}

// Recovery needs three things: 60 failed presents in a row, a device that reports DEVICENOTRESET,
// and the recovery setting. Each later case takes one of the last two away.
TEST_F(PresentTest, SixtyFailedPresentsResetTheDevice59DoNot) {
  struct Case {
    HResult tcl;
    bool recovery;
    int resets;
  };
  const Case cases[] = {{kD3dErrDeviceNotReset, true, 1}, {kD3dErrDeviceLost, true, 0}, {kD3dErrDeviceNotReset, false, 0}};
  for (const Case& c : cases) {
    // A new hook per case starts the failure count at zero; a shared one would carry the 60
    // failures over.
    D3DHook fresh(Deps());
    fresh.PublishRows(TestRows());
    fresh.presentTrampoline = reinterpret_cast<void*>(1);
    FakeSettings::recovery = c.recovery;
    device.calls.clear();
    device.Get(kDevice)->tcl = c.tcl;
    presentResult = kD3dErrDeviceLost;
    for (int i = 0; i < 59; ++i) fresh.OnPresent(kDevice, 0, &PresentOk, &realPresents);
    EXPECT_EQ(device.CountCalls("reset"), 0);
    fresh.OnPresent(kDevice, 0, &PresentOk, &realPresents);
    EXPECT_EQ(device.CountCalls("reset"), c.resets);
  }
  // The log is not cleared between cases, so these counts cover all three: the first attempts a
  // recovery, the second waits and the third logs neither line.
  EXPECT_EQ(sink.Count("D3DHook: device lost for 60 frames (Present hr=0x88760868, TCL=0x88760869) - attempting recovery"), 1);
  EXPECT_EQ(sink.Count("D3DHook: device not resettable yet - waiting"), 1);
}

// Makes 3 x 59 = 177 failures, far more than 60, but each good present sets the count back to
// zero.
TEST_F(PresentTest, ScatteredLossesBetweenGoodPresentsNeverAddUpToARecovery) {
  HookFromDevice();
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  for (int round = 0; round < 3; ++round) {
    presentResult = kD3dErrDeviceLost;
    for (int i = 0; i < 59; ++i) Present();
    presentResult = kD3dOk;
    Present();
  }
  EXPECT_EQ(device.CountCalls("reset"), 0);
}

TEST_F(PresentTest, ASecondRecoveryWaitsTwoSeconds) {
  HookFromDevice();
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  device.Get(kDevice)->resetResult = kD3dErrDeviceLost;
  presentResult = kD3dErrDeviceLost;
  // The 60th failure triggers the reset, which fails; the 61st shows that it is not tried again at
  // once.
  for (int i = 0; i < 61; ++i) Present();
  EXPECT_EQ(device.CountCalls("reset"), 1);
  Advance(1999);
  Present();
  EXPECT_EQ(device.CountCalls("reset"), 1);
  // Reaches exactly 2000 ms after the first attempt. One more failed present is enough then, so
  // the count of 60 need not build up again.
  Advance(1);
  Present();
  EXPECT_EQ(device.CountCalls("reset"), 2);
}

// --- binding ---

TEST_F(PresentTest, ASecondDeviceOfTheSameClassIsAdoptedAtOnce) {
  Running();
  AddDevice(kDevice2);
  // RenderWare's own device pointer names the new device too, as it would after the game has
  // replaced it.
  mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice2));
  Present(kDevice2);
  EXPECT_EQ(hook.CurrentDevice(), kDevice2);
  // The first row after the change is a release row, so resources of the old device are let go
  // before anything is drawn on the new one.
  EXPECT_EQ(TraceWithout("prepare")[0], "r1");
}

TEST_F(PresentTest, AnotherClassIsAdoptedOnlyWhenOursIsNotOkAskedAtMostEvery500Ms) {
  Running();
  AddDevice(kWrapper);
  mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice));
  // A device of another class first causes a question to ours. Ours answers that it is fine, so
  // the binding stays.
  Present(kWrapper);
  EXPECT_EQ(hook.CurrentDevice(), kDevice);
  EXPECT_EQ(device.CountCalls("tcl", kDevice), 1);
  Advance(499);
  Present(kWrapper);
  EXPECT_EQ(device.CountCalls("tcl", kDevice), 1);
  device.Get(kDevice)->tcl = kD3dErrDeviceNotReset;
  // Completes 500 ms since the first question, so our device is asked again, and its changed
  // answer lets the wrapper take over.
  Advance(1);
  Present(kWrapper);
  EXPECT_EQ(hook.CurrentDevice(), kWrapper);
  EXPECT_EQ(sink.Count("je DEVICENOTRESET a"), 1);
}

TEST_F(PresentTest, AFaultWhileAskingOurDeviceCountsAsDeviceLost) {
  Running();
  AddDevice(kWrapper);
  mem.PokeValue<uint32_t>(gta::layout::kRwD3d9Device, static_cast<uint32_t>(kDevice));
  // Throws only for our device, as if the object were already gone. The hook must survive this and
  // treat it as a lost device.
  device.onTcl = [](uintptr_t d) {
    if (d == kDevice) throw std::runtime_error("gone");
  };
  Present(kWrapper);
  EXPECT_EQ(hook.CurrentDevice(), kWrapper);
  EXPECT_EQ(sink.Count("je DEVICELOST a"), 1);
}

TEST_F(PresentTest, AdoptingAnotherClassWithoutForceIsRefused) {
  Running();
  // The second argument is the force flag; without it the class check decides, even though the
  // caller asks directly.
  hook.AdoptDevice(kWrapper, false);
  EXPECT_EQ(hook.CurrentDevice(), kDevice);
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: AdoptDevice odmitnut - jina trida objektu (obal), ne nove zarizeni"));
}

// --- the release list ---

HResult ResetOk(void*, D3dPresentParameters*) { return kD3dOk; }
// Returns 1 so that the renderware path below can check that the real function's result is passed
// on.
int32_t RwReleaseOk(void*) { return 1; }

// Resources must be freed in one order however the release is started, so five entry points are
// compared with the same list.
TEST_F(PresentTest, EveryPathRunsTheSameReleaseOrder) {
  Running();
  AddDevice(kDevice2);
  // Needed by the renderware path only as a non-null mark; the real call goes to RwReleaseOk.
  hook.rwReleaseTrampoline = reinterpret_cast<void*>(1);
  // The sequence matters: reset and recover work on kDevice while it is still bound, and adopt
  // then moves the binding to kDevice2.
  const std::vector<std::pair<const char*, std::function<void()>>> paths = {
      {"release", [&] { hook.ReleaseDefaultPoolResources("test"); }},
      {"reset", [&] {
         D3dPresentParameters p = device.Get(kDevice)->params;
         hook.OnReset(kDevice, &p, &ResetOk, nullptr, true);
       }},
      {"recover", [&] { hook.RecoverDevice(kDevice, "test"); }},
      {"adopt", [&] { hook.AdoptDevice(kDevice2, false); }},
      {"renderware", [&] { EXPECT_EQ(hook.OnRwReleaseVideoMemory(&RwReleaseOk, nullptr), 1); }},
  };
  for (const auto& [name, run] : paths) {
    SCOPED_TRACE(name);
    RowTrace::trace.clear();
    run();
    // Some paths may also shut the overlay down, so that entry is removed before comparing.
    EXPECT_EQ(TraceWithout("overlay shutdown"), kReleaseOrder);
  }
}

TEST_F(PresentTest, RecoveryWithoutASwapChainReleasesNothing) {
  Running();
  // Recovery stops before the release list, so the overlay does not lose its resources when no
  // reset can follow.
  device.Get(kDevice)->swapChain = false;
  EXPECT_FALSE(hook.RecoverDevice(kDevice, "test"));
  EXPECT_TRUE(RowTrace::trace.empty());
  EXPECT_EQ(device.CountCalls("reset"), 0);
}

TEST_F(PresentTest, OverlayImagesComeBackAtTheFirstHealthyPresentAfterAReset) {
  Running();
  D3dPresentParameters p = device.Get(kDevice)->params;
  hook.OnReset(kDevice, &p, &ResetOk, nullptr, true);
  // Leaves only what the next presents add, without the release rows of the Reset.
  RowTrace::trace.clear();
  device.Get(kDevice)->tcl = kD3dErrDeviceLost;
  Present();
  EXPECT_TRUE(RowTrace::trace.empty());
  device.Get(kDevice)->tcl = kD3dOk;
  Present();
  // The images are loaded before prepare and the chain, so the first frame drawn after the Reset
  // already has them.
  EXPECT_EQ(RowTrace::trace.front(), "overlay images");
}

// --- Reset ---

struct ResetScript {
  // One answer per expected call, in order. A call beyond the list would read past its end.
  std::vector<HResult> results;
  std::vector<D3dPresentParameters> seen;
  static HResult Call(void* ctx, D3dPresentParameters* p) {
    auto* s = static_cast<ResetScript*>(ctx);
    // Stored as a copy, because the caller may change the parameters between two attempts.
    s->seen.push_back(*p);
    return s->results[s->seen.size() - 1];
  }
};

TEST_F(PresentTest, ARefusedCoercedResetIsRetriedWithTheGamesParameters) {
  Running();
  D3dPresentParameters p = device.Get(kDevice)->params;
  p.backBufferFormat = kFmtA2R10G10B10;
  ResetScript s{{kD3dErrInvalidCall, kD3dOk}};
  EXPECT_EQ(hook.OnReset(kDevice, &p, &ResetScript::Call, &s, true), kD3dOk);
  // The first attempt carries the coerced 8-bit format and is refused; the second carries the
  // game's 10-bit format, and its result is what OnReset returns.
  ASSERT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(s.seen[0].backBufferFormat, kFmtX8R8G8B8);
  EXPECT_EQ(s.seen[1].backBufferFormat, kFmtA2R10G10B10);
  EXPECT_EQ(sink.Count("D3DHook: 8-bit Reset refused"), 1);
}

TEST_F(PresentTest, WithCoercionOffATenBitResetKeepsItsFormat) {
  Running();
  FakeSettings::coerce = false;
  D3dPresentParameters p = device.Get(kDevice)->params;
  p.backBufferFormat = kFmtA2R10G10B10;
  ResetScript s{{kD3dOk}};
  EXPECT_EQ(hook.OnReset(kDevice, &p, &ResetScript::Call, &s, true), kD3dOk);
  // A single call shows there is no retry when the first attempt already used the game's own
  // format.
  ASSERT_EQ(s.seen.size(), 1u);
  EXPECT_EQ(s.seen[0].backBufferFormat, kFmtA2R10G10B10);
  EXPECT_EQ(sink.Count("coerced to X8R8G8B8"), 0);
}

TEST_F(PresentTest, ASuccessfulResetRecordsTheBackBufferAndAFailedOneIsLoggedOncePerSecond) {
  Running();
  D3dPresentParameters p = device.Get(kDevice)->params;
  p.backBufferWidth = 1600;
  p.backBufferHeight = 900;
  ResetScript ok{{kD3dOk}};
  hook.OnReset(kDevice, &p, &ResetScript::Call, &ok, true);
  uint32_t w = 0, h = 0;
  w = hook.BackBuffer().width.load();
  h = hook.BackBuffer().height.load();
  EXPECT_EQ(w, 1600u);
  EXPECT_EQ(h, 900u);
  // Three answers for three OnReset calls, so a refused Reset that was not coerced must not be
  // retried.
  ResetScript bad{{kD3dErrInvalidCall, kD3dErrInvalidCall, kD3dErrInvalidCall}};
  hook.OnReset(kDevice, &p, &ResetScript::Call, &bad, true);
  hook.OnReset(kDevice, &p, &ResetScript::Call, &bad, true);
  Advance(1000);
  hook.OnReset(kDevice, &p, &ResetScript::Call, &bad, true);
  // The first two failures fall within the same second and share one line; the one after 1000 ms
  // is logged again.
  EXPECT_EQ(sink.Count("D3DHook: device Reset FAILED hr=0x8876086C"), 2);
}

TEST_F(PresentTest, TheResetCallersAreNamedFromTheStackAtMostTwelve) {
  Running();
  // The first and third addresses belong to no known module. They are skipped and use up no index,
  // so d3d9.dll gets 0 and the other overlay 1.
  stack = {0x100, kD3d9Base + 0x10, 0x7FFF0000, kOtherOverlay + 0x42};
  for (int i = 0; i < 20; ++i) stack.push_back(kOurBase + 0x1000 + i);
  os.moduleNames[kD3d9Base + 0x10] = "d3d9.dll";
  os.moduleNames[kOtherOverlay + 0x42] = "other-overlay.dll";
  D3dPresentParameters p = device.Get(kDevice)->params;
  hook.OnReset(kDevice, &p, &ResetOk, nullptr, true);
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook:   Reset caller[0] d3d9.dll + 0x10"));
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook:   Reset caller[1] other-overlay.dll + 0x42"));
  // Of 22 frames that have a module, the two named above and ten of ours are written before the
  // limit stops the list.
  EXPECT_EQ(sink.Count("Reset caller["), 12);
}

TEST_F(PresentTest, ANonHardwareResetGoesStraightThrough) {
  AddDevice(kDevice2).creation.deviceType = kDevTypeRef;
  D3dPresentParameters p;
  p.backBufferFormat = kFmtA2R10G10B10;
  ResetScript s{{kD3dOk}};
  hook.OnReset(kDevice2, &p, &ResetScript::Call, &s, true);
  EXPECT_EQ(s.seen[0].backBufferFormat, kFmtA2R10G10B10);
  EXPECT_TRUE(RowTrace::trace.empty());
  // With the last argument false the real Reset is not called; the script has no second answer
  // left to give.
  EXPECT_EQ(hook.OnReset(kDevice2, &p, &ResetScript::Call, &s, false), kD3dErrInvalidCall);
}

TEST_F(PresentTest, TheBorderIsRestoredEverySixtiethPresentOnlyInTheForeground) {
  FakeSettings::borderless = true;
  const platform::WindowHandle w = os.windows.Add({"GTA", "game", 0x00CF0000u});
  Running();  // one present counted
  // Together with the one from Running this makes 59 presents, one short of the check.
  for (int i = 0; i < 58; ++i) Present(kDevice, w);
  EXPECT_EQ(os.windows.Get(w)->style, 0x00CF0000u);
  Present(kDevice, w);  // the 60th, not in the foreground
  EXPECT_EQ(os.windows.Get(w)->style, 0x00CF0000u);
  os.windows.foreground = w;
  // The counting goes on in the background as well, so the next check comes at present 120, now
  // with the window in front.
  for (int i = 0; i < 60; ++i) Present(kDevice, w);
  EXPECT_EQ(os.windows.Get(w)->style, 0x90000000u);
  EXPECT_EQ(hook.BorderlessWindow(), w);
  EXPECT_EQ(sink.Count("D3DHook: window style drifted back to bordered"), 1);
}

}  // namespace
}  // namespace qv::test
