// What the overlay costs per Present on the headless harness, with the
// window closed (the HUD's frame only) and open (the window's frame; its
// body is a later page's). Goals: closed at most 0.1 ms, open at most 0.5 ms.
// The loaded HUD frame (window closed; the bound HUD pieces with 256 server
// elements of which 8 dials, 6 toasts, 32 combat events, 64 name tags and
// every widget showing): at most 0.15 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include <string>
#include <vector>

#include "overlay_bench_rig.h"
#include "core/settings/config.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "platform/os_env.h"
#include "plugin/wiring/overlay_wiring.h"
#include "platform/game_call.h"
#include "support/fake_d3d_device.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/imgui_harness.h"
#include "support/sim_memory.h"

namespace {

using qv::overlay::Overlay;

using Rig = qv::bench::OverlayBenchRig;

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

// The HUD's load: a local ped, 64 live peers spread over the tag range, a
// running download and a newer build.
constexpr uint32_t kLocalPed = 0x02000000;
constexpr int kLoadPeers = 64;
constexpr int kLoadToasts = 6;
constexpr uint32_t kLoadEvents = 32;

std::vector<qv::assets::TransferProgress> LoadTransfers() {
  qv::assets::TransferProgress t;
  t.receivedChunks = 40;
  t.chunkCount = 100;
  t.assetId = 9;
  t.kind = 2;
  return {t, t};
}
qv::assets::HttpFetchProgress LoadHttp() {
  qv::assets::HttpFetchProgress h;
  h.queuedCount = 3;
  h.inFlight = 1;
  h.currentPath = "models/cars/infernus.dff";
  return h;
}
bool LoadUpdate() { return true; }
std::string LoadLatest() { return "2.0.0"; }
int LoadPeers(qv::network::PeerRecord* records, uint16_t* ids) {
  for (int i = 0; i < kLoadPeers; ++i) {
    qv::network::PeerRecord& p = records[i];
    p = qv::network::PeerRecord{};
    p.used = true;
    p.x = 100.0f + static_cast<float>(i);  // 0 to 63 m away: every one drawn
    p.y = 200.0f;
    p.z = 10.0f;
    p.flags = static_cast<uint8_t>(i & 3);
    p.health = 100;
    p.value = static_cast<uint8_t>(i & 1 ? 50 : 0);
    p.relayMs = 35;
    std::snprintf(p.name, sizeof p.name, "Player_%d", i);
    ids[i] = static_cast<uint16_t>(i + 1);
  }
  return kLoadPeers;
}
uint16_t LoadLocalId() { return 0; }
uint32_t LoadRemotePed(uint16_t id) { return id & 1 ? kLocalPed : 0; }  // half the numbers float
constexpr qv::overlay::HudWidgetSources kLoadSources{&LoadTransfers, &LoadHttp,
                                                      &LoadUpdate,    &LoadLatest,
                                                      &LoadPeers,     &LoadLocalId,
                                                      &LoadRemotePed};
void NoSound() {}
constexpr int kLoadDials = 8;

void BM_OverlayHudFrameLoaded(benchmark::State& state) {
  Rig rig;
  namespace L = qv::gta::layout;
  rig.mem.AddRange(kLocalPed, 0x1000);
  rig.mem.Put(kLocalPed + L::kEntityVtable, uint32_t{0x86D168});
  rig.mem.Put(kLocalPed + L::kEntityPlacement, qv::gta::GameVector{100.0f, 200.0f, 10.0f});
  rig.mem.Put(kLocalPed + L::kPedHealth, 75.0f);
  rig.mem.Put(kLocalPed + L::kPedArmour, 40.0f);
  // The game's two routines as plain answers: a recording fake would time its own log.
  using FindPed = decltype(qv::gta::routines::kFindPlayerPed);
  using Project = decltype(qv::gta::routines::kCalcScreenCoors);
  FindPed::Fake findPed = [](int32_t) { return kLocalPed; };
  Project::Fake project = [](const qv::gta::GameVector* p, qv::gta::GameVector* s, float*, float*, uint8_t,
                             uint8_t) -> uint8_t {
    *s = qv::gta::GameVector{200.0f + (p->x - 100.0f) * 12.0f, 300.0f, 5.0f};
    return 1;
  };
  qv::platform::BindGameFake(qv::gta::routines::kFindPlayerPed.Address(), typeid(FindPed::Signature), &findPed);
  qv::platform::BindGameFake(qv::gta::routines::kCalcScreenCoors.Address(), typeid(Project::Signature), &project);
  const qv::overlay::OverlayOwners* owners = qv::overlay::BindOverlayOwners(&qv::core::ProductionOverlayOwners());
  const qv::overlay::HudWidgetSources* sources = qv::overlay::BindHudWidgetSources(&kLoadSources);

  Overlay& o = Overlay::Instance();
  o.input.visible = false;
  o.english = true;
  o.statusHud = true;
  o.statusHudPos = 1;
  o.peerNametags = true;
  auto& toasts = qv::overlay::NotificationManager::Instance();
  toasts.Init();
  for (int i = 0; i < kLoadToasts; ++i)
    toasts.Push(static_cast<uint8_t>(i & 3), "Screenshot saved", "The picture went to the capture folder\nsecond line",
                60000);
  rig.os.tick += 1000;  // past the cards' fade-in
  auto& feed = qv::overlay::CombatFeed::Instance();
  const qv::overlay::CombatFeedDeps productionFeed = feed.deps;
  feed.deps.playHitSound = &NoSound;
  feed.deps.now = [] { return qv::platform::Os().TickCount(); };
  feed.Init(100);
  for (uint32_t i = 0; i < kLoadEvents; ++i)
    feed.OnHitEvent(static_cast<uint8_t>(i % 3), static_cast<uint16_t>(i), 10 + i);  // the clock stands: all shown

  auto& hud = qv::overlay::HudManager::Instance();
  hud.Init();
  constexpr uint8_t kOtherKinds[] = {qv::overlay::kHudText, qv::overlay::kHudBar, qv::overlay::kHudLine,
                                     qv::overlay::kHudRect, qv::overlay::kHudCircle};
  for (int i = 0; i < qv::overlay::kHudElements; ++i) {
    qv::overlay::HudElement& e = hud.elements[i];
    e.active = true;
    e.kind = i < kLoadDials ? uint8_t{qv::overlay::kHudDial} : kOtherKinds[i % 5];
    e.x = 0.05f + 0.003f * static_cast<float>(i);
    e.y = 0.1f + 0.002f * static_cast<float>(i);
    e.w = e.kind == qv::overlay::kHudDial ? 60.0f : 0.08f;
    e.h = e.kind == qv::overlay::kHudDial ? 60.0f : 0.02f;
    e.value = 0.5f;
    e.flags = qv::overlay::kHudVisible | qv::overlay::kHudFilled;
    e.anchor = static_cast<uint8_t>(i % 5);
    e.text = "Server text " + std::to_string(i);
  }

  o.Render();  // the atlas and the panels' first sizing
  o.Render();
  for (auto _ : state) o.Render();
  state.counters["goal_us"] = 150.0;

  hud.Shutdown();

  feed.Shutdown();
  feed.deps = productionFeed;
  toasts.Shutdown();
  o.statusHud = false;
  o.peerNametags = false;
  qv::overlay::BindHudWidgetSources(sources);
  qv::overlay::BindOverlayOwners(owners);
  qv::platform::UnbindGameFake(qv::gta::routines::kCalcScreenCoors.Address());
  qv::platform::UnbindGameFake(qv::gta::routines::kFindPlayerPed.Address());
}

BENCHMARK(BM_OverlayFrameClosed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayFrameOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayHudFrameLoaded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
