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
#include <unordered_set>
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
// The server's asset bindings: every one is re-applied every two seconds on
// the game thread, so their number is bounded (live ones are bounded by the
// screens and always admitted).
inline constexpr size_t kWorldTexMaxBindings = 256;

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
  std::string texName;  // as first named; the binding matches it as the game's lookup does
  uint32_t raster = 0;  // what the texture is to show; not owned
  // The game's own raster, taken only from the texture while it shows none of
  // ours (so never a live or asset raster); a model reload renews it. 0 until then.
  uint32_t stockRaster = 0;
  bool isLive = false;
  // An asset raster the server set while a live one is shown: it comes back
  // when the screen stops. 0 for none.
  uint32_t assetRaster = 0;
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
  WorldTextureBinding& Add(const WorldTextureBinding& binding);
  void Remove(WorldTextureBinding* binding);
  uint32_t FindBoundTexture(const WorldTextureBinding& binding);
  // A raster we put into textures: a live one or one of a custom dictionary.
  bool IsOurs(uint32_t raster) const { return liveRasters_.count(raster) != 0 || assetRasters_.count(raster) != 0; }

  WorldTextureOps& ops_;
  bool ready_ = false;
  std::unordered_map<uint32_t, uint32_t> customTxds_;  // asset id -> dictionary (owned)
  std::vector<WorldTextureBinding> bindings_;
  // (model, name as the game matches it) -> index in bindings_.
  std::unordered_map<std::string, size_t> index_;
  // Rasters of custom dictionaries handed to bindings -> their dictionary.
  std::unordered_map<uint32_t, uint32_t> assetRasters_;
  // Live rasters bound and not proven out of their texture since.
  std::unordered_set<uint32_t> liveRasters_;
  uint32_t lastReapplyTick_ = 0;
};

// The start-up, frame, shutdown and RPC rows.
void InitWorldTextures();
void WorldTexturesFrameStep();
void ShutdownWorldTextures();
void HandleWorldTextureSet(RakNet::BitStream& stream);
void HandleWorldTextureSource(RakNet::BitStream& stream);

}  // namespace qv::render
