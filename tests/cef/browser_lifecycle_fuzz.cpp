// Browser layers and world screens over the real backend and a scripted
// runtime, with the runtime's creation callbacks delivered at points the
// input picks. An input is a list of steps, each a byte: its low three bits
// pick the step, the rest is its argument. After every delivery a browser is
// either left alone (its owner still wants it) or muted and closed at once;
// after the input's end, with every creation delivered, each browser the
// runtime made is closed or owned by exactly one open layer or active screen,
// never both; after both managers shut down, every one is closed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_cef.h"
#include "support/fake_os.h"
#include "support/fuzz_oracle.h"
#include "platform/net/checkpoint_port.h"
#include "ui/cef/browser_runtime_state.h"
#include "ui/cef/cef_backend.h"
#include "ui/nui/nui_manager.h"
#include "ui/world_screens/world_screen_manager.h"

namespace {

// A delivered browser, its host and its main frame in one object, noting the
// host calls that matter here as codes: the shared fake keeps a string per
// call.
class Arrival final : public CefBrowser, public CefBrowserHost, public CefFrame {
 public:
  enum Call : uint8_t { kMute, kUnmute, kCloseForced, kClose, kResized, kInput };

  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return this; }
  int GetIdentifier() override { return 1; }
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force) override { Note(force ? kCloseForced : kClose); }
  void WasResized() override { Note(kResized); }
  void SetAudioMuted(bool mute) override { Note(mute ? kMute : kUnmute); }
  void SendKeyEvent(const CefKeyEvent&) override { Note(kInput); }
  void SendMouseClickEvent(const CefMouseEvent&, MouseButtonType, bool, int) override { Note(kInput); }
  void SendMouseMoveEvent(const CefMouseEvent&, bool) override { Note(kInput); }
  void SendMouseWheelEvent(const CefMouseEvent&, int, int) override { Note(kInput); }
  bool IsValid() override { return true; }
  bool IsMain() override { return true; }
  CefString GetURL() override { return "https://p.test/"; }
  void LoadURL(const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}

  // The first two calls, how many there were, and whether any was a forced close.
  Call first[2] = {};
  uint32_t calls = 0;
  bool closedForced = false;

  // As new, for its next delivery.
  void Clear() {
    first[0] = first[1] = Call{};
    calls = 0;
    closedForced = false;
  }

 private:
  void Note(Call c) {
    if (calls < 2) first[calls] = c;
    ++calls;
    closedForced = closedForced || c == kCloseForced;
  }
  IMPLEMENT_REFCOUNTING(Arrival);
};

class NullSink : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

void NoDllDirectory(const std::wstring&) {}
void* NoInstance() { return nullptr; }
bool BindNothing(const std::wstring&, qv::core::LineSink&) { return true; }

NullSink gSink;
const qv::ui::CefBackendDeps kBackendDeps{&gSink, &NoDllDirectory, &NoInstance, &BindNothing};

// Steps an input runs. Every create stays on record to the end of its input
// (its delivery and the end checks walk them), so a step costs more the later
// it comes, and a 300 s run's inputs grew to the cap. The seeds' sequences
// (each a fault once found) take 3 to 14 steps, and 4-step inputs already
// reach every edge the target has; this many still open, close and deliver
// the busiest sequences found, with the runtime started within each input.
// At 128 steps a run made a fifth of the inputs it makes at this cap.
constexpr size_t kMaxSteps = 16;

// Short enough to be held in place (no heap block per create).
constexpr const char* kLayerUrl = "https://l.test/";
constexpr const char* kScreenUrl = "https://s.test/";

// In the game the network checkpoint listens before any page opens; without
// it every page is refused before the runtime is asked, and no input reaches
// anything this target is for.
constexpr uint16_t kCheckpointPort = 47100;

