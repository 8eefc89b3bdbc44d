#pragma once
// The overlay drawn over a cleared back buffer, and that picture folded into
// one number, for the picture cases on a real device.
#include <d3d9.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"
#include "overlay/overlay.h"
#include "overlay/overlay_backend.h"
#include "platform/os_env.h"
#include "support/overlay_game_pages.h"

namespace qv::test {

// The parameters of the picture cases' device: a 1024 x 768 windowed back
// buffer on `window` (also what a Reset passes).
inline D3DPRESENT_PARAMETERS PictureDeviceParams(HWND window) {
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.BackBufferWidth = 1024;
  pp.BackBufferHeight = 768;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  return pp;
}

// A visible window and a device on the real d3d9.dll, let go of in reverse
// when it goes. Check made() after Make(): a case without one cannot draw.
class PictureDevice {
 public:
  PictureDevice() = default;
  ~PictureDevice() { Release(); }
  PictureDevice(const PictureDevice&) = delete;
  PictureDevice& operator=(const PictureDevice&) = delete;

  bool Make(const char* title) {
    Release();
    window_ = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window_ == nullptr) return false;
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d_ == nullptr) return false;
    D3DPRESENT_PARAMETERS pp = PictureDeviceParams(window_);
    return d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_) ==
           D3D_OK;
  }
  void Release() {
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
    if (window_ != nullptr) DestroyWindow(window_);
    device_ = nullptr;
    d3d_ = nullptr;
    window_ = nullptr;
  }
  bool made() const { return device_ != nullptr; }
  HWND window() const { return window_; }
  IDirect3DDevice9* device() const { return device_; }

 private:
  HWND window_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};

// The back buffer copied once into system memory: every pixel read of a
// frame goes to one copy (a copy per read made a block of reads take minutes
// emulated).
struct BackBufferCopy {
  explicit BackBufferCopy(IDirect3DDevice9* device) {
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* sys = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
      D3DSURFACE_DESC d{};
      back->GetDesc(&d);
      if (SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                        nullptr)) &&
          SUCCEEDED(device->GetRenderTargetData(back, sys))) {
        D3DLOCKED_RECT r{};
        if (SUCCEEDED(sys->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
          width = d.Width;
          height = d.Height;
          pixels.resize(static_cast<size_t>(d.Width) * d.Height);
          for (UINT y = 0; y < d.Height; ++y) {
            const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch);
            for (UINT x = 0; x < d.Width; ++x) pixels[static_cast<size_t>(y) * d.Width + x] = row[x] & 0x00FFFFFF;
          }
          sys->UnlockRect();
        }
      }
    }
    if (sys != nullptr) sys->Release();
    if (back != nullptr) back->Release();
  }
  // The pixel at (x, y) without alpha; 0xFFFFFFFF outside the buffer (or when the copy failed).
  D3DCOLOR At(int x, int y) const {
    if (x < 0 || y < 0 || static_cast<UINT>(x) >= width || static_cast<UINT>(y) >= height) return 0xFFFFFFFF;
    return pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
  }
  // FNV-1a over every pixel: the same picture gives the same number.
  uint64_t Hash() const {
    uint64_t h = 1469598103934665603ull;
    for (const D3DCOLOR c : pixels) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  UINT width = 0, height = 0;
  std::vector<D3DCOLOR> pixels;
};

// The whole back buffer folded into one number (FNV-1a over its pixels, alpha left out).
inline uint64_t BackBufferPicture(IDirect3DDevice9* device) { return BackBufferCopy(device).Hash(); }

// The system's backend with the clock standing still between frames: the
// pictures' pulses, flashes and the footer's frame rate follow ImGui's time,
// which would otherwise move by however long a frame took (seconds, emulated).
inline void StillClockNewFrame() {
  overlay::SystemOverlayBackend().platformNewFrame();
  ImGui::GetIO().DeltaTime = 1e-6f;
}
inline const overlay::OverlayBackend* StillClockBackend() {
  static overlay::OverlayBackend backend = [] {
    overlay::OverlayBackend b = overlay::SystemOverlayBackend();
    b.platformNewFrame = &StillClockNewFrame;
    return b;
  }();
  return &backend;
}

// The real system with its millisecond tick held where a case puts it: what
// fades or expires by the tick (toasts, hit markers) is drawn at a known age
// however long a frame takes.
class HeldTickOs final : public platform::OsEnv {
 public:
  uint32_t tick = platform::RealOs().TickCount();

