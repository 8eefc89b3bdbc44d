// Creation hooks, the building and removal of the Present and Reset hooks.
#include "render/d3d9/d3d_hook.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "render/d3d9/create_params.h"

namespace qv::render {
namespace {

// Puts detours on Direct3D 9 entry points and takes them off again. Each creation step yields the
// address the next one needs: the Direct3DCreate9 export leads to CreateDevice in the new object's
// table, and the device made there leads to Present and Reset. Install covers the case where that
// chain gave no hooks, by reading the table of a throwaway device. Both routes build under
// hooksLock_ and check installed_, so Present and Reset are hooked once. RemoveHooks undoes it all
// at shutdown.
constexpr int kKitOk = 0;
// Counts as ready, because several paths here call KitReady and just the first call in the process
// can get kKitOk.
constexpr int kKitAlreadyInitialised = 1;

}  // namespace

D3DHook::D3DHook(const D3DHookDeps& deps) : deps_(deps) {}

void D3DHook::Log(core::LogLevel level, const char* fmt, ...) {
  char text[640];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would need, even when it was cut. A 700-character
  // line therefore passes on 639 characters, as the last of the 640 bytes holds the terminator.
  deps_.sink->Line(level, std::string_view(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1));
}

uint32_t D3DHook::Now() { return platform::Os().TickCount(); }

bool D3DHook::KitReady() {
  const int st = deps_.kit.initialize();
  return st == kKitOk || st == kKitAlreadyInitialised;
}

// Creates the hook, then enables it. On failure the trampoline is null, so a detour can test it
// before calling through. createStatus gets the result of the create step alone: kKitOk together
// with a false return means that enabling failed.
bool D3DHook::CreateAndEnable(const core::HookSite& site, int* createStatus) {
  void* target = reinterpret_cast<void*>(site.target);
  const int st = deps_.kit.create(target, site.detour, site.trampoline);
  if (createStatus != nullptr) *createStatus = st;
  if (st != kKitOk) {
    *site.trampoline = nullptr;
    return false;
  }
  if (deps_.kit.enable(target) != kKitOk) {
    // Without this the kit would keep a disabled hook for the target, and a later create on the
    // same address would be refused.
    deps_.kit.remove(target);
    *site.trampoline = nullptr;
    return false;
  }
  return true;
}

// A zero target means nothing was hooked, so the kit is left alone. Clearing both values makes a
// second call do nothing.
void D3DHook::RemoveSite(uintptr_t* target, void** trampoline) {
  if (*target != 0) {
    deps_.kit.disable(reinterpret_cast<void*>(*target));
    deps_.kit.remove(reinterpret_cast<void*>(*target));
  }
  *target = 0;
  *trampoline = nullptr;
}

bool D3DHook::HookDirect3DCreate9() {
  if (create9Armed_.load()) return true;
  // Counted after the armed test, so the number shows real tries. A false return leaves the hook
  // unarmed and the caller may try again.
  create9Attempts_.fetch_add(1);
  platform::OsEnv& os = platform::Os();
  const uintptr_t d3d9 = os.LoadedModuleBase("d3d9.dll");  // the game imports it; never loaded here
  const uintptr_t entry = d3d9 != 0 ? os.ModuleExport(d3d9, "Direct3DCreate9") : 0;
  if (entry == 0 || !KitReady()) return false;
  const core::HookSite site{"Direct3DCreate9", entry, deps_.detours.direct3DCreate9, &create9Trampoline};
  if (!CreateAndEnable(site, nullptr)) return false;
  create9Target_ = entry;
  create9Armed_.store(true);
  return true;
}

void D3DHook::OnDirect3DCreated(uintptr_t direct3d) {
  if (direct3d == 0 || createDeviceHooked_.load()) return;
  const uintptr_t entry = deps_.device->VtableEntry(direct3d, kSlotCreateDevice);
  if (entry == 0 || !KitReady()) return;
  const core::HookSite site{"IDirect3D9::CreateDevice", entry, deps_.detours.createDevice, &createDeviceTrampoline};
  if (CreateAndEnable(site, nullptr)) {
    createDeviceTarget_ = entry;
    createDeviceHooked_.store(true);
  } else {
    createDeviceTarget_ = 0;  // the next Direct3DCreate9 tries again
  }
}

// The styles go first because Windows applies a changed frame when SetWindowPos gets the
// frame-changed flag. At 1920x1080 the window then covers 0,0 to 1920,1080 with no caption or
// border.
void D3DHook::MakeBorderless(uintptr_t window, uint32_t width, uint32_t height) {
  platform::WindowSystem& win = platform::Os().Windows();
  borderlessWindow_ = window;
  win.SetStyle(window, platform::kGwlStyle, kBorderlessStyle);
  win.SetStyle(window, platform::kGwlExStyle, kBorderlessExStyle);
  win.SetPosition(window, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                  platform::kSwpShowWindow | platform::kSwpFrameChanged);
}

HResult D3DHook::OnCreateDevice(uint32_t deviceType, uintptr_t focusWindow, D3dPresentParameters* params,
                                CreateCall call, void* ctx) {
  if (createDeviceTrampoline == nullptr) return kD3dErrInvalidCall;
  // A copy of the game's own request, taken before the rewrite changes *params in place. The retry
  // restores it, and the log line at the end reads the size from it.
  D3dPresentParameters kept{};
  if (params != nullptr) kept = *params;
  const bool hal = deviceType == kDevTypeHal;
  CreateRewrite rw;
  if (params != nullptr) {
    const std::string vsync = deps_.settings.vsync();
    uint32_t sw = 0, sh = 0;
    platform::Os().Windows().ScreenSize(&sw, &sh);
    rw = RewriteCreateParameters({vsync, deps_.settings.coerce10bit(), deps_.settings.borderless()}, deviceType,
                                 *params, sw, sh);
    if (hal && vsyncLine_.First()) {
      Log(core::kLogInf, "D3DHook: v-sync - the game asked for PresentationInterval 0x%08X (%s)%s", rw.gameInterval,
          IntervalName(rw.gameInterval), rw.intervalForced ? " - forced to IMMEDIATE by vsync=off" : "");
    }
  }
  uintptr_t device = 0;
  HResult hr = call(ctx, params, &device);
  if (hr < 0) {
    // Only a changed backbuffer format earns a second try. In the other cases the failure goes
    // back to the game as it came.
    if (!rw.coerced) return hr;
    *params = kept;  // the borderless change goes with it
    device = 0;
    hr = call(ctx, params, &device);
    Log(core::kLogWrn,
        "D3DHook: 8-bit backbuffer refused - reverted to the game's 10-bit request (alt-tab black screen may return)");
    return hr;
  }
  if (rw.borderless) {
    // Direct3D uses the focus window when the parameters name no device window, so the same choice
    // is made here.
    const uintptr_t window = params->deviceWindow != 0 ? params->deviceWindow : focusWindow;
    if (window != 0) {
      MakeBorderless(window, params->backBufferWidth, params->backBufferHeight);
      Log(core::kLogInf, "D3DHook: exclusive fullscreen -> borderless window %ux%u (borderless_fullscreen=1)",
          params->backBufferWidth, params->backBufferHeight);
    }
  } else if (params != nullptr && params->windowed == 0) {
    Log(core::kLogInf, "D3DHook: staying in exclusive fullscreen - borderless_fullscreen=%d devtype=%d(HAL=%d) windowed=%d",
        deps_.settings.borderless() ? 1 : 0, static_cast<int>(deviceType), 1, 0);
  }
  // Install holds hooksLock_ while it makes its NULLREF device. Should that creation come through
  // here on the same thread, the HAL test keeps it out of HookFromGameDevice, which would lock the
  // same non-recursive mutex again.
  if (hal && device != 0) HookFromGameDevice(device);
  if (rw.coerced) {
    Log(core::kLogInf, "D3DHook: coerced 10-bit backbuffer -> X8R8G8B8 (%ux%u windowed=%d) - alt-tab black screen fix",
        kept.backBufferWidth, kept.backBufferHeight, kept.windowed);
  }
  return hr;
}

bool D3DHook::HookFromGameDevice(uintptr_t device) {
  std::lock_guard<std::mutex> lock(hooksLock_);
  if (installed_.load() || device == 0) return installed_.load();
  platform::OsEnv& os = platform::Os();
  const uintptr_t present = deps_.device->VtableEntry(device, kSlotPresent);
  const uintptr_t holder = present != 0 ? os.ModuleBaseAt(present) : 0;
  const uintptr_t d3d9 = os.LoadedModuleBase("d3d9.dll");
  // A wrapper's table points into another module, so the address of Present tells whether this is
  // the real library. In that case installed_ stays false and Install takes its own route. Without
  // the zero test, an unknown holder and an absent d3d9.dll would match as 0 == 0.
  if (holder != 0 && holder == d3d9) {
    hookedVtable_ = deps_.device->Vtable(device);
    if (InstallPresentResetHooks(deps_.device->VtableEntry(device, kSlotReset), present)) {
      installed_.store(true);
      Log(core::kLogInf, "D3DHook: hooks installed from the game's own device (no dummy needed)");
    }
    return installed_.load();
  }
  const std::string where = holder != 0 ? os.ModuleNameAt(present) : std::string("halde/neznamem modulu");
  Log(core::kLogWrn,
      "D3DHook: zarizeni z CreateDevice je OBAL (vtable %p, Present v %.48s) - hooky se nestavi z nej, ale ze "
      "skutecneho d3d9.dll pres NULLREF zarizeni, aby Reset pres jakykoli obal sel skrz nas",
      reinterpret_cast<void*>(deps_.device->Vtable(device)), where.c_str());
  return false;
}

// Hooks both entries or neither. Both callers hold hooksLock_ and set installed_ themselves after
// a true return.
bool D3DHook::InstallPresentResetHooks(uintptr_t reset, uintptr_t present) {
  if (!KitReady()) {
    Log(core::kLogErr, "D3DHook: MH_Initialize failed");
    return false;
  }
  presentTarget_ = present;
  resetTarget_ = reset;
  const int sp = deps_.kit.create(reinterpret_cast<void*>(present), deps_.detours.present, &presentTrampoline);
  const int sr = deps_.kit.create(reinterpret_cast<void*>(reset), deps_.detours.resetGame, &resetTrampoline);
  if (sp == kKitOk && sr == kKitOk && deps_.kit.enable(reinterpret_cast<void*>(present)) == kKitOk &&
      deps_.kit.enable(reinterpret_cast<void*>(reset)) == kKitOk) {
    return true;
  }
  // These are the create results: "Present 0, Reset 0" means both hooks were created and enabling
  // one of them failed.
  Log(core::kLogErr, "D3DHook: MinHook attach failed (Present %d, Reset %d)", sp, sr);
  // Rolls back just what was created. The hook may not have been enabled yet, so the result of
  // disable is ignored.
  if (sp == kKitOk) {
    deps_.kit.disable(reinterpret_cast<void*>(present));
    deps_.kit.remove(reinterpret_cast<void*>(present));
  }
  if (sr == kKitOk) {
    deps_.kit.disable(reinterpret_cast<void*>(reset));
    deps_.kit.remove(reinterpret_cast<void*>(reset));
  }
  presentTrampoline = resetTrampoline = nullptr;
  presentTarget_ = resetTarget_ = 0;
  return false;
}

void D3DHook::RwReleaseHook() {
  if (rwReleaseTried_) return;
  // Set before the checks, so a mismatch or a failed hook is not tried again.
  rwReleaseTried_ = true;
  uint8_t bytes[sizeof kRwReleaseBytes] = {};
  // The seven bytes at the address must match before the code there is patched. In a different
  // executable the address could fall in the middle of some other function.
  if (!platform::Mem().Read(kRwReleaseVideoMemory, bytes, sizeof bytes) ||
      std::memcmp(bytes, kRwReleaseBytes, sizeof bytes) != 0) {
    Log(core::kLogWrn, "D3DHook: 0x7F7F70 nesedi s 1.0 US - hook na uvolneni video pameti RW nenainstalovan");
    return;
  }
  if (!KitReady()) return;
  const core::HookSite site{"RwD3D9ReleaseVideoMemory", kRwReleaseVideoMemory, deps_.detours.rwRelease,
                            &rwReleaseTrampoline};
  if (CreateAndEnable(site, nullptr)) {
    rwReleaseInstalled_ = true;
    Log(core::kLogInf,
        "D3DHook: nase DEFAULT-pool zdroje se uvolnuji spolu s video pameti RW (hook 0x7F7F70) - vzdy pred kazdym "
        "Resetem");
  } else {
    Log(core::kLogWrn, "D3DHook: hook na 0x7F7F70 se nepodarilo nainstalovat");
  }
}

void D3DHook::SystemResetProbe() {
  if (systemProbeDone_) return;
  systemProbeDone_ = true;
  platform::OsEnv& os = platform::Os();
  char dir[260] = {};
  const uint32_t n = os.SystemFolder(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return;
  const std::string path = std::string(dir, n) + "\\d3d9.dll";
  // The full path matters: a bare name could return a d3d9.dll already loaded from the game's
  // folder. The module stays loaded, since the hook may end up inside its code.
  const uintptr_t module = os.LoadModule(path.c_str());
  const uintptr_t create9 = module != 0 ? os.ModuleExport(module, "Direct3DCreate9") : 0;
  if (create9 == 0) return;
  platform::WindowSystem& win = os.Windows();
  const platform::WindowHandle window = win.Create("STATIC", "QVSysD3D9Window", 0, 0, 0, 1, 1);
  if (window == 0) return;
  NullRefTable t;
  const bool made = deps_.nullRefTable(create9, window, &t);
  // Destroyed before the results are checked, so none of the returns below leaves the window
  // behind.
  win.Destroy(window);
  if (!made || !t.made || t.hr < 0 || t.reset == 0) return;
  if (t.reset == resetTarget_ || t.reset == presentTarget_) {
    Log(core::kLogInf, "D3DHook: systemovy d3d9.dll je tentyz, na kterem uz Reset hook sedi");
    return;
  }
  if (!deps_.backendReady()) return;
  const core::HookSite site{"IDirect3DDevice9::Reset (system)", t.reset, deps_.detours.resetSystem,
                            &systemResetTrampoline};
  if (CreateAndEnable(site, nullptr)) {
    systemResetTarget_ = t.reset;
    Log(core::kLogWrn,
        "D3DHook: Reset hook navic na SYSTEMOVEM d3d9.dll (%.200s, Reset=%p) - ten z CreateDevice (%p) je jina "
        "knihovna (proxy/obal)",
        path.c_str(), reinterpret_cast<void*>(t.reset), reinterpret_cast<void*>(resetTarget_));
  }
}

// Stores the address of rows, not a copy, so the caller's object must outlive its use by Present.
// The rows stay published even when this returns false.
bool D3DHook::Install(const PresentRows& rows) {
  PublishRows(rows);
  RwReleaseHook();
  {
    std::lock_guard<std::mutex> lock(hooksLock_);
    if (!installed_.load()) {
      Log(core::kLogInf, "D3DHook: no device seen via CreateDevice yet - falling back to a throwaway NULLREF device for the vtable");
      platform::OsEnv& os = platform::Os();
      platform::WindowSystem& win = os.Windows();
      const platform::WindowHandle window = win.Create("STATIC", "QVDummyD3D9Window", 0, 0, 0, 1, 1);
      if (window == 0) {
        Log(core::kLogErr, "D3DHook: failed to create dummy window");
        return false;
      }
      const uintptr_t d3d9 = os.LoadedModuleBase("d3d9.dll");
      const uintptr_t create9 = d3d9 != 0 ? os.ModuleExport(d3d9, "Direct3DCreate9") : 0;
      NullRefTable t;
      const bool made = create9 != 0 && deps_.nullRefTable(create9, window, &t);
      win.Destroy(window);
      // Three outcomes are told apart: made is false when no IDirect3D9 came back, t.hr holds the
      // device creation's failure, and t.made is false when no device came despite a success code.
      if (!made) {
        Log(core::kLogErr, "D3DHook: Direct3DCreate9 failed");
        return false;
      }
      if (t.hr < 0) {
        Log(core::kLogErr, "D3DHook: NULLREF dummy device failed hr=0x%08lX - overlay disabled",
            static_cast<unsigned long>(static_cast<uint32_t>(t.hr)));
        return false;
      }
      if (!t.made) {
        Log(core::kLogErr, "D3DHook: failed to create dummy D3D9 device");
        return false;
      }
      if (t.reset == 0 || t.present == 0) {
        Log(core::kLogErr, "D3DHook: failed to resolve D3D9 vtable");
        return false;
      }
      hookedVtable_ = t.vtable;
      if (!InstallPresentResetHooks(t.reset, t.present)) return false;
      installed_.store(true);
      Log(core::kLogInf, "D3DHook: hooks installed");
    }
  }
  // Only now: the probe compares against the Reset entry we hooked, and a
  // second hook on that same entry would take both down.
  SystemResetProbe();
  return true;
}

void D3DHook::RemoveHooks() {
  // The overlay shuts down before the lock is taken and while the hooks still stand. The flag
  // keeps a second call from shutting it down twice.
  if (overlayReady_) {
    Rows()->overlay.shutdown();
    overlayReady_ = false;
  }
  std::lock_guard<std::mutex> lock(hooksLock_);
  RemoveSite(&presentTarget_, &presentTrampoline);
  RemoveSite(&resetTarget_, &resetTrampoline);
  RemoveSite(&systemResetTarget_, &systemResetTrampoline);
  RemoveSite(&createDeviceTarget_, &createDeviceTrampoline);
  RemoveSite(&create9Target_, &create9Trampoline);
  // The game still resets after shutdown; the list would run over torn-down owners.
  uintptr_t rw = rwReleaseInstalled_ ? kRwReleaseVideoMemory : 0;
  // The address is a constant, so a local stands in for the stored target, and zero makes
  // RemoveSite skip the kit.
  RemoveSite(&rw, &rwReleaseTrampoline);
  rwReleaseInstalled_ = false;
  installed_.store(false);
  createDeviceHooked_.store(false);
  create9Armed_.store(false);
}

// Our DEFAULT-pool resources go first, because a Direct3D 9 Reset fails while any of them is
// alive. With no trampoline the result is 0 and call is not run.
int32_t D3DHook::OnRwReleaseVideoMemory(int32_t (*call)(void* ctx), void* ctx) {
  ReleaseDefaultPoolResources("RenderWare uvolnuje video pamet (0x7F7F70)");
  return rwReleaseTrampoline != nullptr ? call(ctx) : 0;
}

}  // namespace qv::render
