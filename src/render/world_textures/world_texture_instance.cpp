// The process-wide world-texture manager over the RenderWare layer, the asset
// cache, the game and the settings, and its rows in the core's tables.
#include "assets/asset_manager.h"
#include "assets/rw/dynamic_raster.h"
#include "assets/rw/face_uv.h"
#include "assets/rw/texture_access.h"
#include "core/settings/config.h"
#include "game/world_queries.h"
#include "platform/os_env.h"
#include "render/world_textures/raster_texture_desc.h"
#include "render/world_textures/world_texture_manager.h"

namespace qv::render {
namespace {

namespace rw = assets::rw;

// Gives the manager its access to the game, the asset cache and the settings through one
// interface, so the manager itself need not name them. It has no state of its own: each method
// forwards to a single call.
class GameWorldTextureOps final : public WorldTextureOps {
 public:
  uint32_t GetModelTxd(uint32_t modelId) override { return rw::GetModelTxd(modelId); }
  uint32_t FindTexture(uint32_t dictionary, const std::string& name) override {
    return rw::FindTexture(dictionary, name);
  }
  uint32_t FirstTexture(uint32_t dictionary) override { return rw::FirstTexture(dictionary); }
  uint32_t GetTextureRaster(uint32_t texture) override { return rw::GetTextureRaster(texture); }
  bool SetTextureRaster(uint32_t texture, uint32_t raster) override { return rw::SetTextureRaster(texture, raster); }
  int32_t RemapFaceUv(uint32_t modelId, const std::string& name, bool mirror) override {
    return rw::RemapFaceUv(modelId, name, mirror);
  }
  bool RestoreFaceUv(uint32_t modelId) override { return rw::RestoreFaceUv(modelId); }
  uint32_t LoadTxdFile(const std::string& path) override { return rw::LoadTxdFile(path.c_str()); }
  void DestroyTxd(uint32_t dictionary) override { rw::DestroyTxd(dictionary); }
  int DumpTxdDict(uint32_t dictionary, const char* label) override { return rw::DumpTxdDict(dictionary, label); }
  int DumpModelTxd(uint32_t modelId) override { return rw::DumpModelTxd(modelId); }
  int DumpStreamedWorldObjectTextures() override { return rw::DumpStreamedWorldObjectTextures(); }
  std::string GetCachedPath(uint32_t assetId) override { return assets::AssetManager::Instance().GetCachedPath(assetId); }
  int32_t GetLookedAtModelId() override { return gta::GetLookedAtModelId(); }
  uint32_t TickCount() override { return platform::Os().TickCount(); }
  // Both screen settings are looked up on each call rather than kept here, with true passed as the
  // default.
  bool Stretch() override { return core::Config::Instance().GetBool("world_screen_stretch", true); }
  bool FlipU() override { return core::Config::Instance().GetBool("world_screen_flip_u", true); }
};

}  // namespace

// Both objects are built on the first call. ops is declared first so that it exists before the
// manager that is given it, and static destruction in reverse order takes the manager down before
// ops.
WorldTextureManager& WorldTextureManager::Instance() {
  static GameWorldTextureOps ops;
  static WorldTextureManager manager(ops);
  return manager;
}

// Binding comes before Init so that the query is already in place for anything Init sets off. Off
// Windows the bound function answers false.
void InitWorldTextures() {
  // The raster report asks the device through the render layer.
  rw::BindRasterTextureQuery(&DescribeRasterTexture);
  WorldTextureManager::Instance().Init();
}
// Like the other entry points here it goes through Instance(), which builds the manager if needed
// but does not call Init; InitWorldTextures has to run for that.
void WorldTexturesFrameStep() { WorldTextureManager::Instance().Tick(); }
void ShutdownWorldTextures() { WorldTextureManager::Instance().Shutdown(); }
// The handler takes a reference and passes its address on, so OnRetex gets a non-null stream.
void HandleWorldTextureSet(RakNet::BitStream& stream) { WorldTextureManager::Instance().OnRetex(&stream); }
void HandleWorldTextureSource(RakNet::BitStream& stream) { WorldTextureManager::Instance().OnRetexInspect(&stream); }

}  // namespace qv::render
