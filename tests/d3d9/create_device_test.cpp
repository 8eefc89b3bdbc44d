// Device creation: the parameter rewrite and the CreateDevice detour's body.
#include <gtest/gtest.h>

#include "d3d_fixture.h"
#include "render/d3d9/create_params.h"

namespace qv::test {
namespace {

using namespace render;

// Checks how the game's device request is altered before Direct3D sees it and what follows from
// the answer. The first tests call RewriteCreateParameters directly; the later ones go through
// OnCreateDevice, with CreateScript as the call to Direct3D, then look at the recorded parameters,
// the fake window, the hooks and the log. The parameters are rewritten in place, so a test that
// needs the game's own values keeps a copy. Request sets a refresh rate just for full screen,
// since Direct3D 9 requires 0 in a window.
D3dPresentParameters Request(uint32_t format, int32_t windowed) {
  D3dPresentParameters p;
  p.backBufferWidth = 1024;
  p.backBufferHeight = 768;
  p.backBufferFormat = format;
  p.windowed = windowed;
  p.fullScreenRefreshRateInHz = windowed ? 0 : 75;
  p.presentationInterval = kPresentIntervalOne;
  p.deviceWindow = 0x10010;
  return p;
}

struct VsyncCase {
  const char* value;
  uint32_t deviceType;
  bool forced;
};

TEST(CreateRewrite, VsyncForcesImmediateOnlyForExactOffOrZeroOnHardware) {
  // The setting is compared exactly, case included: "OFF" and "Off" leave the interval alone. A
  // reference device is never forced, even with "off" or "0".
  const VsyncCase cases[] = {
      {"off", kDevTypeHal, true},  {"0", kDevTypeHal, true},   {"OFF", kDevTypeHal, false},
      {"auto", kDevTypeHal, false}, {"Off", kDevTypeHal, false}, {"off", kDevTypeRef, false},
      {"0", kDevTypeRef, false},   {"OFF", kDevTypeRef, false}, {"auto", kDevTypeRef, false},
  };
  for (const VsyncCase& c : cases) {
    D3dPresentParameters p = Request(kFmtX8R8G8B8, 1);
    const CreateRewrite r = RewriteCreateParameters({c.value, true, false}, c.deviceType, p, 1920, 1080);
    EXPECT_EQ(r.intervalForced, c.forced) << c.value << " type " << c.deviceType;
    EXPECT_EQ(p.presentationInterval, c.forced ? kPresentIntervalImmediate : kPresentIntervalOne) << c.value;
    // The result must hold the game's interval from before the overwrite, because the log line
    // reports what the game asked for.
    EXPECT_EQ(r.gameInterval, kPresentIntervalOne);
  }
}

struct FormatCase {
  uint32_t format;
  bool coerceSetting;
  uint32_t deviceType;
  uint32_t expected;
};

TEST(CreateRewrite, TenBitBackBufferBecomesEightBitOnAnyDeviceWhenCoercionIsOn) {
  // Unlike the v-sync change, this one applies to the reference device too. The last row shows
  // that a format which is already eight bits per channel passes through unchanged with coercion
  // on.
  const FormatCase cases[] = {
      {kFmtA2R10G10B10, true, kDevTypeHal, kFmtX8R8G8B8},
      {kFmtA2R10G10B10, true, kDevTypeRef, kFmtX8R8G8B8},
      {kFmtA2R10G10B10, false, kDevTypeHal, kFmtA2R10G10B10},
      {kFmtA8R8G8B8, true, kDevTypeHal, kFmtA8R8G8B8},
  };
  for (const FormatCase& c : cases) {
    D3dPresentParameters p = Request(c.format, 1);
    const CreateRewrite r = RewriteCreateParameters({"auto", c.coerceSetting, false}, c.deviceType, p, 1920, 1080);
    EXPECT_EQ(p.backBufferFormat, c.expected);
    // The flag means that the format really changed, not that the setting is on; OnCreateDevice
    // retries a refused request on the strength of it.
    EXPECT_EQ(r.coerced, c.expected != c.format);
  }
}

TEST(CreateRewrite, BorderlessTurnsOnlyAHardwareExclusiveRequestIntoAScreenSizedWindow) {
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 0);
  EXPECT_TRUE(RewriteCreateParameters({"auto", true, true}, kDevTypeHal, p, 2560, 1440).borderless);
  EXPECT_EQ(p.windowed, 1);
  // Request asked for 75 Hz. It has to become 0 along with windowed = 1, since Direct3D 9 rejects
  // a refresh rate for a windowed device.
  EXPECT_EQ(p.fullScreenRefreshRateInHz, 0u);
  EXPECT_EQ(p.backBufferWidth, 2560u);
  EXPECT_EQ(p.backBufferHeight, 1440u);

