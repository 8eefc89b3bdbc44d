// The settings window open on Settings > HUD & Net, the heaviest sub-tab of
// this group: three cards, eleven sliders, combos and checkboxes, with both
// position blocks showing. Goal: at most 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include "overlay_bench_rig.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/settings_hudnet.h"

namespace {

using qv::overlay::Overlay;

int g_hudNetBodies = 0;

void DrawHudNetBody() {
  ++g_hudNetBodies;
  qv::overlay::PageTab = 5;
  qv::overlay::PageSubTab = 2;
  Overlay::Instance().DrawSettingsHudNet();
}

void BM_SettingsHudNetOpen(benchmark::State& state) {
  qv::bench::OverlayBenchRig rig;
  qv::overlay::OverlayOwners owners = qv::overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &DrawHudNetBody;
  const qv::overlay::OverlayOwners* previous = qv::overlay::BindOverlayOwners(&owners);
  Overlay& o = Overlay::Instance();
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

  qv::overlay::BindOverlayOwners(previous);
  qv::overlay::PageTab = -1;
  qv::overlay::PageSubTab = -1;
}

BENCHMARK(BM_SettingsHudNetOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
