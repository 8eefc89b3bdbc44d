#pragma once
// Server-opened browser layers: up to eight windowless browsers drawn over
// the game at every Present, opened, moved, closed and messaged by the
// server; pages answer through the bridge as a client event.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/line_sink.h"
#include "platform/http/local_address.h"
#include "render/d3d9/d3d_device.h"
#include "ui/cef/ibrowser_backend.h"

namespace RakNet {
class BitStream;
}

namespace qv::ui {

// Settings keys of the URL policy.
inline constexpr std::string_view kNuiAllowInsecureKey = "nui_allow_insecure";  // 1: plain http allowed
inline constexpr std::string_view kNuiAllowedHostsKey = platform::kAllowedHostsKey;  // comma list; empty: any public host
inline constexpr size_t kMaxServerUrlBytes = 2048;

inline constexpr uint8_t kNuiLayerCount = 8;
// The layer the loading screen shows its page on.
inline constexpr uint8_t kLoadscreenLayer = 7;
// Flags bit 0: the layer takes the mouse and keyboard.
inline constexpr uint8_t kNuiCapturesInput = 0x01;
// Bounds of the server's and the pages' texts.
inline constexpr uint8_t kNuiMaxUrlBytes = 250;
inline constexpr uint16_t kNuiMaxServerMessageBytes = 4096;
inline constexpr size_t kNuiMaxPageMessageBytes = 1024;
inline constexpr size_t kNuiMaxQueuedPageMessages = 64;
// The size a full-screen layer's browser starts at, before its first draw.
inline constexpr int kNuiDefaultWidth = 1280, kNuiDefaultHeight = 720;
// Texture-creation failures are logged this many times in the process's life.
inline constexpr int kNuiTextureFailureLines = 3;

// Why a server URL is refused under these settings; null when it may be opened.
const char* ServerUrlRefusal(std::string_view url, bool allowInsecure, std::string_view allowedHosts);
// The refusal lines' rate limit starts over (tests that each expect a line).
void ResetServerUrlRefusalLines();

struct NuiLayer {
  IBrowserBackend* backend = nullptr;  // owned; null when closed
  uintptr_t texture = 0;               // DEFAULT pool, drawn; 0 until the first draw and after a reset
  uintptr_t staging = 0;               // SYSTEMMEM of the same size, filled from the browser's frame
  int texWidth = 0, texHeight = 0;     // as last drawn; 0 until then or after a rectangle change
  bool textureFilled = false;          // `texture` holds a frame of its size
  uint8_t flags = 0;
  bool open = false;
  float x = 0.0f, y = 0.0f, w = 1.0f, h = 1.0f;  // fractions of the viewport
  uint32_t openSerial = 0;                        // 0: never opened
  std::function<void(const std::string&)> onMessage;  // the opener's, while open
};

struct NuiPageMessage {
  uint8_t layer;
  std::string json;
};

struct NuiManagerDeps {
  // A new backend for a layer the manager opens; it owns and deletes it.
  std::function<IBrowserBackend*()> newBackend;
  // A client event on RPC 206; false when the send was refused.
  std::function<bool(uint8_t event, RakNet::BitStream* payload)> sendChannel;
  render::D3dDevice* device;
  core::LineSink* log;
};
const NuiManagerDeps& ProductionNuiManagerDeps();

class NuiManager {
 public:
  static NuiManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit NuiManager(const NuiManagerDeps& deps);
  ~NuiManager();
  NuiManager(const NuiManager&) = delete;
  NuiManager& operator=(const NuiManager&) = delete;

  // Start-up: the manager takes commands from here on.
  void Init();

  // Channel commands (the stream just behind the command byte).
  void OnUiOpen(RakNet::BitStream* stream);
  void OnUiMessage(RakNet::BitStream* stream);
  // What the close and rectangle decodes land on, each after its checks.
  void CloseFromServer(uint8_t layer);  // 0..7
  void CloseAllFromServer();
  void RecomputeCapture();
  void SetRectFromServer(uint8_t layer, float x, float y, float w, float h);

  // `serverPolicyAs`: the server chose the page, so every later main-frame
  // navigation passes CheckServerUrl too, logged as that caller; null for the
  // player's own pages.
  bool OpenLayer(uint8_t layer, const std::string& url, uint8_t flags,
                 std::function<void(const std::string&)> onMessage, const char* serverPolicyAs = nullptr);
  // Does not recompute the capture flag (its callers do).
  void CloseLayer(uint8_t layer);
  // Carried out by the next Tick (the loading screen asks for its layer).
  void RequestClose(uint8_t layer);

  void Tick();
  void Render(uintptr_t device);
  // Before a device Reset: both textures of every layer go, sizes stay.
  void ReleaseTextures();
  // A window message while some layer captures input; true when a layer took it.
  bool OnInput(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void Shutdown();
  // Back to what a manager made with the same deps holds (shut down first),
  // keeping the message queue's storage: a fuzz target's per-input start.
  void Reset();
  // Whether every layer, flag, counter and queued message equals `other`'s
  // (the deps are not compared).
  bool SameStateAs(const NuiManager& other) const;

  bool Ready() const { return ready_; }
  bool AnyCapturesInput() const { return anyCapturesInput_; }
  // Changes with every OpenLayer of the layer, so an opener can tell its page
  // was replaced; 0 before the first.
  uint32_t OpenSerial(uint8_t layer) const { return layer < kNuiLayerCount ? layers_[layer].openSerial : 0; }
  bool IsOpen(uint8_t layer) const { return layer < kNuiLayerCount && layers_[layer].open; }
  const NuiLayer& Layer(uint8_t layer) const { return layers_[layer % kNuiLayerCount]; }
  bool PendingClose(uint8_t layer) const { return layer < kNuiLayerCount && pendingClose_[layer]; }
  size_t QueuedPageMessages();

  // The policy with the current settings; a refusal is logged as
  // "<who>: refused a server URL - <reason> (<url>)" (who "NUI" when null).
  static bool CheckServerUrl(const std::string& url, const char* who);
  // A rectangle in fractions of the viewport, made safe to draw: anything
  // non-finite or absurd becomes the full screen; the rest is clamped inside.
  static void SanitizeRect(float& x, float& y, float& w, float& h);

 private:
  void QueuePageMessage(uint8_t layer, const std::string& json);
  void DropLayer(NuiLayer& layer);
  void DropTextures(NuiLayer& layer);
  bool PrepareTextures(uintptr_t device, NuiLayer& layer, int pw, int ph);
  bool Upload(uintptr_t device, NuiLayer& layer);
  void LogLine(core::LogLevel level, const char* text);

  const NuiManagerDeps& deps_;
  std::array<NuiLayer, kNuiLayerCount> layers_{};
  std::array<bool, kNuiLayerCount> pendingClose_{};
  bool anyCapturesInput_ = false;
  bool ready_ = false;
  uint32_t lastSerial_ = 0;
  int textureFailureLines_ = 0;
  mutable std::mutex queueMutex_;
  // The first queuedCount_ entries are queued; the rest were sent and keep
  // their text's block, so a page talking every frame allocates nothing.
  std::vector<NuiPageMessage> pageMessages_;
  size_t queuedCount_ = 0;
  // Tick's side of the queue (game thread only): swapped with it each frame,
  // so neither vector is reallocated while pages keep talking.
  std::vector<NuiPageMessage> sendBatch_;
};

}  // namespace qv::ui
