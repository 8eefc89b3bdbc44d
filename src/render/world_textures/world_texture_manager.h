#pragma once
// Replaces one named texture of a game model with another raster on every
// instance of the model: a world screen's live raster, or a texture of a
// custom dictionary the server sent as an asset. Bindings the model's
// streaming undid, or whose model was not loaded, are applied again every
// two seconds. Game thread only; no lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace RakNet {
class BitStream;
}

namespace qv::render {

// Longest texture name a command may carry.
inline constexpr uint8_t kWorldTexNameMax = 48;
// The reapply walks the bindings at most this often.
inline constexpr uint32_t kWorldTexReapplyMs = 2000;
// Targets of the inspect command.
inline constexpr uint32_t kInspectCustomAsset = 0xFFFFFFFE, kInspectLookedAt = 0, kInspectStreamed = 0xFFFFFFFF;
// Model ids a binding can ever reach; a larger one could never apply.
inline constexpr uint32_t kWorldTexModelLimit = 20000;

// What the manager asks of the RenderWare layer, the asset cache, the game,
// the clock and the settings. Addresses are game addresses; 0 is null.
class WorldTextureOps {
 public:
  virtual ~WorldTextureOps() = default;
  virtual uint32_t GetModelTxd(uint32_t modelId) = 0;
  virtual uint32_t FindTexture(uint32_t dictionary, const std::string& name) = 0;
  virtual uint32_t FirstTexture(uint32_t dictionary) = 0;
  virtual uint32_t GetTextureRaster(uint32_t texture) = 0;
  virtual bool SetTextureRaster(uint32_t texture, uint32_t raster) = 0;
  virtual int32_t RemapFaceUv(uint32_t modelId, const std::string& name, bool mirror) = 0;
  virtual bool RestoreFaceUv(uint32_t modelId) = 0;
  virtual uint32_t LoadTxdFile(const std::string& path) = 0;
  virtual void DestroyTxd(uint32_t dictionary) = 0;
  virtual int DumpTxdDict(uint32_t dictionary, const char* label) = 0;
  virtual int DumpModelTxd(uint32_t modelId) = 0;
  virtual int DumpStreamedWorldObjectTextures() = 0;
  virtual std::string GetCachedPath(uint32_t assetId) = 0;
  virtual int32_t GetLookedAtModelId() = 0;
  virtual uint32_t TickCount() = 0;
  virtual bool Stretch() = 0;  // world_screen_stretch
  virtual bool FlipU() = 0;    // world_screen_flip_u
};

struct WorldTextureBinding {
  int32_t modelId = 0;
  std::string texName;
  uint32_t raster = 0;       // not owned
  uint32_t stockRaster = 0;  // the texture's raster when ours went in; 0 until then
  bool isLive = false;
};

class WorldTextureManager {
 public:
  static WorldTextureManager& Instance();
  explicit WorldTextureManager(WorldTextureOps& ops) : ops_(ops) {}
  WorldTextureManager(const WorldTextureManager&) = delete;
  WorldTextureManager& operator=(const WorldTextureManager&) = delete;

  void Init();
  bool BindRaster(uint32_t modelId, const std::string& texName, uint32_t raster);
  // True when the replaced raster is proven to be out of the model's texture.
  bool UnbindRaster(uint32_t modelId, const std::string& texName);
  void OnRetex(RakNet::BitStream* stream);
  void OnRetexInspect(RakNet::BitStream* stream);
  void Tick();
  void Shutdown();

  bool ApplyBinding(WorldTextureBinding& binding);
  uint32_t LoadCustomTxd(uint32_t assetId);

  bool Ready() const { return ready_; }
  const std::vector<WorldTextureBinding>& Bindings() const { return bindings_; }
  size_t CustomTxdCount() const { return customTxds_.size(); }

 private:
  WorldTextureBinding* Find(int32_t modelId, std::string_view texName);
  uint32_t FindBoundTexture(const WorldTextureBinding& binding);

  WorldTextureOps& ops_;
  bool ready_ = false;
  std::unordered_map<uint32_t, uint32_t> customTxds_;  // asset id -> dictionary (owned)
  std::vector<WorldTextureBinding> bindings_;
  uint32_t lastReapplyTick_ = 0;
};

// The start-up, frame, shutdown and RPC rows.
void InitWorldTextures();
void WorldTexturesFrameStep();
void ShutdownWorldTextures();
void HandleWorldTextureSet(RakNet::BitStream& stream);
void HandleWorldTextureSource(RakNet::BitStream& stream);

}  // namespace qv::render
