// Present, the draw chain, the release list, Reset, recovery and adoption.
#include <cstdio>
#include <iterator>

#include "core/watchdog/watchdog_present_feed.h"
#include "game/game_layout.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "render/d3d9/d3d_hook.h"

namespace qv::render {
namespace {

// Runs around the game's Present and Reset. Each Present of a HAL device settles which device to
// follow, tests its health, starts the overlay once the row table is published, draws in its own
// BeginScene/EndScene pair and then calls the original. AfterPresent counts losses from the result
// and may try a Reset. Both that Reset and the game's own run the release list first, because
// Direct3D 9 refuses a Reset while DEFAULT-pool resources exist. Teardown changes overlayReady_
// and imagesPending_, and a later healthy Present rebuilds from them.
constexpr uint32_t kAdoptCheckMs = 500;
constexpr uint32_t kLostPresentsBeforeRecovery = 60;
constexpr uint32_t kRecoveryGapMs = 2000;
constexpr double kSlowSegmentMs = 8.0;
constexpr uint32_t kBorderCheckEvery = 60;
constexpr uint32_t kBorderStyleMask = 0x80C40000u;  // WS_POPUP | WS_CAPTION | WS_THICKFRAME
constexpr uint32_t kWsPopup = 0x80000000u;
constexpr int kCallerWords = 256;  // 1024 bytes of stack
constexpr int kCallerLines = 12;

bool IsLossCode(HResult hr) {
  return hr == kD3dErrDeviceLost || hr == kD3dErrDeviceRemoved || hr == kD3dErrDeviceHung;
}

}  // namespace

// Accepts hardware devices only, so a NULLREF device or a null pointer takes the plain forwarding
// path in OnPresent and OnReset. cp may be null; the local then serves as scratch space.
bool D3DHook::IsHal(uintptr_t device, D3dCreationParameters* cp) {
  D3dCreationParameters local;
  D3dCreationParameters& p = cp != nullptr ? *cp : local;
  return device != 0 && deps_.device->CreationParameters(device, &p) && p.deviceType == kDevTypeHal;
}

// Compares the first 32-bit word of both objects, which for a COM object is its vtable pointer. A
// wrapper has another table than the device it wraps, so it is told apart here. An unreadable
// object or a zero word counts as different.
bool D3DHook::SameVtable(uintptr_t a, uintptr_t b) {
  uint32_t va = 0, vb = 0;
  platform::GameMemory& mem = platform::Mem();
  return mem.ReadValue(static_cast<uint32_t>(a), va) && mem.ReadValue(static_cast<uint32_t>(b), vb) && va != 0 &&
         va == vb;
}

// The device asked here may already have been freed, so the call is guarded. got reaches hr only
// when the call returned normally; a fault therefore reads as DEVICELOST.
HResult D3DHook::GuardedTcl(uintptr_t device) {
  HResult hr = kD3dErrDeviceLost;
  HResult got = kD3dErrDeviceLost;
  if (platform::RunGuarded([&] { got = deps_.device->TestCooperativeLevel(device); })) hr = got;
  return hr;
}

void D3DHook::RunReleaseList() {
  const PresentRows* rows = Rows();
  if (rows == nullptr) return;  // nothing of ours is on the device yet
  for (const ReleaseRow& row : rows->release) row.run();
}

void D3DHook::ReleaseDefaultPoolResources(const char* reason) {
  RunReleaseList();
  if (overlayReady_) imagesPending_ = true;
  if (releaseLog_.ShouldLog(Now())) {
    Log(core::kLogWrn,
        "D3DHook: zarizeni ztracene (%.80s) - nase DEFAULT-pool zdroje uvolneny ted, aby Reset (at ho vola kdokoli a "
        "kudykoli) neselhal na INVALIDCALL",
        reason);
  }
}

// Null and the current device are no-ops, and the first device is taken without a test. A later
// one must share the current vtable unless force is set, which OnPresent does once the followed
// device no longer answers OK.
void D3DHook::AdoptDevice(uintptr_t device, bool force) {
  const uintptr_t current = currentDevice_.load();
  if (device == 0 || device == current) return;
  if (current != 0 && !force && !SameVtable(device, current)) {
    Log(core::kLogInf, "D3DHook: AdoptDevice odmitnut - jina trida objektu (obal), ne nove zarizeni");
    return;
  }
  if (current != 0) {
    Log(core::kLogWrn,
        "D3DHook: hra presla na JINE zarizeni (%p -> %p) - prevazuji se na nej; overlay, PostFX a nahledy se postavi "
        "znovu",
        reinterpret_cast<void*>(current), reinterpret_cast<void*>(device));
    // What belongs to the old device goes before currentDevice_ changes. Clearing overlayReady_
    // makes OnPresent initialise the overlay again on a healthy device, and imagesPending_ then
    // has its images loaded.
    RunReleaseList();
    if (const PresentRows* rows = Rows()) rows->overlay.shutdown();
    overlayReady_ = false;
    imagesPending_ = true;
  }
  currentDevice_.store(device);
}

bool D3DHook::RecoverDevice(uintptr_t device, const char* reason) {
  D3dPresentParameters pp;
  // Read before the release list runs: without these parameters no Reset is possible, and giving
  // up here leaves the resources in place.
  if (!deps_.device->SwapChainParameters(device, &pp)) {
    Log(core::kLogWrn,
        "D3DHook: recovery aborted - swap chain unavailable (nic jsme nezahodili, prostredky zustavaji)");
    return false;
  }
  RunReleaseList();
  // A fullscreen chain becomes a screen-sized windowed one. The refresh rate must then be 0, as
  // Direct3D 9 rejects other values for a windowed swap chain.
  if (deps_.settings.borderless() && pp.windowed == 0) {
    platform::Os().Windows().ScreenSize(&pp.backBufferWidth, &pp.backBufferHeight);
    pp.windowed = 1;
    pp.fullScreenRefreshRateInHz = 0;
  }
  const HResult hr = deps_.device->Reset(device, &pp);
  const bool ok = hr >= 0;
  Log(ok ? core::kLogInf : core::kLogWrn, "D3DHook: device Reset for recovery (%s) -> 0x%08lX (%s)", reason,
      static_cast<unsigned long>(static_cast<uint32_t>(hr)), ok ? "recovered" : "still lost");
  return ok;
}

void D3DHook::FirstPresent(uintptr_t device) {
  firstPresentDone_ = true;
  D3dCreationParameters cp;
  deps_.device->CreationParameters(device, &cp);
  D3dPresentParameters pp;
  bool fullscreen = false;
  if (deps_.device->SwapChainParameters(device, &pp)) {
    Log(core::kLogInf, "D3DHook: first Present - game device %ux%u windowed=%d fmt=%d hwnd=%p focus=%p",
        pp.backBufferWidth, pp.backBufferHeight, pp.windowed, static_cast<int>(pp.backBufferFormat),
        reinterpret_cast<void*>(pp.deviceWindow), reinterpret_cast<void*>(cp.focusWindow));
    backBuffer_.width.store(pp.backBufferWidth);
    backBuffer_.height.store(pp.backBufferHeight);
    backBuffer_.windowed.store(pp.windowed != 0);
    backBuffer_.format.store(pp.backBufferFormat);
    fullscreen = pp.windowed == 0;
  } else {
    Log(core::kLogInf, "D3DHook: first Present - swap chain unavailable, focus=%p",
        reinterpret_cast<void*>(cp.focusWindow));
  }
  D3dDisplayMode mode;
  const bool haveMode = deps_.device->DisplayMode(device, &mode);
  uint32_t caps2 = 0;
  // The caps bit says what the driver can do, but Direct3D 9 applies a gamma ramp in fullscreen
  // only. A windowed device with the bit is logged as supported and IGNORED.
  const bool gamma = deps_.device->Caps2(device, &caps2) && (caps2 & kCaps2FullscreenGamma) != 0;
  const int fmt = haveMode ? static_cast<int>(mode.format) : -1;
  const bool tenBitDesktop = haveMode && mode.format == kFmtA2R10G10B10;
  Log(core::kLogInf, "D3DHook: display mode fmt=%d (%s) %ux%u@%u - fullscreen gamma %s, gamma ramp %s", fmt,
      tenBitDesktop ? "10-bit desktop, HDR very likely ON" : "8-bit desktop", mode.width, mode.height,
      mode.refreshRate, gamma ? "supported" : "NOT supported", gamma && fullscreen ? "active" : "IGNORED by D3D9");
  if (tenBitDesktop) {
    Log(core::kLogWrn,
        "D3DHook: desktop is in 10-bit mode - if colours look washed out or grey, turn Windows HDR off for this "
        "display (SDR games are tone-mapped through it)");
  }
  if (backBuffer_.format.load() == kFmtA2R10G10B10) {
    Log(core::kLogWrn, "D3DHook: 10-bit backbuffer (D3DFMT_A2R10G10B10) detected!");
    Log(core::kLogWrn, "  This is the known cause of 'black screen after alt-tab' in fullscreen.");
    Log(core::kLogWrn, "  Fix: disable Windows HDR (Win+Alt+B) or set the GPU output colour depth to 8 bpc,");
    Log(core::kLogWrn, "  or run the game borderless/windowed, or pick a resolution that is NOT the desktop's.");
  }
}

void D3DHook::LogDrawFault() {
  uint64_t k = 0;
  if (drawFaults_.ShouldLog(&k)) {
    Log(core::kLogWrn, "D3DHook: SEH-caught fault in overlay/PostFX draw (#%u) - frame's overlay skipped",
        static_cast<unsigned>(k));
  }
}

// Draws the rows in two timed parts split at kChainFirstSegment, so a slow frame can be put down
// to PostFX or overlay. It expects an open scene and closes it. A fault in a row leaves before the
// feed is updated, so that frame adds no sample.
void D3DHook::DrawChain(uintptr_t device, const PresentRows& rows) {
  platform::OsEnv& os = platform::Os();
  if (perfFrequency_ == 0) perfFrequency_ = os.PerfFrequency();
  const int64_t t0 = os.PerfCounter();
  for (int i = 0; i < kChainFirstSegment; ++i) rows.chain[i].run(device);
  const int64_t t1 = os.PerfCounter();
  for (int i = kChainFirstSegment; i < kChainRows; ++i) rows.chain[i].run(device);
  const int64_t t2 = os.PerfCounter();
  // The 1.0 avoids dividing by zero when no frequency is known. At 10,000,000 ticks a second,
  // 90,000 ticks give 90,000 * 1000 / 10,000,000 = 9.0 ms, over the 8 ms limit.
  const double freq = perfFrequency_ > 0 ? static_cast<double>(perfFrequency_) : 1.0;
  const double first = static_cast<double>(t1 - t0) * 1000.0 / freq;
  const double second = static_cast<double>(t2 - t1) * 1000.0 / freq;
  core::PresentFeed& feed = core::GetPresentFeed();
  feed.ourPresentTicks.fetch_add(static_cast<uint64_t>(t2 - t0), std::memory_order_relaxed);
  feed.ourPresentSamples.fetch_add(1, std::memory_order_relaxed);
  if ((first > kSlowSegmentMs || second > kSlowSegmentMs) && perfLog_.ShouldLog(Now())) {
    Log(core::kLogWrn, "PERF: slow Present - PostFX %.1f ms, overlay %.1f ms", first, second);
  }
  deps_.device->EndScene(device);
}

// Requires a successful BeginScene. DrawChain closes the scene itself on the normal path; after a
// fault it is closed here, since an open scene would make the next BeginScene fail.
void D3DHook::DrawChainGuarded(uintptr_t device, const PresentRows& rows) {
  if (platform::RunGuarded([&] { DrawChain(device, rows); })) return;
  LogDrawFault();
  deps_.device->EndScene(device);  // the scene is always closed
}

void D3DHook::BorderCheck(uintptr_t destWindowOverride) {
  // The cheap count first: the setting is a locked settings read.
  if (core::GetPresentFeed().presentCount.load(std::memory_order_relaxed) % kBorderCheckEvery != 0) return;
  if (!deps_.settings.borderless()) return;
  const uintptr_t window = destWindowOverride != 0 ? destWindowOverride : borderlessWindow_;
  platform::WindowSystem& win = platform::Os().Windows();
  if (window == 0 || win.Foreground() != window) return;
  // Popup set with caption and thick frame clear needs no work: 0x94000000 masks to 0x80000000 and
  // returns, while 0x94C80000 masks to 0x80C00000 and goes on to the restore.
  if ((win.Style(window, platform::kGwlStyle) & kBorderStyleMask) == kWsPopup) return;
  borderlessWindow_ = window;
  win.SetStyle(window, platform::kGwlStyle, kBorderlessStyle);
  win.SetStyle(window, platform::kGwlExStyle, kBorderlessExStyle);
  win.SetPosition(window, 0, 0, 0, 0,
                  platform::kSwpNoSize | platform::kSwpNoMove | platform::kSwpNoZOrder | platform::kSwpNoActivate |
                      platform::kSwpFrameChanged | platform::kSwpNoOwnerZOrder);
  Log(core::kLogInf, "D3DHook: window style drifted back to bordered - restored borderless (z-order and focus left alone)");
}

// Success clears the loss count, a loss code raises it, and another failure leaves it as it was. A
// recovery try needs 60 counted losses, the time gap and the setting.
void D3DHook::AfterPresent(uintptr_t device, HResult hr) {
  const uint32_t now = Now();
  if (hr < 0) {
    if (presentFailLog_.ShouldLog(now)) {
      Log(core::kLogWrn, "D3DHook: Present FAILED hr=0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    }
  } else {
    lostPresents_ = 0;
  }
  if (!IsLossCode(hr)) return;
  ++lostPresents_;
  if (lostPresents_ < kLostPresentsBeforeRecovery) return;
  // Unsigned subtraction survives the tick counter wrapping: from 0xFFFFFF00 to 0x00000700 is
  // 0x800 = 2048 ms, past the 2000 ms gap. recoveredOnce_ lets the first try through whatever the
  // clock says.
  if (recoveredOnce_ && now - lastRecoveryTick_ < kRecoveryGapMs) return;
  if (!deps_.settings.recovery()) return;
  lastRecoveryTick_ = now;
  recoveredOnce_ = true;
  const HResult tcl = deps_.device->TestCooperativeLevel(device);
  Log(core::kLogWrn, "D3DHook: device lost for %u frames (Present hr=0x%08lX, TCL=0x%08lX) - attempting recovery",
      lostPresents_, static_cast<unsigned long>(static_cast<uint32_t>(hr)),
      static_cast<unsigned long>(static_cast<uint32_t>(tcl)));
  // A device answering DEVICELOST cannot be reset yet; DEVICENOTRESET is the state in which Reset
  // may succeed. After a failed try the count stays at or above the threshold, so the next lost
  // Present past the gap tries again.
  if (tcl == kD3dErrDeviceLost) {
    Log(core::kLogInf, "D3DHook: device not resettable yet - waiting");
  } else if (RecoverDevice(device, "present failing")) {
    lostPresents_ = 0;
  }
}

// Body of the Present detour; call(ctx) forwards to the original. A device that is not HAL is only
// counted and forwarded. Drawing comes before the original, because that call shows the frame.
HResult D3DHook::OnPresent(uintptr_t device, uintptr_t destWindowOverride, PresentCall call, void* ctx) {
  const bool hal = IsHal(device);
  core::PresentFeed& feed = core::GetPresentFeed();
  platform::OsEnv& os = platform::Os();
  if (hal) {
    const uint32_t now = Now();
    // 1. Binding to the device that really presents.
    const uintptr_t current = currentDevice_.load();
    if (current == 0 || current == device) {
      AdoptDevice(device, false);
    } else {
      // Another device is presenting, so the game's own device pointer is consulted. A match
      // allows the switch, and so does a pointer that is unreadable or zero; AdoptDevice can still
      // refuse a different vtable.
      uint32_t game = 0;
      if (!platform::Mem().ReadValue(gta::layout::kRwD3d9Device, game) || game == 0 || game == device) {
        AdoptDevice(device, false);
      }
      // Still not adopted: the followed device is asked for its state, at most every 500 ms.
      // adoptChecked_ lets the first check run whatever the tick value.
      if (currentDevice_.load() != device && (!adoptChecked_ || now - lastAdoptCheck_ >= kAdoptCheckMs)) {
        adoptChecked_ = true;
        lastAdoptCheck_ = now;
        const uintptr_t ours = currentDevice_.load();
        const HResult tcl = GuardedTcl(ours);
        // A followed device that answers OK keeps its place. Any other answer, a fault included,
        // is taken to mean it no longer draws, and force skips the vtable test.
        if (tcl != kD3dOk) {
          const char* state = tcl == kD3dErrDeviceNotReset ? "DEVICENOTRESET"
                              : tcl == kD3dErrDeviceLost   ? "DEVICELOST"
                                                           : "mimo";
          Log(core::kLogWrn, "D3DHook: nase zarizeni %p je %s a %p prezentuje misto nej - prebiram to, ktere opravdu kresli",
              reinterpret_cast<void*>(ours), state, reinterpret_cast<void*>(device));
          AdoptDevice(device, true);
        }
      }
    }
    // 2.
    if (deps_.idleGuardCheck != nullptr) deps_.idleGuardCheck();
    // 3.
    if (!firstPresentDone_) FirstPresent(device);
    // 4. Health.
    const HResult tcl = deps_.device->TestCooperativeLevel(device);
    const bool healthy = tcl == kD3dOk;
    lostFrames_ = healthy ? 0 : lostFrames_ + 1;
    if (tcl != lastCooperativeLevel_ || (!healthy && now - lastCooperativeLog_ >= 1000)) {
      Log(core::kLogInf, "D3DHook: TestCooperativeLevel=0x%08lX (%s) lostFrames=%u",
          static_cast<unsigned long>(static_cast<uint32_t>(tcl)), CooperativeLevelName(tcl), lostFrames_);
      lastCooperativeLevel_ = tcl;
      lastCooperativeLog_ = now;
    }
    // 5.-7. Before the rows are published the game's Present runs alone;
    // after, the overlay is started on this device and asked each Present
    // whether it is up, and only then does the chain draw.
    const PresentRows* rows = Rows();
    // init returns nothing that is used here, so initialised() decides, and the step repeats at
    // each healthy Present until it says yes.
    if (rows != nullptr && !overlayReady_ && healthy) {
      rows->overlay.init(device);
      overlayReady_ = rows->overlay.initialised();
    }
    if (imagesPending_ && overlayReady_ && healthy) {
      // Cleared before loading, so a request raised during the load is not wiped out.
      imagesPending_ = false;
      if (rows->overlay.initialised()) rows->overlay.loadImages();
    }
    if (overlayReady_ && healthy) {
      // prepareFrame runs before the scene opens. When BeginScene fails, as it does inside a scene
      // already open, the chain is skipped and no EndScene is owed.
      rows->prepareFrame.run(device);
      if (deps_.device->BeginScene(device) >= 0) DrawChainGuarded(device, *rows);
    }
  }
  // 8. Every device is counted.
  feed.presentCount.fetch_add(1, std::memory_order_relaxed);
  feed.lastPresentTick.store(Now(), std::memory_order_relaxed);
  if (hal) BorderCheck(destWindowOverride);
  // 10.
  HResult hr = kD3dErrInvalidCall;
  if (presentTrampoline != nullptr) {
    if (hal) {
      const int64_t t0 = os.PerfCounter();
      hr = call(ctx);
      feed.inPresentTicks.fetch_add(static_cast<uint64_t>(os.PerfCounter() - t0), std::memory_order_relaxed);
      feed.inPresentSamples.fetch_add(1, std::memory_order_relaxed);
    } else {
      hr = call(ctx);
    }
  }
  if (hal) AfterPresent(device, hr);
  return hr;
}

// Names likely callers without walking frames: a stack word that falls inside a loaded module is
// logged as module plus offset. Stale return addresses and function pointers on the stack can show
// up too, so the lines are hints, not an exact call chain.
void D3DHook::LogResetCallers() {
  if (deps_.stackWords == nullptr) return;
  uintptr_t words[kCallerWords];
  const int n = deps_.stackWords(words, kCallerWords);
  platform::OsEnv& os = platform::Os();
  int lines = 0;
  for (int i = 0; i < n && lines < kCallerLines; ++i) {
    const uintptr_t v = words[i];
    if (v < 0x401000 || v >= 0x7FFF0000) continue;
    const uintptr_t base = os.ModuleBaseAt(v);
    if (base == 0) continue;
    const std::string name = os.ModuleNameAt(v);
    Log(core::kLogInf, "D3DHook:   Reset caller[%d] %s + 0x%zX", lines, name.c_str(), static_cast<size_t>(v - base));
    ++lines;
  }
}

// Body of both Reset detours. For a HAL device it may rewrite the request in place, frees our
// resources before the original runs and records the resulting size. A null or non-HAL device is
// forwarded untouched.
HResult D3DHook::OnReset(uintptr_t device, D3dPresentParameters* params, ResetCall call, void* ctx,
                         bool haveTrampoline) {
  if (device == 0 || !IsHal(device)) return haveTrampoline ? call(ctx, params) : kD3dErrInvalidCall;
  const uint32_t now = Now();
  if (resetRequestLog_.ShouldLog(now)) {
    Log(core::kLogInf, "D3DHook: device Reset requested (%ux%u, windowed=%d)", params ? params->backBufferWidth : 0,
        params ? params->backBufferHeight : 0, params ? params->windowed : -1);
    LogResetCallers();
  }
  D3dPresentParameters kept{};
  if (params != nullptr) kept = *params;
  bool coerced = false;
  if (params != nullptr && params->backBufferFormat == kFmtA2R10G10B10 && deps_.settings.coerce10bit()) {
    params->backBufferFormat = kFmtX8R8G8B8;
    coerced = true;
    Log(core::kLogInf, "D3DHook: Reset requested a 10-bit backbuffer - coerced to X8R8G8B8");
  }
  if (params != nullptr && deps_.settings.borderless() && params->windowed == 0) {
    platform::WindowSystem& win = platform::Os().Windows();
    params->windowed = 1;
    params->fullScreenRefreshRateInHz = 0;
    win.ScreenSize(&params->backBufferWidth, &params->backBufferHeight);
    const uintptr_t window = params->deviceWindow != 0 ? params->deviceWindow : win.Active();
    if (window != 0) MakeBorderless(window, params->backBufferWidth, params->backBufferHeight);
    Log(core::kLogInf, "D3DHook: Reset back to fullscreen - forced borderless again");
  }
  RunReleaseList();
  HResult hr = haveTrampoline ? call(ctx, params) : kD3dErrInvalidCall;
  // Only a coerced request gets a second try, with the game's full original values, since the
  // first call can have written to params. For example A2R10G10B10 is asked, X8R8G8B8 refused,
  // A2R10G10B10 sent; hr then carries the second result.
  if (hr < 0 && coerced && haveTrampoline) {
    *params = kept;
    hr = call(ctx, params);
    Log(core::kLogWrn, "D3DHook: 8-bit Reset refused - reverted to the game's 10-bit request");
  }
  if (hr >= 0) {
    // A windowed request may give 0 for width or height, meaning the window's own size; such
    // values are not recorded.
    if (params != nullptr && params->backBufferWidth != 0 && params->backBufferHeight != 0) {
      backBuffer_.width.store(params->backBufferWidth);
      backBuffer_.height.store(params->backBufferHeight);
      backBuffer_.windowed.store(params->windowed != 0);
    }
    if (overlayReady_) imagesPending_ = true;
  } else if (resetFailLog_.ShouldLog(now)) {
    Log(core::kLogWrn, "D3DHook: device Reset FAILED hr=0x%08lX", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  }
  return hr;
}

// Draws with the fixed-function pipeline and puts back the device state it changed. A pulse of 0
// or less, an unreadable viewport or a refusal by IndicatorDiscs returns before any state is
// touched.
void D3DHook::DrawRecIndicator(uintptr_t device, bool recording) {
  const float pulse = StepRecIndicator(indicator_, recording, Now());
  if (pulse <= 0.f) return;
  uint32_t vw = 0, vh = 0;
  IndicatorDisc discs[kIndicatorDiscs];
  if (!deps_.device->Viewport(device, &vw, &vh) || !IndicatorDiscs(pulse, vw, vh, discs)) return;

  D3dDevice& d = *deps_.device;
  // A state set further down must be listed here too, or the game's value is lost. Both lists hold
  // the same 12 render states, and the two stage lists the same 6 pairs.
  static constexpr uint32_t kStates[] = {kRsZEnable,    kRsZWriteEnable,   kRsCullMode,        kRsLighting,
                                         kRsAlphaBlendEnable, kRsSrcBlend, kRsDestBlend,       kRsAlphaTestEnable,
                                         kRsFogEnable,  kRsScissorTestEnable, kRsStencilEnable, kRsColorWriteEnable};
  // Stage 0 draws the vertex colour; stage 1 is switched off so whatever the
  // game left there does not blend in.
  static constexpr uint32_t kStage[][2] = {{0, kTssColorOp}, {0, kTssColorArg1}, {0, kTssAlphaOp},
                                           {0, kTssAlphaArg1}, {1, kTssColorOp}, {1, kTssAlphaOp}};
  uint32_t saved[std::size(kStates)];
  uint32_t savedStage[std::size(kStage)];
  for (size_t i = 0; i < std::size(kStates); ++i) saved[i] = d.RenderState(device, kStates[i]);
  for (size_t i = 0; i < std::size(kStage); ++i) savedStage[i] = d.StageState(device, kStage[i][0], kStage[i][1]);
  const uint32_t savedFvf = d.Fvf(device);
  // SaveBound takes references that RestoreBound gives back, so no return may come between the
  // two.
  const BoundObjects bound = d.SaveBound(device);

  // A bound shader would override the fixed-function states set next, so shaders are unbound
  // first.
  d.ClearBound(device);
  const uint32_t stages[][3] = {{0, kTssColorOp, kTopSelectArg1}, {0, kTssColorArg1, kTaDiffuse},
                                {0, kTssAlphaOp, kTopSelectArg1}, {0, kTssAlphaArg1, kTaDiffuse},
                                {1, kTssColorOp, kTopDisable},    {1, kTssAlphaOp, kTopDisable}};
  for (const auto& s : stages) d.SetStageState(device, s[0], s[1], s[2]);
  // Depth, stencil, scissor and alpha tests are off so that nothing left by the game cuts the
  // discs away. 0xF writes all four colour channels, and the blend pair weighs each disc by its
  // vertex alpha.
  const uint32_t set[][2] = {{kRsZEnable, 0},          {kRsZWriteEnable, 0},         {kRsLighting, 0},
                             {kRsAlphaTestEnable, 0},  {kRsFogEnable, 0},            {kRsScissorTestEnable, 0},
                             {kRsStencilEnable, 0},    {kRsCullMode, kCullNone},     {kRsColorWriteEnable, 0xF},
                             {kRsAlphaBlendEnable, 1}, {kRsSrcBlend, kBlendSrcAlpha}, {kRsDestBlend, kBlendInvSrcAlpha}};
  for (const auto& s : set) d.SetRenderState(device, s[0], s[1]);
  // The vertices are already in screen pixels and skip the transform, which is why IndicatorDiscs
  // needs the viewport size.
  d.SetFvf(device, kFvfXyzRhw | kFvfDiffuse);

  RhwVertex fan[kFanVertices];
  for (const IndicatorDisc& disc : discs) {
    FillDiscFan(disc, fan);
    d.DrawFanUp(device, kFanTriangles, fan);
  }

  for (size_t i = 0; i < std::size(kStates); ++i) d.SetRenderState(device, kStates[i], saved[i]);
  for (size_t i = 0; i < std::size(kStage); ++i) d.SetStageState(device, kStage[i][0], kStage[i][1], savedStage[i]);
  d.SetFvf(device, savedFvf);
  d.RestoreBound(device, bound);  // the declaration last: it wins over the FVF again
}

}  // namespace qv::render
