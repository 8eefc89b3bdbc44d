// What the overlay costs per Present on the headless harness, with the
// window closed (the HUD's frame only) and open (the window's frame; its
// body is a later page's). Goals: closed at most 0.1 ms, open at most 0.5 ms.
// Later owners add their loads to the frame through their rows.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "platform/os_env.h"
#include "support/fake_d3d_device.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/imgui_harness.h"
#include "support/sim_memory.h"

namespace {

using qv::overlay::Overlay;

constexpr uintptr_t kDevice = 0xD3D0;

struct Rig {
  Rig() {
    mem.AddRange(0xBA6000, 0x1000);
    mem.AddRange(0xB7C000, 0x1000);
    mem.AddRange(0xB73000, 0x1000);
    const auto window = os.windows.Add({"Grand theft auto San Andreas", "GTA: San Andreas"});
    device.Add(kDevice).creation.focusWindow = window;
    qv::test::ResetFakeOverlayBackend();
    Overlay::Instance().SetDeps(
        qv::overlay::OverlayDeps{&device, &qv::test::FakeOverlayBackendRow(), &config, [] { return true; }});
    Overlay::Instance().ResetForTest();
    Overlay::Instance().Init(kDevice);
  }
  ~Rig() {
    Overlay::Instance().ResetForTest();
    Overlay::Instance().SetDeps(qv::overlay::OverlayDeps{});
  }
  qv::test::FakeOs os;
  qv::platform::ScopedOsBinding osBinding{os};
  qv::test::FlatMemory mem;
  qv::test::ScopedMemBinding memBinding{mem};
  qv::test::FakeD3dDevice device;
  qv::core::Config config;
};

void Run(benchmark::State& state, bool open) {
  Rig rig;
  Overlay& o = Overlay::Instance();
  o.input.visible = open;
  o.Render();  // the atlas and the window's first layout
  for (auto _ : state) o.Render();
  state.counters["goal_us"] = open ? 500.0 : 100.0;
}

void BM_OverlayFrameClosed(benchmark::State& state) { Run(state, false); }
void BM_OverlayFrameOpen(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_OverlayFrameClosed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayFrameOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
