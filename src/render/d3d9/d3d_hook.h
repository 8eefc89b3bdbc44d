#pragma once
// The plug-in between the game and its Direct3D 9 device: the creation hooks
// that rewrite the presentation parameters, Present (the draw chain on top of
// the game's frame) and Reset (the release list first), recovery of a device
// that stays lost, adoption of the device that really presents, and the
// Present watchdog run from the frame dispatcher.
//
// The decisions live here, over the device face (D3dDevice), the hooking kit
// (HookKit), Os() and Mem(); the detours themselves are the Windows edge
// (d3d_detours_win.cpp), which calls the On* entries below.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/hooks/hook_site.h"
#include "core/log/line_sink.h"
#include "platform/printf_like.h"
#include "platform/rate_limit.h"
#include "render/d3d9/d3d9_types.h"
#include "render/d3d9/d3d_device.h"
#include "render/d3d9/present_rows.h"
#include "render/d3d9/rec_indicator.h"

namespace qv::render {

// The window styles of borderless mode, set at start-up and again after a Reset.
inline constexpr uint32_t kBorderlessStyle = 0x90000000u;  // WS_POPUP | WS_VISIBLE
inline constexpr uint32_t kBorderlessExStyle = 0x40000u;   // WS_EX_APPWINDOW

// The hooking kit's operations; production binds the kit's MH_* functions.
// The Direct3D hooks call it directly: they must outlive HookManager's removal
// of every recorded hook at shutdown.
struct HookKit {
  int (*initialize)();
  int (*create)(void* target, void* detour, void** original);
  int (*enable)(void* target);
  int (*disable)(void* target);
  int (*remove)(void* target);
};
const HookKit& MinHookKit();

struct D3DHookSettings {
  std::string (*vsync)();
  bool (*coerce10bit)();
  bool (*borderless)();
  bool (*recovery)();
};

// What a throwaway device of a d3d9 library tells about its table.
struct NullRefTable {
  HResult hr = 0;
  bool made = false;  // a device came back
  uintptr_t vtable = 0, reset = 0, present = 0;
};

// The addresses of the six detours (the Windows edge's functions).
struct DetourSet {
  void* direct3DCreate9;
  void* createDevice;
  void* present;
  void* resetGame;
  void* resetSystem;
  void* rwRelease;
};

struct D3DHookDeps {
  D3dDevice* device;
  HookKit kit;
  D3DHookSettings settings;
  core::LineSink* sink;
  void (*idleGuardCheck)();
  bool (*backendReady)();
  // An IDirect3D9 through `create9` (SDK version 32), then a NULLREF device on
  // `window`; its table read, both released. False when no IDirect3D9 came back.
  bool (*nullRefTable)(uintptr_t create9, uintptr_t window, NullRefTable* out);
  // Up to `max` words of the stack above the Reset detour's return-address slot.
  int (*stackWords)(uintptr_t* out, int max);
  bool (*dialogActive)();  // a SA:MP dialog is open
  DetourSet detours;
};

// Present counting and timing, shared with the hang watchdog (see PresentFeed).
struct BackBufferRecord {
  std::atomic<uint32_t> width{0}, height{0}, format{0};
  std::atomic<bool> windowed{false};
};

class D3DHook {
 public:
  explicit D3DHook(const D3DHookDeps& deps);
  D3DHook(const D3DHook&) = delete;
  D3DHook& operator=(const D3DHook&) = delete;

  static D3DHook& Instance();

  // Game-memory addresses (gta_sa.exe 1.0 US).
  static constexpr uint32_t kRwReleaseVideoMemory = 0x7F7F70;
  static constexpr uint8_t kRwReleaseBytes[7] = {0x53, 0x83, 0xC9, 0xFF, 0x33, 0xDB, 0x56};

  // --- creation ---
  bool HookDirect3DCreate9();
  bool Direct3DCreate9Armed() const { return create9Armed_.load(); }
  uint32_t Direct3DCreate9Attempts() const { return create9Attempts_.load(); }
  // After the real Direct3DCreate9 returned `direct3d` (its table at `vtable`).
  void OnDirect3DCreated(uintptr_t direct3d);
  // The CreateDevice detour's body; `call` runs the trampoline with the
  // (maybe rewritten) parameters and stores the device in *outDevice.
  using CreateCall = HResult (*)(void* ctx, D3dPresentParameters* params, uintptr_t* outDevice);
  HResult OnCreateDevice(uint32_t deviceType, uintptr_t focusWindow, D3dPresentParameters* params, CreateCall call,
                         void* ctx);
  bool HookFromGameDevice(uintptr_t device);

  // --- install, start-up row 25 ---
  bool Install(const PresentRows& rows);
  void RemoveHooks();  // shutdown row 27

  // --- per Present and per Reset ---
  using PresentCall = HResult (*)(void* ctx);
  HResult OnPresent(uintptr_t device, uintptr_t destWindowOverride, PresentCall call, void* ctx);
  using ResetCall = HResult (*)(void* ctx, D3dPresentParameters* params);
  HResult OnReset(uintptr_t device, D3dPresentParameters* params, ResetCall call, void* ctx, bool haveTrampoline);
  int32_t OnRwReleaseVideoMemory(int32_t (*call)(void* ctx), void* ctx);

  void ReleaseDefaultPoolResources(const char* reason);
  bool RecoverDevice(uintptr_t device, const char* reason);
  void AdoptDevice(uintptr_t device, bool force);
  bool SameVtable(uintptr_t a, uintptr_t b);
  void DrawRecIndicator(uintptr_t device, bool recording);

