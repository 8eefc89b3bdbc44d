#pragma once
// The loading screen: a page of the player's choosing on browser layer 7
// while the game joins a server, fed the download progress, taken down when
// loading is over or the player dismisses it. Shown at most once per process.
// Game thread only.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/log/line_sink.h"
#include "platform/rate_limit.h"
#include "ui/loadscreen/loadscreen_progress.h"

namespace qv::core {
class Config;
}

namespace qv::ui {

class NuiManager;

// The built-in page: the built-in server's host; a deployment sets its own.
inline constexpr const char* kLoadscreenDefaultUrl = "https://play.qv-server.example/loadscreen/";
inline constexpr int kLoadscreenDefaultIdleMs = 15000;
inline constexpr int kLoadscreenDefaultTimeoutMs = 90000;
// No finishing rule looks before this: the server's manifest needs a moment.
inline constexpr uint32_t kLoadscreenGraceMs = 3000;
// Downloads count as over only after this long without any.
inline constexpr uint32_t kLoadscreenSettleMs = 1500;
inline constexpr uint32_t kLoadscreenProgressPeriodMs = 200;
// A page launches at most one link per this long (it runs outside the game).
inline constexpr uint32_t kLoadscreenLinkPeriodMs = 1000;
inline constexpr uint32_t kLoadscreenEscLines = 5;

struct LoadscreenDeps {
  NuiManager* nui = nullptr;
  core::Config* settings = nullptr;
  std::function<uint32_t()> tickCount;           // GetTickCount
  std::function<bool()> escapeDown;              // GetAsyncKeyState(VK_ESCAPE) high bit
  std::function<LoadscreenProgress()> progress;  // one snapshot of the downloads
  std::function<bool(const std::string&)> shellOpen;  // the shell's "open", shown normally
  core::LineSink* log = nullptr;
};
const LoadscreenDeps& ProductionLoadscreenDeps();

class Loadscreen {
 public:
  static Loadscreen& Instance();
  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit Loadscreen(LoadscreenDeps deps) : deps_(std::move(deps)) {}
  Loadscreen(const Loadscreen&) = delete;
  Loadscreen& operator=(const Loadscreen&) = delete;

  void Init();
  void OnRequestClass();
  void Tick();
  void Dismiss(const char* reason);
  void OnRequestSpawn();
  bool OnEscapeKey();
  void OnPageMessage(std::string_view message);

  bool enabled = false;
  bool captureInput = true;
  bool manualClose = true;
  bool readySent = false;
  bool open = false;
  bool done = false;
  std::string url;
  uint32_t shownTick = 0, lastBusyTick = 0, lastProgressTick = 0;
  bool sawActivity = false;
  uint32_t idleMs = std::numeric_limits<uint32_t>::max();
  uint32_t timeoutMs = 0;

  bool escLatch = false;      // ESC was down at the previous poll
  uint32_t escSeenCount = 0;  // ESC presses the window procedure saw

 private:
  // Our page is still the layer's: the server may replace or close layer 7.
  bool OwnsLayer() const;
  // The page went away under us: done, but the layer is no longer ours to close.
  void LoseLayer();
  void SendToPage(const std::string& text);
  void OpenLink(const std::string& link);
  void Line(core::LogLevel level, std::string_view text);  // a literal line builds no string
  bool Finished(const LoadscreenProgress& p, uint32_t now, uint32_t elapsed) const;

  LoadscreenDeps deps_;
  uint32_t openSerial_ = 0;  // the layer's serial when we opened it
  bool linkLaunched_ = false;
  uint32_t lastLinkTick_ = 0;
  platform::RateLimiter linkRefusals_{8, 100};
  // Reused texts: a progress message every 200 ms and a page's messages
  // allocate nothing once their blocks have grown.
  std::string progressText_;
  std::string pageName_, pageLink_;
};

// The start-up, frame and row entries of the process-wide screen.
void LoadscreenInit();
void LoadscreenTick();
void LoadscreenRequestClass();
void LoadscreenRequestSpawn();
bool LoadscreenEscapeKey();

}  // namespace qv::ui
