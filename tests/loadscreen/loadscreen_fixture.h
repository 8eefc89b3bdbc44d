#pragma once
// A loading screen over real browser layers with fake backends, the fake OS
// (clock and recorded shell calls), a settable ESC key and progress, and a
// private settings store. Table tests make one rig per case.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/config.h"
#include "nui/fake_backend.h"
#include "nui/nui_fixture.h"
#include "platform/os_env.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "ui/loadscreen/loadscreen.h"

namespace qv::test {

using Settings = std::vector<std::pair<const char*, const char*>>;

class LoadscreenRig {
 public:
  // Init with these settings on top of the defaults.
  explicit LoadscreenRig(const Settings& settings = {}) {
    nui.Init();
    for (const auto& [key, value] : settings) config.Set(key, value);
    screen.Init();
  }
  LoadscreenRig(const LoadscreenRig&) = delete;
  LoadscreenRig& operator=(const LoadscreenRig&) = delete;

  void Show() {
    screen.OnRequestClass();
    ASSERT_TRUE(screen.open);
    page = world.made.back();
  }
  // A frame at this many ms after the screen was shown.
  void At(uint32_t ms) {
    os.tick = screen.shownTick + ms;
    screen.Tick();
  }
  void Busy(bool busy) { progress.transfers = busy ? 1 : 0; }

  bool ClosePending() const { return nui.PendingClose(ui::kLoadscreenLayer); }
  int Dismissals() const { return sink.Count("Loadscreen: dismissed ("); }
  bool Dismissed(const std::string& reason) const {
    return sink.Has(core::kLogInf, "Loadscreen: dismissed (" + reason + ")");
  }
  int Sent(const std::string& needle) const {
    int n = 0;
    for (const std::string& s : page->sent) n += s.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  // The page's message through the layer, as the bridge delivers it.
  void PageSays(const std::string& json) { page->onMessage(json); }
  void ServerOpensLayerSeven() {
    const std::vector<uint8_t> bytes = OpenBytes(ui::kLoadscreenLayer, 0, "https://page.example/");
    RakNet::BitStream s(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
    nui.OnUiOpen(&s);
  }

  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  BackendWorld world;
  RecordingSink nuiSink, sink;
  ui::NuiManagerDeps nuiDeps{[this] { return static_cast<ui::IBrowserBackend*>(new FakeBackend(world)); },
                             [](uint8_t, RakNet::BitStream*) { return true; }, nullptr, &nuiSink};
  ui::NuiManager nui{nuiDeps};
  core::Config config;
  bool escDown = false;
  ui::LoadscreenProgress progress;
  ui::Loadscreen screen{ui::LoadscreenDeps{
      &nui, &config, [this] { return os.tick.load(); }, [this] { return escDown; }, [this] { return progress; },
      [](const std::string& link) { return platform::Os().ShellOpen(link); }, &sink}};
  std::shared_ptr<BackendRecord> page;
};

// One rig with the default settings (manual close).
class LoadscreenFixture : public ::testing::Test {
 protected:
  LoadscreenRig r_;
};

}  // namespace qv::test