  // --- the Present watchdog, frame stage 1 ---
  void PokeIfNotPresenting();

  uintptr_t CurrentDevice() const { return currentDevice_.load(); }
  const BackBufferRecord& BackBuffer() const { return backBuffer_; }
  static void BackBufferSize(uint32_t* width, uint32_t* height);
  bool Installed() const { return installed_.load(); }
  bool OverlayReady() const { return overlayReady_; }
  // Null until the composition root publishes its rows (start-up row 25, the
  // start-up thread); Present reads them on the game's thread.
  const PresentRows* Rows() const { return rows_.load(std::memory_order_acquire); }
  void PublishRows(const PresentRows& rows) { rows_.store(&rows, std::memory_order_release); }
  // The SA:MP dialog fix's answer, bound by the composition root.
  void SetDialogActive(bool (*dialogActive)()) { deps_.dialogActive = dialogActive; }
  uintptr_t PresentTarget() const { return presentTarget_; }
  uintptr_t ResetTarget() const { return resetTarget_; }
  uintptr_t BorderlessWindow() const { return borderlessWindow_; }
  uint64_t DrawFaults() const { return drawFaults_.Count(); }
  const RecIndicatorState& Indicator() const { return indicator_; }
  void ResetIndicator() { indicator_ = {}; }

  // Trampolines the edge's detours call through.
  void* create9Trampoline = nullptr;
  void* createDeviceTrampoline = nullptr;
  void* presentTrampoline = nullptr;
  void* resetTrampoline = nullptr;
  void* systemResetTrampoline = nullptr;
  void* rwReleaseTrampoline = nullptr;

 private:
  void Log(core::LogLevel level, const char* fmt, ...) QV_PRINTF_LIKE(3, 4);
  uint32_t Now();
  bool KitReady();
  bool InstallPresentResetHooks(uintptr_t reset, uintptr_t present);
  void SystemResetProbe();
  void RwReleaseHook();
  bool CreateAndEnable(const core::HookSite& site, int* createStatus);
  void RemoveSite(uintptr_t* target, void** trampoline);
  void MakeBorderless(uintptr_t window, uint32_t width, uint32_t height);
  bool IsHal(uintptr_t device, D3dCreationParameters* cp = nullptr);
  void RunReleaseList();
  void FirstPresent(uintptr_t device);
  void DrawChainGuarded(uintptr_t device, const PresentRows& rows);
  void DrawChain(uintptr_t device, const PresentRows& rows);
  void LogDrawFault();
  void BorderCheck(uintptr_t destWindowOverride);
  void AfterPresent(uintptr_t device, HResult hr);
  void LogResetCallers();
  HResult GuardedTcl(uintptr_t device);
  // Watchdog pieces.
  void Diagnose(uint32_t now, HResult tcl);
  void TakeBackPresent(uintptr_t target, const uint8_t bytes[5]);

  D3DHookDeps deps_;
  // No rows before the real ones: the game's own frames go through untouched,
  // and the overlay is started by the rows that can start it.
  std::atomic<const PresentRows*> rows_{nullptr};
  std::mutex hooksLock_;  // `installed` and every building of the Present and Reset hooks

  std::atomic<bool> create9Armed_{false};
  std::atomic<uint32_t> create9Attempts_{0};
  uintptr_t create9Target_ = 0;
  uintptr_t createDeviceTarget_ = 0;
  std::atomic<bool> createDeviceHooked_{false};
  std::atomic<bool> installed_{false};
  uintptr_t presentTarget_ = 0, resetTarget_ = 0, hookedVtable_ = 0;
  bool systemProbeDone_ = false;
  uintptr_t systemResetTarget_ = 0;
  bool rwReleaseTried_ = false;
  bool rwReleaseInstalled_ = false;

  std::atomic<uintptr_t> currentDevice_{0};
  uintptr_t borderlessWindow_ = 0;
  BackBufferRecord backBuffer_;
  bool firstPresentDone_ = false;
  bool overlayReady_ = false;
  bool imagesPending_ = false;
  int64_t perfFrequency_ = 0;

  uint32_t lostPresents_ = 0;
  uint32_t lastRecoveryTick_ = 0;
  bool recoveredOnce_ = false;
  HResult lastCooperativeLevel_ = 0;
  uint32_t lastCooperativeLog_ = 0;
  uint32_t lostFrames_ = 0;
  uint32_t lastAdoptCheck_ = 0;
  bool adoptChecked_ = false;
  RecIndicatorState indicator_;

  platform::IntervalLimiter perfLog_{1000};
  platform::IntervalLimiter presentFailLog_{1000};
  platform::IntervalLimiter resetFailLog_{1000};
  platform::IntervalLimiter resetRequestLog_{500};
  platform::IntervalLimiter releaseLog_{2000};
  platform::OnceFlag vsyncLine_;
  platform::RateLimiter drawFaults_{5, 300};

  // Present watchdog.
  uint32_t lastSeenPresentCount_ = 0xFFFFFFFFu;
  uint32_t stallMark_ = 0;
  uint32_t framesWithoutPresent_ = 0;
  bool releasedThisStall_ = false;
  platform::IntervalLimiter diagnosis_{5000};
  int windowFixTries_ = 3;
  int dialogEscTries_ = 2;
  int foregroundRaises_ = 0;
  int strayEndScenes_ = 0;
  platform::OnceFlag wrapperLogged_;
};

}  // namespace qv::render
