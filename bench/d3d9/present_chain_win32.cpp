// What the Present hook adds to a frame on 32-bit Windows: a 1280x720 frame
// (Clear + Present) through our detour with every draw-chain row idle, as a
// ratio to the same frame on the bare device. Goal: at most 1.05. Then the
// same frame with the server's base grade (tint, brightness, vignette) drawn by
// post-processing, then with the preset "natural" at Low and "ultra" at Ultra
// (capture, bloom, shafts, streaks, composite); llvmpipe shades on the CPU, so
// those ratios are a baseline for later changes, not a goal. Then the frame
// with a full-screen browser layer whose page repaints a 64x64 patch every
// frame. Run by hand
// (a window and a device need Xvfb):
//   QV_WINE_XVFB=1 scripts/wine32-run build/win32/wineprefix build/win32/bench/d3d9/qv_win32_benchmark.exe
// Beside it, a world screen's upload: a 1024x512 page frame copied into a
// MANAGED texture (as RenderWare's rasters are) by lock, copy and unlock, as
// a ratio to memcpy of the same bytes, and the copy of a changed region of
// 10 % of the frame; the figures decide whether screens take only the
// changed region.
// (Google Benchmark is not built for this target; a plain timed loop instead.)
#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/d3d9/d3d_hook.h"
#include "render/d3d9/present_rows.h"
#include "nui/fake_backend.h"
#include "render/d3d9/d3d_system.h"
#include "render/postfx/postfx.h"
#include "ui/nui/nui_manager.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrames = 300;
constexpr int kRounds = 3;

double MsPerFrame(IDirect3DDevice9* device, int frames) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  for (int i = 0; i < frames; ++i) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(i & 0xFF, 40, 60), 1.f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  QueryPerformanceCounter(&b);
  return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart) / frames;
}

double MsSince(const LARGE_INTEGER& a) {
  LARGE_INTEGER f, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&b);
  return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// Milliseconds per upload of `rows` rows of `width` pixels at (x, y) of a
// 1024x512 page frame into the texture: lock, row copies, unlock.
double UploadMs(IDirect3DTexture9* texture, const std::vector<uint8_t>& frame, int x, int y, int width, int rows,
                int repeats) {
  constexpr int kPagePitch = 1024 * 4;
  LARGE_INTEGER a;
  QueryPerformanceCounter(&a);
  for (int i = 0; i < repeats; ++i) {
    RECT area{x, y, x + width, y + rows};
    D3DLOCKED_RECT locked{};
    if (texture->LockRect(0, &locked, &area, 0) != D3D_OK) return -1;
    auto* dst = static_cast<uint8_t*>(locked.pBits);
    for (int r = 0; r < rows; ++r)
      std::memcpy(dst + r * locked.Pitch, frame.data() + (y + r) * kPagePitch + x * 4, static_cast<size_t>(width) * 4);
    texture->UnlockRect(0);
  }
  return MsSince(a) / repeats;
}

void ScreenUploads(IDirect3DDevice9* device) {
  constexpr int kW = 1024, kH = 512, kRepeats = 200;
  IDirect3DTexture9* texture = nullptr;
  if (device->CreateTexture(kW, kH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK) {
    std::fprintf(stderr, "no MANAGED texture\n");
    return;
  }
  std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 4, 0x5A), copy(frame.size());
  UploadMs(texture, frame, 0, 0, kW, kH, 10);  // warm-up
  LARGE_INTEGER a;
  QueryPerformanceCounter(&a);
  for (int i = 0; i < kRepeats; ++i) {
    frame[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::memcpy(copy.data(), frame.data(), frame.size());
  }
  const double flat = MsSince(a) / kRepeats;
  const double whole = UploadMs(texture, frame, 0, 0, kW, kH, kRepeats);
  const double region = UploadMs(texture, frame, 100, 80, 324, 162, kRepeats);  // 10 % of the frame
  std::printf("1024x512 memcpy:                    %8.3f ms\n", flat);
  std::printf("1024x512 upload, MANAGED texture:   %8.3f ms (ratio to memcpy %.2f)\n", whole, whole / flat);
  std::printf("changed region (10 %%) upload:       %8.3f ms (ratio to the whole upload %.2f)\n", region,
              region / whole);
  texture->Release();
}

void BaseGrade(uintptr_t device) { qv::render::PostFX::Instance().RenderAtPresent(device); }
void Capture(uintptr_t device) { qv::render::PostFX::Instance().PrepareFrame(device); }

// One full-screen layer over a scripted page that repaints a moving patch.
qv::test::BackendWorld gWorld;
const qv::ui::NuiManagerDeps kLayerDeps{
    [] { return static_cast<qv::ui::IBrowserBackend*>(new qv::test::FakeBackend(gWorld)); },
    [](uint8_t, RakNet::BitStream*) { return true; }, &qv::render::SystemD3dDevice(), &qv::core::ProcessLog()};
qv::ui::NuiManager& Layers() {
  static qv::ui::NuiManager layers(kLayerDeps);
  return layers;
}
int gPatchStep = 0;

void LayerRow(uintptr_t device) {
  constexpr int kPatch = 64;
  qv::test::BackendRecord& page = gWorld.Last();
  const int x = (gPatchStep * 97) % (kWidth - kPatch), y = (gPatchStep * 53) % (kHeight - kPatch);
  qv::test::PaintRect(page, {x, y, kPatch, kPatch}, 0x80000000u | static_cast<uint32_t>(gPatchStep & 0xFF));
  ++gPatchStep;
  Layers().Render(device);
}

const qv::render::PresentRows& LayerRows() {
  static const qv::render::PresentRows rows = [] {
    qv::render::PresentRows r = qv::render::DefaultPresentRows();
    r.chain[1].run = &LayerRow;
    return r;
  }();
  return rows;
}

// The chain with post-processing's rows bound, the rest idle.
const qv::render::PresentRows& GradedRows() {
  static const qv::render::PresentRows rows = [] {
    qv::render::PresentRows r = qv::render::DefaultPresentRows();
    r.prepareFrame.run = &Capture;
    r.chain[0].run = &BaseGrade;
    return r;
  }();
  return rows;
}

// Frames with a preset at a quality, through the hooked chain.
double PresetMs(IDirect3DDevice9* device, int preset, int quality) {
  qv::render::PostFX& fx = qv::render::PostFX::Instance();
  fx.presetEnabled = true;
  fx.presetIndex = preset;
  fx.quality = quality;
  fx.lutDirty = true;
  MsPerFrame(device, kFrames / 10);  // programs compiled and targets made outside the timing
  const double ms = MsPerFrame(device, kFrames);
  fx.presetEnabled = false;
  return ms;
}

}  // namespace