// Kept for the run: the scripted runtime and the OS, the two managers and the
// harness's lists. After each input both managers are reset (building them
// anew was about 4 % of an input) and compared with managers never used, and
// the lists emptied, so nothing of one input reaches the next.
struct Run {
  qv::test::FakeCef cef;
  qv::test::FakeOs os;
  uint32_t tick = 1000;
  uint32_t nextRaster = 0x100;
  qv::ui::NuiManagerDeps nuiDeps{[] { return static_cast<qv::ui::IBrowserBackend*>(new qv::ui::CefBackend(kBackendDeps)); },
                                 nullptr, nullptr, nullptr};
  qv::ui::NuiManager layersKept{nuiDeps};
  const qv::ui::NuiManager layersFresh{nuiDeps};
  qv::ui::WorldScreenManager screensKept{Deps()};
  const qv::ui::WorldScreenManager screensFresh{Deps()};
  // The browsers delivered, kept for the run: the n-th create of an input is
  // delivered the n-th (a heap block per delivery was a sixth of an input's blocks).
  // Only the harness holds one between inputs (checked at each input's end),
  // so a reference the code under test kept or dropped once too often is
  // still caught, as the leak check and the sanitizer caught it per block.
  std::vector<CefRefPtr<Arrival>> browsers;
  // One per create of the runtime: its browser once delivered, else null.
  std::vector<Arrival*> delivered;
  // Creates before this one are all delivered.
  size_t firstPending = 0;

  Run() {
    qv::platform::net::SetCheckpointPort(kCheckpointPort);
    cef.recordCalls = false;  // never read here
    cef.recordText = false;   // nor these
    os.hostFileNameW = L"C:\\Games\\gta_sa.exe";
    delivered.reserve(kMaxSteps);
    cef.creates.reserve(kMaxSteps);
    cef.contexts.reserve(kMaxSteps);
    browsers.reserve(kMaxSteps);
    while (browsers.size() < kMaxSteps) browsers.push_back(new Arrival());
  }

  qv::ui::WorldScreenDeps Deps() {
    qv::ui::WorldScreenDeps d;
    d.makeBackend = [] { return std::unique_ptr<qv::ui::IBrowserBackend>(new qv::ui::CefBackend(kBackendDeps)); };
    d.createRaster = [this](int, int) { return nextRaster++; };
    d.lockRaster = [](uint32_t, int*) -> void* { return nullptr; };
    d.unlockRaster = [](uint32_t) {};
    d.destroyRaster = [](uint32_t) {};
    d.logRasterInfo = [](uint32_t) {};
    d.bindRaster = [](uint32_t, const std::string&, uint32_t) { return true; };
    d.unbindRaster = [](uint32_t, const std::string&) { return true; };
    d.checkServerUrl = [](const std::string&, const char*) { return true; };
    d.wrapperUrlSetting = [] { return std::string(); };
    d.listenerPosition = [](float*, float*, float*) { return false; };
    d.tickCount = [this] { return tick; };
    return d;
  }

  qv::ui::NuiManager& layers() { return layersKept; }
  qv::ui::WorldScreenManager& screens() { return screensKept; }

  void Begin() {
    tick = 1000;
    nextRaster = 0x100;
    firstPending = 0;
    cef.creates.clear();
    cef.contexts.clear();
    cef.schemes.clear();
    delivered.clear();
    layers().Init();
    screens().Init("");
  }

  // What the input made goes before the next input starts.
  void End() {
    layers().Reset();
    screens().Reset();
    CheckReset();
    cef.creates.clear();
    cef.contexts.clear();  // the runtime lets a browser's context go with it
    cef.schemes.clear();
    cef.initApp = nullptr;
    CheckBrowsersReleased();
    delivered.clear();
  }

  // The creation callback of the n-th create not delivered yet (counted from
  // the oldest); a browser delivered to a client its owner let go is muted
  // and closed during the callback, any other is left alone.
  void Deliver(size_t n) {
    delivered.resize(cef.creates.size());
    while (firstPending < delivered.size() && delivered[firstPending]) ++firstPending;
    for (size_t i = firstPending; i < delivered.size(); ++i) {
      if (delivered[i]) continue;
      if (n-- != 0) continue;
      if (i >= browsers.size()) browsers.push_back(new Arrival());  // more creates than steps: kept too
      Arrival& b = *browsers[i];
      b.Clear();
      delivered[i] = &b;
      cef.creates[i].client->GetLifeSpanHandler()->OnAfterCreated(&b);
      CheckArrival(b);
      return;
    }
  }
  void DeliverAll() {
    delivered.resize(cef.creates.size());
    for (size_t i = firstPending; i < delivered.size(); ++i)
      if (!delivered[i]) Deliver(0);
  }

  QV_FUZZ_ORACLE static void CheckArrival(const Arrival& b) {
    if (b.calls == 0) return;
    if (b.calls != 2 || b.first[0] != Arrival::kMute || b.first[1] != Arrival::kCloseForced) std::abort();
  }

