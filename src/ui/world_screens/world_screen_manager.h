#pragma once
// Live web pages on textures of game models: each screen is an off-screen
// browser uploaded into a RenderWare raster that replaces one texture of a
// model on every instance, with sound that can fade with the local player's
// distance from a point. At most two screens. Game thread only; no lock.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "ui/cef/ibrowser_backend.h"

namespace RakNet {
class BitStream;
}

namespace qv::ui {

inline constexpr int kWorldScreenSlots = 2;  // each is a full renderer process
inline constexpr uint8_t kScreenTexNameMax = 48;
inline constexpr uint8_t kScreenUrlMax = 250;
inline constexpr uint32_t kScreenModelMax = 19999;
inline constexpr uint8_t kScreenFlagAudio = 0x01;
inline constexpr uint32_t kScreenRasterRetryMs = 1000;
inline constexpr uint32_t kScreenAudioPeriodMs = 150;
inline constexpr float kScreenDefaultFullRadius = 3.0f;
// Hysteresis of the far flag: back in range only inside this share of the silent radius.
inline constexpr float kScreenUnmuteShare = 0.97f;
inline constexpr float kScreenGainStep = 0.01f;
inline constexpr const char* kVideoScreenPrefix = "qvscreen://youtube/";
inline constexpr const char* kWrapperUrlKey = "world_screen_wrapper_url";

// What the screens use from the browser backend, the RenderWare layer, the
// texture bindings, the URL policy, the settings, the game and the clock.
// Rasters are game addresses; 0 is none.
struct WorldScreenDeps {
  std::function<std::unique_ptr<IBrowserBackend>()> makeBackend;
  std::function<uint32_t(int width, int height)> createRaster;
  std::function<void*(uint32_t raster, int* pitch)> lockRaster;
  std::function<void(uint32_t raster)> unlockRaster;
  std::function<void(uint32_t raster)> destroyRaster;
  std::function<void(uint32_t raster)> logRasterInfo;
  std::function<bool(uint32_t modelId, const std::string& texName, uint32_t raster)> bindRaster;
  std::function<bool(uint32_t modelId, const std::string& texName)> unbindRaster;
  // A plain function: each screen's browser keeps a policy calling it, which
  // the runtime may hold past the screen and the manager; an address of code
  // is held in place (no heap block per screen) and outlives both.
  bool (*checkServerUrl)(const std::string& url, const char* who) = nullptr;
  std::function<std::string()> wrapperUrlSetting;
  // The local player's position; false when there is no player.
  std::function<bool(float* x, float* y, float* z)> listenerPosition;
  std::function<uint32_t()> tickCount;
};

struct WorldScreenSurface {
  std::unique_ptr<IBrowserBackend> backend;
  uint32_t raster = 0;
  uint32_t modelId = std::numeric_limits<uint32_t>::max();
  std::string texName;
  std::string url;
  int width = 0, height = 0;
  int frameIntervalMs = 33;
  uint32_t lastUploadTick = 0, lastRasterAttemptTick = 0;
  bool active = false;
  bool needsRaster = false;
  bool rasterInfoLogged = false, firstFrameLogged = false;
  bool audio = false;
  bool positional = false;
  float x = 0, y = 0, z = 0;
  float fullRadius = kScreenDefaultFullRadius;
  float silentRadius = 0;
  uint32_t lastAudioTick = 0;
  float lastGain = -1.0f;
  bool isFar = true;  // the listener is out of range and the browser muted

  bool operator==(const WorldScreenSurface&) const = default;
};

class WorldScreenManager {
 public:
  static WorldScreenManager& Instance();
  explicit WorldScreenManager(WorldScreenDeps deps) : deps_(std::move(deps)) {}
  WorldScreenManager(const WorldScreenManager&) = delete;
  WorldScreenManager& operator=(const WorldScreenManager&) = delete;

  void Init(const std::string& dataDir);
  void OnWorldScreenCommand(RakNet::BitStream* stream);
  bool StartSurface(uint32_t modelId, const std::string& texName, const std::string& url, uint16_t width,
                    uint16_t height, uint8_t flags, uint8_t fps, bool positional, float x, float y, float z,
                    float fullRadius, float silentRadius);
  void StopSurface(int slot, const char* reason);
  std::string ResolveScreenUrl(const std::string& url);
  void Tick();
  void OnDeviceReset();
  void Shutdown();
  // Back to what a manager made with the same deps holds (shut down first): a
  // fuzz target's per-input start. The web root Init set stays (it is the
  // process's, not the manager's).
  void Reset();
  // Whether every surface and flag equals `other`'s (the deps are not compared).
  bool SameStateAs(const WorldScreenManager& other) const;

  bool Ready() const { return ready_; }
  const WorldScreenSurface& Surface(int slot) const { return surfaces_[slot]; }
  const std::string& WrapperPagePath() const { return wrapperPagePath_; }

 private:
  bool CreateRaster(WorldScreenSurface& s);
  void DropRaster(WorldScreenSurface& s);
  void UpdateAudio(WorldScreenSurface& s, uint32_t now);
  void Upload(WorldScreenSurface& s, uint32_t now);

  WorldScreenDeps deps_;
  WorldScreenSurface surfaces_[kWorldScreenSlots];
  bool ready_ = false;
  std::string wrapperPagePath_;
};

// A side rounded as screens use it: 0 gives `zeroGives`, then clamped to
// 64..1024 and rounded down to a power of two.
int ScreenSide(int asked, int zeroGives);
// Gain of a listener at distance d: 1 inside full, 0 beyond silent, a squared fade between.
float ScreenGain(float d, float fullRadius, float silentRadius);

// The start-up, frame, device-reset, shutdown and RPC rows.
void InitWorldScreens(const std::string& dataDir);
void WorldScreensFrameStep();
void WorldScreensDeviceReset();
void ShutdownWorldScreens();
void HandleWorldScreenCommand(RakNet::BitStream& stream);

}  // namespace qv::ui