  D3dPresentParameters ref = Request(kFmtX8R8G8B8, 0);
  EXPECT_FALSE(RewriteCreateParameters({"auto", true, true}, kDevTypeRef, ref, 2560, 1440).borderless);
  EXPECT_EQ(ref.windowed, 0);
  D3dPresentParameters windowed = Request(kFmtX8R8G8B8, 1);
  EXPECT_FALSE(RewriteCreateParameters({"auto", true, true}, kDevTypeHal, windowed, 2560, 1440).borderless);
  // A request that was windowed from the start keeps its own size; 2560 here would mean the game's
  // window had been taken over.
  EXPECT_EQ(windowed.backBufferWidth, 1024u);
  D3dPresentParameters off = Request(kFmtX8R8G8B8, 0);
  EXPECT_FALSE(RewriteCreateParameters({"auto", true, false}, kDevTypeHal, off, 2560, 1440).borderless);
}

// The trampoline of CreateDevice as a script: each call's parameters are kept
// and answered from `results` in turn.
struct CreateScript {
  // Needs one entry for each expected call, as the index is the number of calls seen so far less
  // one.
  std::vector<HResult> results;
  std::vector<D3dPresentParameters> seen;
  uintptr_t device = kDevice;
  // Static, with its state passed through ctx, so that it can be handed over as a plain function
  // pointer.
  static HResult Call(void* ctx, D3dPresentParameters* p, uintptr_t* out) {
    auto* s = static_cast<CreateScript*>(ctx);
    // Keeps a copy, because the caller may change the same struct before it tries again.
    s->seen.push_back(*p);
    const HResult hr = s->results[s->seen.size() - 1];
    // An HRESULT of zero or more is success, and the device is handed out only then.
    if (hr >= 0) *out = s->device;
    return hr;
  }
};

class CreateDeviceTest : public D3dTest {
 protected:
  void SetUp() override {
    D3dTest::SetUp();
    // Any non-null value will do: OnCreateDevice refuses to go on without a trampoline, but the
    // call itself goes to CreateScript::Call.
    hook.createDeviceTrampoline = reinterpret_cast<void*>(0x1);
    game = os.windows.Add({"GTA", "Grand theft auto San Andreas", 0x00CF0000u, 0, 100, 100, 1024, 768, {0, 0, 1000, 740}});
  }
  HResult Create(D3dPresentParameters& p, CreateScript& s, uint32_t type = kDevTypeHal) {
    return hook.OnCreateDevice(type, game, &p, &CreateScript::Call, &s);
  }
  platform::WindowHandle game = 0;
};

TEST_F(CreateDeviceTest, ARefusedCoercedRequestIsRetriedWithTheGamesOwnParametersBorderlessUndone) {
  FakeSettings::borderless = true;
  D3dPresentParameters p = Request(kFmtA2R10G10B10, 0);
  const D3dPresentParameters original = p;
  CreateScript s{{kD3dErrInvalidCall, kD3dOk}};
  EXPECT_EQ(Create(p, s), kD3dOk);
  ASSERT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(s.seen[0].backBufferFormat, kFmtX8R8G8B8);
  EXPECT_EQ(s.seen[0].windowed, 1);
  // Compares the whole struct, so the retry must bring back the 10-bit format, full screen, the 75
  // Hz rate and the game's size together, not just the format that was refused.
  EXPECT_EQ(0, std::memcmp(&s.seen[1], &original, sizeof original));
  EXPECT_TRUE(sink.Has(core::kLogWrn, "D3DHook: 8-bit backbuffer refused - reverted to the game's 10-bit request "
                                      "(alt-tab black screen may return)"));
  EXPECT_EQ(os.windows.Get(game)->style, 0x00CF0000u);  // never made borderless
}

TEST_F(CreateDeviceTest, ARefusedRequestThatWasNotCoercedFailsAsItIs) {
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 1);
  CreateScript s{{kD3dErrInvalidCall}};
  EXPECT_EQ(Create(p, s), kD3dErrInvalidCall);
  // With nothing coerced there is no different request to fall back on, so the error goes to the
  // game after a single call.
  EXPECT_EQ(s.seen.size(), 1u);
  EXPECT_FALSE(hook.Installed());
}

TEST_F(CreateDeviceTest, ABorderlessDeviceGetsAPopupWindowOfTheScreenSize) {
  FakeSettings::borderless = true;
  // A screen size unlike the 1024x768 request shows that the window takes its size from the
  // screen.
  os.windows.screenWidth = 2560;
  os.windows.screenHeight = 1440;
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 0);
  p.deviceWindow = 0;  // the focus window takes it
  CreateScript s{{kD3dOk}};
  EXPECT_EQ(Create(p, s), kD3dOk);
  const FakeWindows::Window& w = *os.windows.Get(game);
  EXPECT_EQ(w.style, 0x90000000u);
  EXPECT_EQ(w.exStyle, 0x40000u);
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.width, 2560);
  EXPECT_EQ(w.height, 1440);
  EXPECT_EQ(hook.BorderlessWindow(), game);
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: exclusive fullscreen -> borderless window 2560x1440 (borderless_fullscreen=1)"));
}