  platform::LocalTime Now() override { return platform::RealOs().Now(); }
  int64_t UnixTime() override { return platform::RealOs().UnixTime(); }
  uint64_t UnixTimeMs() override { return platform::RealOs().UnixTimeMs(); }
  uint32_t TickCount() override { return tick; }
  int64_t PerfCounter() override { return platform::RealOs().PerfCounter(); }
  int64_t PerfFrequency() override { return platform::RealOs().PerfFrequency(); }
  uint32_t ProcessId() override { return platform::RealOs().ProcessId(); }
  uint32_t ThreadId() override { return platform::RealOs().ThreadId(); }
  void SleepMs(uint32_t ms) override { platform::RealOs().SleepMs(ms); }
  bool StartThread(void (*body)(void*), void* param) override { return platform::RealOs().StartThread(body, param); }
  uint32_t TempPath(char* buf, uint32_t size) override { return platform::RealOs().TempPath(buf, size); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    return platform::RealOs().EnvironmentVariable(name, buf, size);
  }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    return platform::RealOs().OwnModuleFileName(buf, size);
  }
  uint32_t HostModuleFileName(char* buf, uint32_t size) override {
    return platform::RealOs().HostModuleFileName(buf, size);
  }
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override {
    return platform::RealOs().HostModuleFileNameW(buf, size);
  }
  void* LoadModuleByPath(const std::wstring& path) override { return platform::RealOs().LoadModuleByPath(path); }
  bool RandomBytes(void* out, size_t size) override { return platform::RealOs().RandomBytes(out, size); }
  uint32_t WorkingDirectory(char* buf, uint32_t size) override {
    return platform::RealOs().WorkingDirectory(buf, size);
  }
  bool ChangeWorkingDirectory(const char* path) override { return platform::RealOs().ChangeWorkingDirectory(path); }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override { return platform::RealOs().OwnModuleRange(base, end); }
  bool FindModule(const char* name, uint32_t* base, uint32_t* size) override {
    return platform::RealOs().FindModule(name, base, size);
  }
  std::string ModuleNameAt(uintptr_t address) override { return platform::RealOs().ModuleNameAt(address); }
  bool PinModule(void* module) override { return platform::RealOs().PinModule(module); }
  uintptr_t LoadModule(const char* fullPath) override { return platform::RealOs().LoadModule(fullPath); }
  uint32_t SystemFolder(char* buf, uint32_t size) override { return platform::RealOs().SystemFolder(buf, size); }
  uint32_t WindowsFolder(char* buf, uint32_t size) override { return platform::RealOs().WindowsFolder(buf, size); }
  uintptr_t ModuleExport(uintptr_t module, const char* name) override {
    return platform::RealOs().ModuleExport(module, name);
  }
  uintptr_t LoadedModuleBase(const char* name) override { return platform::RealOs().LoadedModuleBase(name); }
  uintptr_t ModuleBaseAt(uintptr_t address) override { return platform::RealOs().ModuleBaseAt(address); }
  bool ShellOpen(const std::string& target) override { return platform::RealOs().ShellOpen(target); }
  bool ShellRun(const std::string& program, const std::string& parameters) override {
    return platform::RealOs().ShellRun(program, parameters);
  }
  void ErrorBox(const char* text, const char* caption) override { platform::RealOs().ErrorBox(text, caption); }
  platform::FileSystem& Files() override { return platform::RealOs().Files(); }
  platform::WindowSystem& Windows() override { return platform::RealOs().Windows(); }
  bool ListFolder(const std::string& path, std::vector<platform::FolderEntry>* out) override {
    return platform::RealOs().ListFolder(path, out);
  }
};

// Runs its function when the scope ends, also when an assertion returns
// early: a picture case lets go of what it bound whatever happened.
template <class F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F f) : f_(f) {}
  ~AtScopeEnd() { f_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  F f_;
};

// One frame: the back buffer cleared to `clear`, then the overlay over it.
inline void DrawOverlayFrame(IDirect3DDevice9* device, D3DCOLOR clear) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.f, 0);
  device->BeginScene();
  overlay::Overlay::Instance().Render();
  device->EndScene();
}

// A busy scene under the HUD: sky, walls, road markings and signs. Bright
// (sunlit, the worst case for light text) or dark (night: unlit walls and a
// few lit signs, the worst case for dark text and dark outlines).
inline void DrawBusyScene(IDirect3DDevice9* device, int w, int h, bool dark = false) {
  device->Clear(0, nullptr, D3DCLEAR_TARGET, dark ? D3DCOLOR_XRGB(14, 18, 34) : D3DCOLOR_XRGB(150, 205, 245), 1.f, 0);
  static const D3DCOLOR kBright[] = {D3DCOLOR_XRGB(250, 240, 200), D3DCOLOR_XRGB(255, 214, 80),
                                     D3DCOLOR_XRGB(240, 240, 240), D3DCOLOR_XRGB(230, 150, 70),
                                     D3DCOLOR_XRGB(120, 200, 110), D3DCOLOR_XRGB(255, 255, 255),
                                     D3DCOLOR_XRGB(200, 90, 70),   D3DCOLOR_XRGB(90, 150, 220)};
  static const D3DCOLOR kDark[] = {D3DCOLOR_XRGB(30, 32, 40),  D3DCOLOR_XRGB(60, 48, 20),  D3DCOLOR_XRGB(8, 8, 12),
                                   D3DCOLOR_XRGB(44, 26, 18),  D3DCOLOR_XRGB(18, 40, 24),  D3DCOLOR_XRGB(255, 200, 90),
                                   D3DCOLOR_XRGB(50, 16, 16),  D3DCOLOR_XRGB(20, 36, 70)};
  const D3DCOLOR* colours = dark ? kDark : kBright;
  const int cell = std::max(24, h / 18);
  for (int y = h / 3, row = 0; y < h; y += cell, ++row)
    for (int x = (row % 2) * cell / 2, col = 0; x < w; x += cell * 3 / 2, ++col) {
      const D3DRECT r{x, y, std::min(w, x + cell + (col * 7 % 5) * 6), std::min(h, y + cell - 2)};
      device->Clear(1, &r, D3DCLEAR_TARGET, colours[(row * 3 + col) % 8], 1.f, 0);
    }
  for (int i = 0; i < 12; ++i) {
    const int x = (i * 173) % std::max(1, w - 60);
    const D3DRECT r{x, h / 5 + (i * 37) % (h / 6), x + 60 + (i % 3) * 40, h / 5 + (i * 37) % (h / 6) + 8 + (i % 4) * 10};
    device->Clear(1, &r, D3DCLEAR_TARGET, colours[(i + 5) % 8], 1.f, 0);
  }
}

