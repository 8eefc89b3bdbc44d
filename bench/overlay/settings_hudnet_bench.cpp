// The settings window open on Settings > HUD & Net, the heaviest sub-tab of
// this group: three cards, eleven sliders, combos and checkboxes, with both
// position blocks showing. Goal: at most 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/settings_hudnet.h"
#include "platform/os_env.h"
#include "support/fake_d3d_device.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/imgui_harness.h"
#include "support/sim_memory.h"

namespace {

using qv::overlay::Overlay;

constexpr uintptr_t kHudNetDevice = 0xD3D0;

int g_hudNetBodies = 0;

void DrawHudNetBody() {
  ++g_hudNetBodies;
  qv::overlay::PageTab = 5;
  qv::overlay::PageSubTab = 2;
  Overlay::Instance().DrawSettingsHudNet();
}

void BM_SettingsHudNetOpen(benchmark::State& state) {
  qv::test::FakeOs os;
  qv::platform::ScopedOsBinding osBinding{os};
  qv::test::FlatMemory mem;
  qv::test::ScopedMemBinding memBinding{mem};
  mem.AddRange(0xBA6000, 0x1000);
  mem.AddRange(0xB7C000, 0x1000);
  mem.AddRange(0xB73000, 0x1000);
  qv::test::FakeD3dDevice device;
  qv::core::Config config;
  const auto window = os.windows.Add({"Grand theft auto San Andreas", "GTA: San Andreas"});
  device.Add(kHudNetDevice).creation.focusWindow = window;
  qv::test::ResetFakeOverlayBackend();

  qv::overlay::OverlayOwners owners = qv::overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &DrawHudNetBody;
  const qv::overlay::OverlayOwners* previous = qv::overlay::BindOverlayOwners(&owners);
  Overlay& o = Overlay::Instance();
  o.SetDeps(qv::overlay::OverlayDeps{&device, &qv::test::FakeOverlayBackendRow(), &config, [] { return true; }});
  o.ResetForTest();
  o.Init(kHudNetDevice);
  o.input.visible = true;
  o.english = true;
  o.combatLog = true;
  o.combatLogPos = qv::overlay::kCombatLogCustomPos;
  o.statusHudPos = qv::overlay::kStatusHudCustomPos;
  o.uiScalePercent = 100;  // the scale slider instead of the "currently" line

  o.Render();  // the atlas and the window's first layout
  o.Render();
  if (g_hudNetBodies == 0) state.SkipWithError("the window body was not drawn");
  for (auto _ : state) o.Render();
  state.counters["goal_us"] = 500.0;

  o.ResetForTest();
  o.SetDeps(qv::overlay::OverlayDeps{});
  qv::overlay::BindOverlayOwners(previous);
  qv::overlay::PageTab = -1;
  qv::overlay::PageSubTab = -1;
}

BENCHMARK(BM_SettingsHudNetOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