TEST_F(CreateDeviceTest, TheVsyncLineIsWrittenOncePerProcessWithTheGamesInterval) {
  FakeSettings::vsync = "off";
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 1);
  CreateScript s{{kD3dOk, kD3dOk}};
  Create(p, s);
  D3dPresentParameters again = Request(kFmtX8R8G8B8, 1);
  // The same script serves both calls, so seen[1] below holds the second device's parameters.
  Create(again, s);
  EXPECT_EQ(sink.Count("D3DHook: v-sync"), 1);
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: v-sync - the game asked for PresentationInterval 0x00000001 (on, "
                                      "capped to the refresh rate) - forced to IMMEDIATE by vsync=off"));
  // Only the log line is limited to once; the interval is still forced for the second device.
  EXPECT_EQ(s.seen[1].presentationInterval, kPresentIntervalImmediate);
}

TEST_F(CreateDeviceTest, CoercionIsLoggedWithTheGamesRequestAfterSuccess) {
  D3dPresentParameters p = Request(kFmtA2R10G10B10, 1);
  CreateScript s{{kD3dOk}};
  Create(p, s);
  EXPECT_TRUE(sink.Has(core::kLogInf,
                       "D3DHook: coerced 10-bit backbuffer -> X8R8G8B8 (1024x768 windowed=1) - alt-tab black screen fix"));
}

TEST_F(CreateDeviceTest, HooksComeFromTheGamesDeviceOnlyWhenItsPresentLiesInTheLoadedD3d9) {
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 1);
  CreateScript s{{kD3dOk}};
  Create(p, s);
  EXPECT_TRUE(hook.Installed());
  EXPECT_TRUE(kit.Hooked(kPresent));
  EXPECT_TRUE(kit.Hooked(kReset));
  EXPECT_TRUE(sink.Has(core::kLogInf, "D3DHook: hooks installed from the game's own device (no dummy needed)"));
}

TEST_F(CreateDeviceTest, AWrapperDeviceGetsNoHooks) {
  FakeD3dDevice::Device& w = AddDevice(kWrapper);
  // Moves Present out of the d3d9 module and into another one, which marks the device as a
  // wrapper.
  w.entries[kSlotPresent] = kOtherOverlay + 0x500;
  os.moduleNames[kOtherOverlay + 0x500] = "other-overlay.dll";
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 1);
  CreateScript s{{kD3dOk}};
  // Set before Create, because the script hands this address out as the new device.
  s.device = kWrapper;
  Create(p, s);
  EXPECT_FALSE(hook.Installed());
  // Not even an unused hook may be made for a wrapper's functions.
  EXPECT_TRUE(kit.created.empty());
  EXPECT_EQ(sink.Count("je OBAL (vtable"), 1);
  EXPECT_EQ(sink.Count("Present v other-overlay.dll)"), 1);
}

TEST_F(CreateDeviceTest, NonHardwareDevicesAreNotHookedAndNoTrampolineIsAnInvalidCall) {
  D3dPresentParameters p = Request(kFmtX8R8G8B8, 1);
  CreateScript s{{kD3dOk}};
  Create(p, s, kDevTypeRef);
  EXPECT_FALSE(hook.Installed());
  hook.createDeviceTrampoline = nullptr;
  // The script has no second result, so the refusal must come before the call is made.
  EXPECT_EQ(Create(p, s), kD3dErrInvalidCall);
}

TEST_F(CreateDeviceTest, Direct3DCreate9IsArmedOnceAndItsFirstObjectArmsCreateDevice) {
  EXPECT_TRUE(hook.HookDirect3DCreate9());
  EXPECT_TRUE(hook.HookDirect3DCreate9());
  // The second call returns true without trying again, so the attempt count stays at 1.
  EXPECT_EQ(hook.Direct3DCreate9Attempts(), 1u);
  EXPECT_TRUE(kit.Hooked(kCreate9));
  const uintptr_t d3d = 0x02000800, createDevice = kD3d9Base + 0x4000;
  // CreateDevice is reached through the object's own function table, so it can be hooked only once
  // Direct3DCreate9 has returned an object.
  device.Add(d3d).entries[kSlotCreateDevice] = createDevice;
  hook.OnDirect3DCreated(d3d);
  EXPECT_TRUE(kit.Hooked(createDevice));
}

TEST_F(CreateDeviceTest, Direct3DCreate9CountsAttemptsWhileD3d9IsMissing) {
  os.modules.clear();
  EXPECT_FALSE(hook.HookDirect3DCreate9());
  EXPECT_FALSE(hook.HookDirect3DCreate9());
  // A failure is counted but does not stop later tries, so the hook can still be set when d3d9 is
  // loaded afterwards.
  EXPECT_EQ(hook.Direct3DCreate9Attempts(), 2u);
  EXPECT_FALSE(hook.Direct3DCreate9Armed());
}

}  // namespace
}  // namespace qv::test
