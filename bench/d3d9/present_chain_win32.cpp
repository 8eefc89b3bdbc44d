// What the Present hook adds to a frame on 32-bit Windows: a 1280x720 frame
// (Clear + Present) through our detour with every draw-chain row idle, as a
// ratio to the same frame on the bare device. Goal: at most 1.05. Then the
// same frame with the server's base grade (tint, brightness, vignette) drawn by
// post-processing; llvmpipe shades on the CPU, so that ratio is a baseline
// for later changes, not a goal. Last, the frame with a full-screen browser
// layer whose page repaints a 64x64 patch every frame. Run by hand
// (a window and a device need Xvfb):
//   QV_WINE_XVFB=1 scripts/wine32-run build/win32/wineprefix build/win32/bench/d3d9/qv_win32_benchmark.exe
// (Google Benchmark is not built for this target; a plain timed loop instead.)
#include <d3d9.h>
#include <windows.h>

#include <cstdio>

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

void BaseGrade(uintptr_t device) { qv::render::PostFX::Instance().RenderAtPresent(device); }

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

// The chain with post-processing's row bound, the rest idle.
const qv::render::PresentRows& GradedRows() {
  static const qv::render::PresentRows rows = [] {
    qv::render::PresentRows r = qv::render::DefaultPresentRows();
    r.chain[0].run = &BaseGrade;
    return r;
  }();
  return rows;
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
  Layers().Init();
  Layers().OpenLayer(0, "https://page.example/", 0, nullptr);
  qv::test::Paint(gWorld.Last(), kWidth, kHeight, 0x40202020u);
  double bare = 0, hooked = 0, graded = 0, layered = 0;
  // Alternate, so a drift of the machine's load touches every side alike.
  for (int round = 0; round < kRounds; ++round) {
    bare += MsPerFrame(device, kFrames);
    if (!hook.Install(qv::render::DefaultPresentRows())) {
      std::fprintf(stderr, "the Present hook could not be installed\n");
      return 1;
    }
    hooked += MsPerFrame(device, kFrames);
    hook.SetRows(GradedRows());
    graded += MsPerFrame(device, kFrames);
    hook.SetRows(LayerRows());
    layered += MsPerFrame(device, kFrames);
    hook.RemoveHooks();
  }
  fx.ReleaseDeviceObjects();
  Layers().Shutdown();
  layered /= kRounds;
  bare /= kRounds;
  hooked /= kRounds;
  graded /= kRounds;
  std::printf("%dx%d frame, bare Present:          %8.3f ms\n", kWidth, kHeight, bare);
  std::printf("%dx%d frame, through the chain:     %8.3f ms\n", kWidth, kHeight, hooked);
  std::printf("ratio (goal <= 1.05):               %8.3f\n", hooked / bare);
  std::printf("%dx%d frame, with the base grade:   %8.3f ms (ratio %.3f)\n", kWidth, kHeight, graded, graded / bare);
  std::printf("%dx%d frame, a layer changing 64x64: %8.3f ms (ratio %.3f)\n", kWidth, kHeight, layered,
              layered / bare);
  device->Release();
  d3d->Release();
  DestroyWindow(window);
  return 0;
}