// The still clock's tick; combat events and toasts are stamped against it.
inline constexpr uint32_t kStillTick = 5000000;

// The real system with a clock that stands still: toasts, damage numbers, the
// combat log and the memory read-out are drawn at the ages they were given,
// however long an (emulated, loaded) frame takes.
class StillClockOs : public platform::OsEnv {
 public:
  explicit StillClockOs(platform::OsEnv& real) : real_(real) {}
  uint32_t tick_ = kStillTick;
  platform::LocalTime Now() override { return real_.Now(); }
  int64_t UnixTime() override { return real_.UnixTime(); }
  uint64_t UnixTimeMs() override { return real_.UnixTimeMs(); }
  uint32_t TickCount() override { return tick_; }
  int64_t PerfCounter() override { return real_.PerfCounter(); }
  int64_t PerfFrequency() override { return real_.PerfFrequency(); }
  uint32_t ProcessId() override { return real_.ProcessId(); }
  uint32_t ThreadId() override { return real_.ThreadId(); }
  void SleepMs(uint32_t ms) override { real_.SleepMs(ms); }
  bool StartThread(void (*body)(void*), void* param) override { return real_.StartThread(body, param); }
  uint32_t TempPath(char* buf, uint32_t size) override { return real_.TempPath(buf, size); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override { return real_.EnvironmentVariable(name, buf, size); }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override { return real_.OwnModuleFileName(buf, size); }
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return real_.HostModuleFileName(buf, size); }
  uint32_t HostModuleFileNameW(wchar_t* buf, uint32_t size) override { return real_.HostModuleFileNameW(buf, size); }
  bool OwnModuleRange(uintptr_t* base, uintptr_t* end) override { return real_.OwnModuleRange(base, end); }
  bool FindModule(const char* name, uint32_t* base, uint32_t* sizeOfImage) override { return real_.FindModule(name, base, sizeOfImage); }
  std::string ModuleNameAt(uintptr_t address) override { return real_.ModuleNameAt(address); }
  bool PinModule(void* module) override { return real_.PinModule(module); }
  void* LoadModuleByPath(const std::wstring& fullPath) override { return real_.LoadModuleByPath(fullPath); }
  bool RandomBytes(void* out, size_t size) override { return real_.RandomBytes(out, size); }
  uintptr_t LoadModule(const char* fullPath) override { return real_.LoadModule(fullPath); }
  uint32_t SystemFolder(char* buf, uint32_t size) override { return real_.SystemFolder(buf, size); }
  uint32_t WindowsFolder(char* buf, uint32_t size) override { return real_.WindowsFolder(buf, size); }
  uintptr_t ModuleExport(uintptr_t module, const char* name) override { return real_.ModuleExport(module, name); }
  uintptr_t LoadedModuleBase(const char* name) override { return real_.LoadedModuleBase(name); }
  uintptr_t ModuleBaseAt(uintptr_t address) override { return real_.ModuleBaseAt(address); }
  bool ShellOpen(const std::string& target) override { return real_.ShellOpen(target); }
  bool ShellRun(const std::string& program, const std::string& parameters) override { return real_.ShellRun(program, parameters); }
  void ErrorBox(const char* text, const char* caption) override { real_.ErrorBox(text, caption); }
  uint32_t WorkingDirectory(char* buf, uint32_t size) override { return real_.WorkingDirectory(buf, size); }
  bool ChangeWorkingDirectory(const char* path) override { return real_.ChangeWorkingDirectory(path); }
  platform::FileSystem& Files() override { return real_.Files(); }
  platform::WindowSystem& Windows() override { return real_.Windows(); }
  bool ListFolder(const std::string& path, std::vector<platform::FolderEntry>* out) override { return real_.ListFolder(path, out); }

 private:
  platform::OsEnv& real_;
};

}  // namespace qv::test
