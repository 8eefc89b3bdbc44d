// The overlay's frame with the window open on the Patches page: the whole
// catalogue (29 rows, the LAA card, the frame-limit block), then with a
// filter folding every entry's texts each frame and a row flashing.
// Goal: at most 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "overlay_bench_rig.h"
#include "fixes/patches/gta_patches.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/window_tables.h"
#include "plugin/wiring/overlay_wiring.h"

namespace {

using qv::overlay::Overlay;

// The overlay rig with the catalogue's rows (nothing applied) and the
// production owners, so the window body draws the real page.
struct PatchesRig : qv::bench::OverlayBenchRig {
  PatchesRig() {
    qv::fixes::GtaPatches::Instance().Init(0);
    previousOwners = qv::overlay::BindOverlayOwners(&qv::core::ProductionOverlayOwners());
  }
  ~PatchesRig() { qv::overlay::BindOverlayOwners(previousOwners); }
  const qv::overlay::OverlayOwners* previousOwners = nullptr;
};

void RunPatchesPage(benchmark::State& state, const char* filter, const char* flashId) {
  PatchesRig rig;
  if (qv::fixes::GtaPatches::Instance().Entries().size() != 29) {
    state.SkipWithError("the catalogue did not build");
    return;
  }
  Overlay& o = Overlay::Instance();
  o.input.visible = true;
  o.english = true;
  o.currentTab = qv::overlay::kPatchesTab;
  std::snprintf(o.patchFilter, sizeof(o.patchFilter), "%s", filter);
  o.Render();  // the atlas and the window's first layout
  o.Render();
  if (flashId != nullptr) o.highlightPatchId = flashId;
  for (auto _ : state) {
    // A flash that never runs out while timed.
    o.highlightPatchUntil = 1e9;
    o.Render();
  }
  o.highlightPatchId.clear();
  o.patchFilter[0] = '\0';
  state.counters["goal_us"] = 500.0;
}

void BM_OverlayPatchesPage(benchmark::State& state) { RunPatchesPage(state, "", nullptr); }
void BM_OverlayPatchesPageFilteredFlashing(benchmark::State& state) {
  RunPatchesPage(state, "er", "muzzleflash");
}

BENCHMARK(BM_OverlayPatchesPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayPatchesPageFilteredFlashing)->Unit(benchmark::kMicrosecond);

}  // namespace
