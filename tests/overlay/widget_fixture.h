#pragma once
// The HUD widgets over a simulated world: peds and vehicles in SimMemory, the
// local ped and the screen projection as recording game-routine fakes, a fake
// clock, the headless ImGui harness and a scripted sources row.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "game/game_routines.h"
#include "imgui.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/hud/widget_status.h"
#include "overlay/overlay.h"
#include "platform/os_env.h"
#include "support/fake_game_calls.h"
#include "support/fake_os.h"
#include "support/imgui_harness.h"
#include "support/sim_world.h"

namespace qv::overlay::testing {

// What the scripted sources row answers.
struct ScriptedSources {
  std::vector<assets::TransferProgress> transfers;
  assets::HttpFetchProgress http;
  bool updateAvailable = false;
  std::string latest;
  std::function<int(network::PeerRecord*, uint16_t*)> peers;
  uint16_t localId = 0xFFFF;
  std::vector<uint32_t> remotePeds = std::vector<uint32_t>(1024, 0);
};
inline ScriptedSources g_sources;

inline const HudWidgetSources kScriptedSources{
    [] { return g_sources.transfers; },
    [] { return g_sources.http; },
    [] { return g_sources.updateAvailable; },
    [] { return g_sources.latest; },
    [](network::PeerRecord* r, uint16_t* ids) { return g_sources.peers ? g_sources.peers(r, ids) : 0; },
    [] { return g_sources.localId; },
    [](uint16_t id) { return id < g_sources.remotePeds.size() ? g_sources.remotePeds[id] : 0u; },
};

// Puts every field the widgets read back to its start value.
inline void ResetWidgetFields(Overlay& o) {
  o.english = true;
  o.peerNametags = false;
  o.statusHud = false;
  o.statusHudPos = 0;
  o.statusHudX = 0.02f;
  o.statusHudY = 0.45f;
  o.downloadShown = 0.0f;
  o.downloadLinger = 0.0f;
  o.updateBannerDismissed = false;
  o.wordmarkTexture = 0;
  o.wordmarkWidth = o.wordmarkHeight = 0;
  StatusHudBottom = -1.0f;
}

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sources = ScriptedSources{};
    previous = BindHudWidgetSources(&kScriptedSources);
    ResetWidgetFields(O());
    localPed = world.AddPed(0, 100.0f, 200.0f, 10.0f).address;
    findPed.Returns(localPed);
    // The projection answers by script; every point asked is kept.
    project.Does([this](const gta::GameVector* p, gta::GameVector* s, float*, float*, uint8_t, uint8_t) -> uint8_t {
      asked.push_back(*p);
      if (!onScreen) return 0;
      *s = screenAt;
      return 1;
    });
  }
  void TearDown() override {
    ResetWidgetFields(O());
    BindHudWidgetSources(previous);
  }

  static Overlay& O() { return Overlay::Instance(); }
  // One frame around `body`; the vertices it drew.
  int Vertices(const std::function<void()>& body) { return harness.Frame(body)->TotalVtxCount; }
  // A window that sizes itself to its content shows from its second frame.
  int WindowVertices(const std::function<void()>& body) {
    Vertices(body);
    return Vertices(body);
  }

  test::SimWorld world;
  test::FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  test::ImGuiHarness harness;
  test::FakeGameRoutine<decltype(gta::routines::kFindPlayerPed)> findPed{gta::routines::kFindPlayerPed};
  test::FakeGameRoutine<decltype(gta::routines::kCalcScreenCoors)> project{gta::routines::kCalcScreenCoors};
  std::vector<gta::GameVector> asked;
  bool onScreen = true;
  gta::GameVector screenAt{400.0f, 300.0f, 5.0f};
  uint32_t localPed = 0;
  const HudWidgetSources* previous = nullptr;
};

}  // namespace qv::overlay::testing
