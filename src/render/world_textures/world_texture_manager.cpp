#include "render/world_textures/world_texture_manager.h"

#include <algorithm>
#include <cstdio>

#include "core/log/log.h"
#include "game/game_access.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::AsPtr;

void WorldTextureManager::Init() {
  ready_ = true;
  LogF(kLogInf, "WorldTextureManager: ready (idle until server sends a WorldTexture cmd)");
}

WorldTextureBinding* WorldTextureManager::Find(int32_t modelId, std::string_view texName) {
  for (WorldTextureBinding& b : bindings_)
    if (b.modelId == modelId && b.texName == texName) return &b;
  return nullptr;
}

uint32_t WorldTextureManager::FindBoundTexture(const WorldTextureBinding& binding) {
  const uint32_t txd = ops_.GetModelTxd(static_cast<uint32_t>(binding.modelId));
  return txd == 0 ? 0 : ops_.FindTexture(txd, binding.texName);
}

bool WorldTextureManager::ApplyBinding(WorldTextureBinding& binding) {
  const uint32_t texture = FindBoundTexture(binding);
  if (texture == 0) return false;
  const uint32_t current = ops_.GetTextureRaster(texture);
  if (current == binding.raster) return true;
  binding.stockRaster = current;
  if (!ops_.SetTextureRaster(texture, binding.raster)) return false;
  if (binding.isLive && ops_.Stretch()) {
    const int32_t n = ops_.RemapFaceUv(static_cast<uint32_t>(binding.modelId), binding.texName, ops_.FlipU());
    if (n > 0)
      LogF(kLogInf, "WorldTexture: stretched '%.32s' across model %d (%d vertices remapped)", binding.texName.c_str(),
           binding.modelId, n);
    else if (n < 0)
      LogF(kLogWrn,
           "WorldTexture: could NOT stretch '%.32s' on model %d (code %d) - the page will repeat as the model maps it",
           binding.texName.c_str(), binding.modelId, n);
  }
  return true;
}

bool WorldTextureManager::BindRaster(uint32_t modelId, const std::string& texName, uint32_t raster) {
  if (!ready_) {
    LogF(kLogWrn, "WorldTexture: BindRaster refused - manager not initialised");
    return false;
  }
  const int32_t id = static_cast<int32_t>(modelId);
  if (id <= 0 || texName.empty() || raster == 0) {
    LogF(kLogWrn, "WorldTexture: BindRaster refused - bad model / texture name / raster");
    return false;
  }
  if (WorldTextureBinding* b = Find(id, texName)) {
    if (!b->isLive)
      LogF(kLogWrn, "WorldTexture: live raster takes over model %d tex '%.32s' from an existing asset replacement", id,
           texName.c_str());
    b->raster = raster;
    b->isLive = true;
    return ApplyBinding(*b);
  }
  bindings_.push_back({id, texName, raster, 0, true});
  const bool applied = ApplyBinding(bindings_.back());
  LogF(kLogInf, "WorldTexture: bound live raster %p to model %d tex '%.32s' (%s)", AsPtr(raster), id, texName.c_str(),
       applied ? "applied" : "deferred until model loads");
  return applied;
}

bool WorldTextureManager::UnbindRaster(uint32_t modelId, const std::string& texName) {
  const int32_t id = static_cast<int32_t>(modelId);
  WorldTextureBinding* b = Find(id, texName);
  if (b == nullptr) return true;
  if (ops_.RestoreFaceUv(modelId)) LogF(kLogInf, "WorldTexture: restored original UVs on model %d", id);
  bool proven = true;
  const char* status = "no live texture to restore";
  if (const uint32_t texture = FindBoundTexture(*b); texture != 0) {
    if (ops_.GetTextureRaster(texture) != b->raster) {
      status = "already reverted by streaming";
    } else if (b->stockRaster != 0 && ops_.SetTextureRaster(texture, b->stockRaster)) {
      status = "restored stock raster";
    } else {
      proven = false;
      status = "NO original raster recorded - swap left in place";
    }
  }
  LogF(proven ? kLogInf : kLogWrn, "WorldTexture: unbound live raster from model %d tex '%.32s' (%s)", id,
       texName.c_str(), status);
  bindings_.erase(bindings_.begin() + (b - bindings_.data()));
  return proven;
}

uint32_t WorldTextureManager::LoadCustomTxd(uint32_t assetId) {
  if (const auto it = customTxds_.find(assetId); it != customTxds_.end()) return it->second;
  const std::string path = ops_.GetCachedPath(assetId);
  if (path.empty()) {
    LogF(kLogWrn, "WorldTexture: custom TXD asset not cached yet");
    return 0;
  }
  const uint32_t txd = ops_.LoadTxdFile(path);
  if (txd == 0) {
    LogF(kLogWrn, "WorldTexture: ReadTxdDict failed for custom TXD");
    return 0;
  }
  customTxds_[assetId] = txd;
  return txd;
}