int main() {
  RECT r{0, 0, kWidth, kHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExA(0, "STATIC", "qv present bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (window == nullptr || d3d == nullptr) {
    std::fprintf(stderr, "no window or no Direct3D 9\n");
    return 1;
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK) {
    std::fprintf(stderr, "CreateDevice failed\n");
    return 1;
  }
  qv::render::D3DHook& hook = qv::render::D3DHook::Instance();
  MsPerFrame(device, kFrames / 3);  // warm-up
  qv::render::PostFX& fx = qv::render::PostFX::Instance();
  fx.serverEnabled = true;
  fx.tint[0] = 1.f;
  fx.tint[1] = fx.tint[2] = 0.9f;
  fx.brightness = -0.05f;
  fx.vignette = 0.4f;
  constexpr int kNatural = 1, kUltra = 5, kLow = 0, kUltraQuality = 3;
  double bare = 0, hooked = 0, graded = 0, natural = 0, ultra = 0;
  Layers().Init();
  Layers().OpenLayer(0, "https://page.example/", 0, nullptr);
  qv::test::Paint(gWorld.Last(), kWidth, kHeight, 0x40202020u);
  double layered = 0;
  // Alternate, so a drift of the machine's load touches every side alike.
  for (int round = 0; round < kRounds; ++round) {
    bare += MsPerFrame(device, kFrames);
    if (!hook.Install(qv::render::DefaultPresentRows())) {
      std::fprintf(stderr, "the Present hook could not be installed\n");
      return 1;
    }
    hooked += MsPerFrame(device, kFrames);
    hook.PublishRows(GradedRows());
    graded += MsPerFrame(device, kFrames);
    natural += PresetMs(device, kNatural, kLow);
    ultra += PresetMs(device, kUltra, kUltraQuality);
    hook.PublishRows(LayerRows());
    layered += MsPerFrame(device, kFrames);
    hook.RemoveHooks();
  }
  fx.ReleaseDeviceObjects();
  Layers().Shutdown();
  layered /= kRounds;
  bare /= kRounds;
  hooked /= kRounds;
  graded /= kRounds;
  natural /= kRounds;
  ultra /= kRounds;
  std::printf("%dx%d frame, bare Present:          %8.3f ms\n", kWidth, kHeight, bare);
  std::printf("%dx%d frame, through the chain:     %8.3f ms\n", kWidth, kHeight, hooked);
  std::printf("ratio (goal <= 1.05):               %8.3f\n", hooked / bare);
  std::printf("%dx%d frame, with the base grade:   %8.3f ms (ratio %.3f)\n", kWidth, kHeight, graded, graded / bare);
  std::printf("%dx%d frame, \"natural\" at Low:    %8.3f ms (ratio %.3f)\n", kWidth, kHeight, natural, natural / bare);
  std::printf("%dx%d frame, \"ultra\" at Ultra:    %8.3f ms (ratio %.3f)\n", kWidth, kHeight, ultra, ultra / bare);
  if (fx.presetsDisabled) {
    std::printf("the presets were switched off (%s): their rows timed no preset\n", fx.presetsDisabledReason.c_str());
  }
  ScreenUploads(device);
  std::printf("%dx%d frame, a layer changing 64x64: %8.3f ms (ratio %.3f)\n", kWidth, kHeight, layered,
              layered / bare);
  device->Release();
  d3d->Release();
  DestroyWindow(window);
  return 0;
}
