#pragma once
// A texture layer for the world-texture bindings: models with dictionaries,
// named textures showing rasters (found as the game finds them: case-blind,
// on 32 characters), custom TXD files, a streaming reload that puts stock
// rasters back, a record of every write in order, and of every raster
// destroyed and every raster a texture was made to show.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/rw/texture_access.h"
#include "render/world_textures/world_texture_manager.h"

namespace qv::test {

class FakeTextureLayer final : public render::WorldTextureOps {
 public:
  // Model `model` loaded with a dictionary holding the named textures, each showing a stock raster.
  uint32_t LoadModel(uint32_t model, const std::vector<std::string>& names) {
    const uint32_t txd = next_++;
    modelTxd[model] = txd;
    for (const std::string& n : names) AddTexture(txd, n, next_++);
    return txd;
  }
  uint32_t AddTexture(uint32_t txd, const std::string& name, uint32_t raster) {
    const uint32_t tex = next_++;
    dicts[txd].push_back({name, tex});
    rasterOf[tex] = raster;
    stockOf[tex] = raster;
    return tex;
  }
  uint32_t TextureOf(uint32_t model, const std::string& name) { return FindTexture(modelTxd[model], name); }
  uint32_t Showing(uint32_t model, const std::string& name) { return rasterOf[TextureOf(model, name)]; }
  // The game's streaming reloads the model: fresh stock rasters in every texture.
  void ReloadModel(uint32_t model) {
    for (auto& [name, tex] : dicts[modelTxd[model]]) rasterOf[tex] = stockOf[tex] = next_++;
  }
  // A custom TXD asset in the cache.
  uint32_t CacheAsset(uint32_t asset, const std::vector<std::string>& names) {
    const std::string path = "cache/" + std::to_string(asset) + ".txd";
    cached[asset] = path;
    const uint32_t txd = next_++;
    files[path] = txd;
    for (const std::string& n : names) AddTexture(txd, n, next_++);
    return txd;
  }

  uint32_t GetModelTxd(uint32_t modelId) override {
    const auto it = modelTxd.find(modelId);
    return it == modelTxd.end() ? 0 : it->second;
  }
  uint32_t FindTexture(uint32_t dictionary, const std::string& name) override {
    for (auto& [n, tex] : dicts[dictionary])
      if (assets::rw::TextureNameEquals(n, name)) return tex;
    return 0;
  }
  uint32_t FirstTexture(uint32_t dictionary) override {
    return dicts[dictionary].empty() ? 0 : dicts[dictionary].front().second;
  }
  uint32_t GetTextureRaster(uint32_t texture) override { return rasterOf[texture]; }
  bool SetTextureRaster(uint32_t texture, uint32_t raster) override {
    if (texture == 0 || raster == 0) return false;
    events.push_back("set " + std::to_string(texture) + " " + std::to_string(raster));
    rasterOf[texture] = raster;
    shown.insert(raster);
    if (destroyed.count(raster) != 0) shownAfterDestroy.push_back(raster);
    return true;
  }
  int32_t RemapFaceUv(uint32_t modelId, const std::string& name, bool mirror) override {
    remaps.push_back(std::to_string(modelId) + " " + name + (mirror ? " mirror" : ""));
    return remapResult;
  }
  bool RestoreFaceUv(uint32_t modelId) override {
    restores.push_back(modelId);
    return restoreResult;
  }
  uint32_t LoadTxdFile(const std::string& path) override {
    ++loads;
    const auto it = files.find(path);
    return it == files.end() ? 0 : it->second;
  }
  void DestroyTxd(uint32_t dictionary) override {
    events.push_back("destroy " + std::to_string(dictionary));
    for (auto& [n, tex] : dicts[dictionary]) destroyed.insert(rasterOf[tex]);
  }
  // A live raster freed by its owner.
  void DestroyRaster(uint32_t raster) { destroyed.insert(raster); }
  // Textures of loaded models showing a raster that was destroyed (what the game would draw next).
  std::vector<std::string> ShowingDestroyed() {
    std::vector<std::string> out;
    for (auto& [model, txd] : modelTxd)
      for (auto& [n, tex] : dicts[txd])
        if (destroyed.count(rasterOf[tex]) != 0) out.push_back(std::to_string(model) + " " + n);
    for (uint32_t r : shownAfterDestroy) out.push_back("set to destroyed " + std::to_string(r));
    return out;
  }
  int DumpTxdDict(uint32_t dictionary, const char* label) override {
    dumps.push_back(std::string(label));
    return static_cast<int>(dicts[dictionary].size());
  }
  int DumpModelTxd(uint32_t modelId) override {
    dumps.push_back("model " + std::to_string(modelId));
    return 0;
  }
  int DumpStreamedWorldObjectTextures() override {
    dumps.push_back("streamed");
    return 0;
  }
  std::string GetCachedPath(uint32_t assetId) override {
    const auto it = cached.find(assetId);
    return it == cached.end() ? std::string() : it->second;
  }
  int32_t GetLookedAtModelId() override { return lookedAt; }
  uint32_t TickCount() override { return tick; }
  bool Stretch() override { return stretch; }
  bool FlipU() override { return flipU; }

  std::map<uint32_t, uint32_t> modelTxd;
  std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> dicts;
  std::map<uint32_t, uint32_t> rasterOf, stockOf;
  std::map<uint32_t, std::string> cached;
  std::map<std::string, uint32_t> files;
  std::vector<std::string> events, remaps, dumps;
  std::vector<uint32_t> restores;
  std::set<uint32_t> destroyed, shown;
  std::vector<uint32_t> shownAfterDestroy;
  int32_t remapResult = 0;
  bool restoreResult = false;
  int loads = 0;
  int32_t lookedAt = -1;
  uint32_t tick = 100000;
  bool stretch = true, flipU = true;

 private:
  uint32_t next_ = 0x1000;
};

}  // namespace qv::test