  // How many open layers and active screens hold this client.
  QV_FUZZ_ORACLE int Owners(const CefClient* client) const {
    int owners = 0;
    for (uint8_t i = 0; i < qv::ui::kNuiLayerCount; ++i) {
      const qv::ui::NuiLayer& l = layersKept.Layer(i);
      if (l.backend != nullptr && static_cast<const qv::ui::CefBackend*>(l.backend)->Client() == client) ++owners;
    }
    for (int s = 0; s < qv::ui::kWorldScreenSlots; ++s) {
      const auto& backend = screensKept.Surface(s).backend;
      if (backend && static_cast<const qv::ui::CefBackend*>(backend.get())->Client() == client) ++owners;
    }
    return owners;
  }

  QV_FUZZ_ORACLE static bool Closed(const Arrival& b) { return b.closedForced; }

  QV_FUZZ_ORACLE void CheckEnd() {
    for (size_t i = 0; i < delivered.size(); ++i) {
      const int owners = Owners(cef.creates[i].client.get());
      const bool closed = Closed(*delivered[i]);
      if (owners > 1 || closed == (owners == 1)) std::abort();
    }
    if (qv::ui::GetBrowserRuntimeState().creating.load() != 0) std::abort();
  }

  // A reset that leaves anything behind would carry one input into the next.
  QV_FUZZ_ORACLE void CheckReset() const {
    if (!layersKept.SameStateAs(layersFresh) || !screensKept.SameStateAs(screensFresh)) std::abort();
  }

  QV_FUZZ_ORACLE void CheckAllClosed() {
    for (const Arrival* b : delivered)
      if (!Closed(*b)) std::abort();
  }

  // With the input's clients gone, no browser of it may be held by anything
  // but the harness (released once too often, it would be freed already).
  QV_FUZZ_ORACLE void CheckBrowsersReleased() const {
    for (const Arrival* b : delivered)
      if (!b->HasOneRef()) std::abort();
  }

  void Step(uint8_t byte) {
    const uint8_t arg = byte >> 3;
    static const char* const kTextures[] = {"screen", "SCREEN", "tv", "Tv"};
    switch (byte & 7) {
      case 0:  // a server's page on a layer (one past the last now and then)
        layers().OpenLayer(arg % 9, kLayerUrl, 0, nullptr, "NuiManager");
        break;
      case 1:
        if (arg & 16)
          layers().CloseAllFromServer();
        else
          layers().CloseFromServer(arg % 8);
        break;
      case 2:  // the close the loading screen asks for, carried out by the frame
        layers().RequestClose(arg % 8);
        layers().Tick();
        break;
      case 3:
        screens().StartSurface(1000 + arg % 2, kTextures[(arg >> 1) % 4], kScreenUrl, 256, 256, arg & 1, 30,
                             false, 0, 0, 0, 3, 0);
        break;
      case 4:
        screens().StopSurface(arg % 2, "server stop");
        break;
      case 5:
        Deliver(arg);
        break;
      case 6:  // a frame
        tick += 33;
        layers().Tick();
        screens().Tick();
        break;
      default:  // a manager goes down and comes back
        if (arg & 1) {
          layers().Shutdown();
          layers().Init();
        } else {
          screens().Shutdown();
          screens().Init("");
        }
        break;
    }
  }
};

// One input from start to end; how many browsers the runtime was asked for.
size_t RunInput(Run& run, const uint8_t* data, size_t size) {
  qv::platform::ScopedOsBinding bind(run.os);
  qv::ui::CefBackend::ResetRuntimeForTest();
  run.Begin();
  for (size_t i = 0; i < size && i < kMaxSteps; ++i) run.Step(data[i]);
  run.DeliverAll();
  const size_t asked = run.cef.creates.size();
  run.CheckEnd();
  run.layers().Shutdown();
  run.screens().Shutdown();
  run.CheckAllClosed();
  run.End();
  qv::ui::CefBackend::ResetRuntimeForTest();
  return asked;
}

// A gate in front of the runtime (the checkpoint's port unset, say) would make
// every input a quiet no-op: a server's page on layer 0 must reach it first.
Run* NewRunThatReachesTheRuntime() {
  Run* run = new Run();
  const uint8_t kOnePage[] = {0};
  if (RunInput(*run, kOnePage, 1) == 0) {
    std::fputs("browser lifecycle: a server's page never reached the runtime\n", stderr);
    std::abort();
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Run* run = NewRunThatReachesTheRuntime();
  RunInput(*run, data, size);
  return 0;
}
