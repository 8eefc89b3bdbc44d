#pragma once
// One server asset turning in a window: the server opens and closes it, the
// game's renderer draws it into the frame from a call spliced into Idle, and
// the player's answer goes back once per open. Game thread only.
#include <cstdint>
#include <string>

#include "network/owner_rows/model_preview_view.h"

namespace RakNet {
class BitStream;
}

namespace qv::render {

// Result codes sent back to the server.
enum PreviewResultCode : uint8_t {
  kPreviewClosed = 0,
  kPreviewBuy = 1,
  kPreviewFailed = 2,
  kPreviewDisabled = 3,
};

// Field limits of the open command.
inline constexpr uint8_t kPreviewTitleMax = 48;
inline constexpr uint8_t kPreviewTextMax = 96;
inline constexpr uint8_t kPreviewKinds = 4;        // 0 vehicle, 1..3 alike
inline constexpr uint32_t kPreviewAssetWaitMs = 30000;
inline constexpr int kPreviewDrawFailureLimit = 90;  // about one and a half seconds of frames
inline constexpr int32_t kPreviewMinViewSide = 8;

// Everything the preview asks of the rest of the plug-in.
class ModelPreviewDeps {
 public:
  virtual ~ModelPreviewDeps() = default;
  virtual std::string CachedPath(uint32_t assetId) = 0;
  virtual void SendResult(uint8_t code, uint32_t dffAsset) = 0;
  virtual bool GameWindowFocused() = 0;
  virtual bool InstallSplice() = 0;
  virtual void RevertSplice() = 0;
  // The RenderWare side.
  virtual bool RendererDisabled() = 0;
  virtual bool EnsureScene() = 0;
  // Loads with the game's current dictionary kept as it was.
  virtual uint32_t LoadClump(const std::string& dff, const std::string& txd, bool vehicle) = 0;
  virtual bool ComputeBounds(uint32_t clump, float centre[3], float* radius) = 0;
  virtual void HideDamageAtomics(uint32_t clump) = 0;
  virtual bool RenderInFrame(uint32_t clump, const float centre[3], float radius, float yaw, float pitch, float zoom,
                             int32_t x, int32_t y, int32_t width, int32_t height, bool clearDepth, bool drawModel) = 0;
  virtual void DestroyClump(uint32_t clump) = 0;
  virtual void ReleaseTxd() = 0;
  virtual void TeardownScene() = 0;
};

// Settings read once per process.
struct PreviewSettings {
  bool clearDepth = true;
  bool drawModel = true;
  bool spin = true;
  float spinSpeed = 0.45f;
  int tint = 40;
};

class ModelPreview {
 public:
  static ModelPreview& Instance();
  explicit ModelPreview(ModelPreviewDeps& deps) : deps_(deps) {}
  ModelPreview(const ModelPreview&) = delete;
  ModelPreview& operator=(const ModelPreview&) = delete;

  // Misc command 25: op 1 closes, op 0 opens; a malformed open is dropped.
  void OnPreviewCommand(RakNet::BitStream& stream);
  void OnGameProcess();
  void DrawInFrame();
  void Close(uint8_t code);
  void Fail(uint8_t code, const char* reason);
  void ReleaseModel();
  // Before a device Reset: one in-frame draw is skipped.
  void OnDeviceReset();
  // The plug-in's shutdown: a result still owed goes out as "closed".
  void Shutdown();

  const PreviewSettings& Settings();

  ModelPreviewState state = ModelPreviewState::Idle;
  bool resultOwed = false;
  bool resultSent = false;
  uint32_t dffAsset = 0, txdAsset = 0;
  uint8_t kind = 0, flags = 0;
  std::string title, text;
  uint32_t openTick = 0;
  uint32_t clump = 0;
  float centre[3] = {0, 0, 0};
  float radius = 0;
  int32_t viewX = 0, viewY = 0, viewW = 0, viewH = 0;
  bool drawnOnce = false;
  uint8_t failCode = 0;
  float spinAngle = 0;
  int drawFailures = 0;
  float yaw = 0.6f, pitch = 0.25f, zoom = 1.0f;
  uint32_t lastInteractionTick = 0;
  uint32_t lastTick = 0;

 private:
  void LoadStep();

  ModelPreviewDeps& deps_;
  PreviewSettings settings_;
  bool settingsRead_ = false;
  bool shutDown_ = false;  // nothing draws from the spliced call after shutdown
};

// The process-wide preview's entries for the orders and rows of the
// composition root.
ModelPreviewState ModelPreviewStateNow();
void ModelPreviewCloseByUser(bool notifyServer);
void ModelPreviewCommand(RakNet::BitStream& stream);
void ModelPreviewFrameStep();
void ModelPreviewShutdown();
void ModelPreviewDeviceReset();

}  // namespace qv::render