void WorldTextureManager::OnRetex(RakNet::BitStream* stream) {
  if (!ready_ || stream == nullptr) return;
  uint32_t modelId = 0, assetId = 0;
  std::string texName, customTexName;
  if (!stream->Read(modelId) || !network::ReadString8(stream, texName, kWorldTexNameMax) || texName.empty() ||
      !stream->Read(assetId) || !network::ReadString8(stream, customTexName, kWorldTexNameMax))
    return;
  if (modelId == 0) {
    const int32_t looked = ops_.GetLookedAtModelId();
    if (looked < 0) {
      LogF(kLogWrn, "WorldTexture: /retex aim - not facing any world object");
      return;
    }
    modelId = static_cast<uint32_t>(looked);
  }
  if (modelId >= kWorldTexModelLimit) return;  // no model there: the binding could never apply
  const uint32_t txd = LoadCustomTxd(assetId);
  if (txd == 0) return;
  const uint32_t texture = customTexName.empty() ? ops_.FirstTexture(txd) : ops_.FindTexture(txd, customTexName);
  if (texture == 0) {
    LogF(kLogWrn, "WorldTexture: custom texture '%.32s' not found in asset %u",
         customTexName.empty() ? "<first>" : customTexName.c_str(), assetId);
    return;
  }
  const uint32_t raster = ops_.GetTextureRaster(texture);
  if (raster == 0) return;
  const int32_t id = static_cast<int32_t>(modelId);
  if (WorldTextureBinding* b = Find(id, texName)) {
    b->raster = raster;
    ApplyBinding(*b);
    return;
  }
  bindings_.push_back({id, texName, raster, 0, false});
  const bool applied = ApplyBinding(bindings_.back());
  LogF(kLogInf, "WorldTexture: model %u tex '%.32s' <- asset %u '%.32s' (%s)", modelId, texName.c_str(), assetId,
       customTexName.c_str(), applied ? "applied" : "deferred until model loads");
}

void WorldTextureManager::OnRetexInspect(RakNet::BitStream* stream) {
  if (!ready_ || stream == nullptr) return;
  uint32_t target = 0;
  if (!stream->Read(target)) return;
  if (target == kInspectCustomAsset) {
    uint32_t assetId = 0;
    if (!stream->Read(assetId)) return;
    const uint32_t txd = LoadCustomTxd(assetId);
    if (txd == 0) {
      LogF(kLogWrn, "WorldTexture: /retexsrc - custom asset TXD not cached (run /loadskin first)");
      return;
    }
    char label[24];
    std::snprintf(label, sizeof label, "ASSET[%u]", assetId);
    LogF(kLogInf, "WorldTexture: custom asset %u TXD has %d texture(s)", assetId, ops_.DumpTxdDict(txd, label));
  } else if (target == kInspectLookedAt) {
    const int32_t model = ops_.GetLookedAtModelId();
    if (model < 0)
      LogF(kLogWrn, "WorldTexture: /retexdump aim - not facing any world object");
    else
      ops_.DumpModelTxd(static_cast<uint32_t>(model));
  } else if (target == kInspectStreamed) {
    ops_.DumpStreamedWorldObjectTextures();
  } else {
    ops_.DumpModelTxd(target);
  }
}

void WorldTextureManager::Tick() {
  if (!ready_ || bindings_.empty()) return;
  const uint32_t now = ops_.TickCount();
  if (now - lastReapplyTick_ < kWorldTexReapplyMs) return;
  lastReapplyTick_ = now;
  for (WorldTextureBinding& b : bindings_) ApplyBinding(b);
}

void WorldTextureManager::Shutdown() {
  ready_ = false;
  for (WorldTextureBinding& b : bindings_) {
    if (b.isLive)
      LogF(kLogWrn,
           "WorldTexture: shutdown with live raster still bound (model %d tex '%.32s') - WorldScreenManager must shut "
           "down FIRST",
           b.modelId, b.texName.c_str());
    // Models may still draw these textures: the stock raster goes back before any dictionary is freed.
    const uint32_t texture = FindBoundTexture(b);
    if (texture != 0 && b.stockRaster != 0 && ops_.GetTextureRaster(texture) == b.raster)
      ops_.SetTextureRaster(texture, b.stockRaster);
  }
  for (const auto& [asset, txd] : customTxds_) ops_.DestroyTxd(txd);
  customTxds_.clear();
  bindings_.clear();
}

}  // namespace qv::render
