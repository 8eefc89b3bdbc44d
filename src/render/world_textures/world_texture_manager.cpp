/*
 * Keeps a table of bindings, each naming the raster that one texture of a model is to show, and
 * writes those rasters into the game's textures. BindRaster and OnRetex add or change bindings and
 * ApplyBinding carries them out; one whose model is not loaded stays in the table until Tick can
 * apply it. UnbindRaster and Shutdown put an earlier raster back. They share the two raster sets
 * behind IsOurs, which tell the game's own rasters from those placed here. Until Init has run,
 * binds, commands and Tick do nothing.
 */
#include "render/world_textures/world_texture_manager.h"

#include <algorithm>
#include <cstdio>

#include "assets/rw/texture_access.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/rate_limit.h"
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

namespace {

// The id goes in as its four raw bytes, so the name starts at a fixed place and two pairs cannot
// run together: model 1 with "23" and model 12 with "3" give different keys.
std::string BindingKey(int32_t modelId, std::string_view texName) {
  std::string key(reinterpret_cast<const char*>(&modelId), sizeof modelId);
  return key + assets::rw::TextureNameKey(texName);
}

// A server filling the binding table: the first few refusals, then a sample.
platform::RateLimiter gFullTableLines(5, 100);

}  // namespace

// The pointer leads into bindings_, so it is good only until the next Add or Remove.
WorldTextureBinding* WorldTextureManager::Find(int32_t modelId, std::string_view texName) {
  const auto it = index_.find(BindingKey(modelId, texName));
  return it == index_.end() ? nullptr : &bindings_[it->second];
}

// The index is taken before the push, so with three bindings in the table the new one is filed
// under 3. Callers try Find first: adding a pair twice would leave the earlier entry in the vector
// with no key leading to it.
WorldTextureBinding& WorldTextureManager::Add(const WorldTextureBinding& binding) {
  index_[BindingKey(binding.modelId, binding.texName)] = bindings_.size();
  bindings_.push_back(binding);
  return bindings_.back();
}

// The erase moves later bindings down one place, so their indices must follow: taking out index 1
// of four turns 2 and 3 into 1 and 2. The key is built before the erase, while `binding` still
// refers to the entry being removed.
void WorldTextureManager::Remove(WorldTextureBinding* binding) {
  const size_t at = static_cast<size_t>(binding - bindings_.data());
  index_.erase(BindingKey(binding->modelId, binding->texName));
  bindings_.erase(bindings_.begin() + static_cast<std::ptrdiff_t>(at));
  for (auto& [key, i] : index_)
    if (i > at) --i;
}

// Looked up afresh on each use, as streaming may have replaced the dictionary. 0 means the model
// has no dictionary now or the dictionary lacks that name.
uint32_t WorldTextureManager::FindBoundTexture(const WorldTextureBinding& binding) {
  const uint32_t txd = ops_.GetModelTxd(static_cast<uint32_t>(binding.modelId));
  return txd == 0 ? 0 : ops_.FindTexture(txd, binding.texName);
}

// False means the texture was not found or the write was refused; the binding itself stays valid
// and can be tried again.
bool WorldTextureManager::ApplyBinding(WorldTextureBinding& binding) {
  const uint32_t texture = FindBoundTexture(binding);
  if (texture == 0) return false;
  const uint32_t current = ops_.GetTextureRaster(texture);
  // The usual case in the periodic pass. Leaving here also keeps the UV remap below from running
  // again while the raster is still in place.
  if (current == binding.raster) return true;
  // Over one of our rasters the recorded stock stays: handing that raster
  // back later would show a freed live raster or dictionary.
  if (current != 0 && !IsOurs(current)) binding.stockRaster = current;
  if (!ops_.SetTextureRaster(texture, binding.raster)) return false;
  // Only live rasters are stretched, and only after the raster went in. A failed stretch is logged
  // but does not change the result, since the raster is shown either way.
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

// False covers both a refused call and a binding that was stored but could not be applied yet; in
// the second case Tick goes on trying.
bool WorldTextureManager::BindRaster(uint32_t modelId, const std::string& texName, uint32_t raster) {
  if (!ready_) {
    LogF(kLogWrn, "WorldTexture: BindRaster refused - manager not initialised");
    return false;
  }
  // Ids from 0x80000000 up turn negative here and are refused together with 0.
  const int32_t id = static_cast<int32_t>(modelId);
  if (id <= 0 || texName.empty() || raster == 0) {
    LogF(kLogWrn, "WorldTexture: BindRaster refused - bad model / texture name / raster");
    return false;
  }
  liveRasters_.insert(raster);
  if (WorldTextureBinding* b = Find(id, texName)) {
    // Only the first takeover saves the asset raster. On a second BindRaster b->raster is already
    // a live one, and saving it would bring a stopped screen back later.
    if (!b->isLive) {
      LogF(kLogWrn, "WorldTexture: live raster takes over model %d tex '%.32s' from an existing asset replacement", id,
           texName.c_str());
      b->assetRaster = b->raster;  // shown again when the screen stops
    }
    b->raster = raster;
    b->isLive = true;
    return ApplyBinding(*b);
  }
  const bool applied = ApplyBinding(Add({id, texName, raster, 0, true, 0}));
  LogF(kLogInf, "WorldTexture: bound live raster %p to model %d tex '%.32s' (%s)", AsPtr(raster), id, texName.c_str(),
       applied ? "applied" : "deferred until model loads");
  return applied;
}

// After false the model's texture may still point at the live raster, so the caller must not free
// it. With no live binding there is nothing to undo and the answer is true.
bool WorldTextureManager::UnbindRaster(uint32_t modelId, const std::string& texName) {
  const int32_t id = static_cast<int32_t>(modelId);
  WorldTextureBinding* b = Find(id, texName);
  if (b == nullptr || !b->isLive) return true;  // no live raster installed here
  if (ops_.RestoreFaceUv(modelId)) LogF(kLogInf, "WorldTexture: restored original UVs on model %d", id);
  // Copied now, because the end of this method overwrites or removes the binding.
  const uint32_t live = b->raster;
  // Under the screen: the server's asset texture if it set one, else the game's own.
  const uint32_t back = b->assetRaster != 0 ? b->assetRaster : b->stockRaster;
  // With stock 0x100, asset 0x200 and live 0x300, the texture goes back to 0x200, or to 0x100 if
  // no asset was set. With neither known, or when the write is refused, 0x300 stays and the result
  // is false. A texture that is not loaded shows nothing, so that counts as proven.
  bool proven = true;
  const char* status = "no live texture to restore";
  if (const uint32_t texture = FindBoundTexture(*b); texture != 0) {
    if (ops_.GetTextureRaster(texture) != live) {
      status = "already reverted by streaming";
    } else if (back != 0 && liveRasters_.count(back) == 0 && ops_.SetTextureRaster(texture, back)) {
      status = b->assetRaster != 0 ? "asset texture put back" : "restored stock raster";
    } else {
      proven = false;
      status = "NO original raster recorded - swap left in place";
    }
  }
  LogF(proven ? kLogInf : kLogWrn, "WorldTexture: unbound live raster from model %d tex '%.32s' (%s)", id,
       texName.c_str(), status);
  // An unproven raster stays ours: it must never be taken for a stock raster.
  if (proven) liveRasters_.erase(live);
  // The server's replacement outlives the screen: the binding goes on as an asset binding instead
  // of being removed.
  if (b->assetRaster != 0) {
    b->raster = b->assetRaster;
    b->assetRaster = 0;
    b->isLive = false;
    ApplyBinding(*b);  // a texture not loaded or reloaded gets it from the reapply
  } else {
    Remove(b);
  }
  return proven;
}

// Each asset is loaded once and its dictionary kept until Shutdown. Failures are not remembered,
// so a command sent again after the asset has been cached can succeed.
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

// Reads model id, texture name, asset id and custom texture name, in that order; a short message
// or an empty texture name is dropped without a log line. An empty custom name picks the
// dictionary's first texture.
void WorldTextureManager::OnRetex(RakNet::BitStream* stream) {
  if (!ready_ || stream == nullptr) return;
  uint32_t modelId = 0, assetId = 0;
  std::string texName, customTexName;
  if (!stream->Read(modelId) || !network::ReadString8(stream, texName, kWorldTexNameMax) || texName.empty() ||
      !stream->Read(assetId) || !network::ReadString8(stream, customTexName, kWorldTexNameMax))
    return;
  // Model 0 stands for the object the player is facing.
  if (modelId == 0) {
    const int32_t looked = ops_.GetLookedAtModelId();
    if (looked < 0) {
      LogF(kLogWrn, "WorldTexture: /retex aim - not facing any world object");
      return;
    }
    modelId = static_cast<uint32_t>(looked);
  }
  // Checked after the aim is resolved and before the dictionary is loaded, so a hopeless id costs
  // no load: 19999 passes, 20000 is dropped.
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
  // An existing pair is updated before the limit is looked at, so replacements still work when the
  // table is full.
  if (WorldTextureBinding* b = Find(id, texName)) {
    // Recorded before the raster can be shown, so that ApplyBinding never takes it for stock and
    // Shutdown can find its dictionary.
    assetRasters_[raster] = txd;
    if (b->isLive) {
      b->assetRaster = raster;  // the screen stays on top
    } else {
      b->raster = raster;
      ApplyBinding(*b);
    }
    return;
  }
  // The size counts live bindings too: 250 asset and 6 live ones already refuse the next new pair.
  if (bindings_.size() >= kWorldTexMaxBindings) {
    uint64_t n = 0;
    if (gFullTableLines.ShouldLog(&n))
      LogF(kLogWrn, "WorldTexture: refused model %u tex '%.32s' - %u texture replacements already (%llu refused)",
           modelId, texName.c_str(), static_cast<unsigned>(kWorldTexMaxBindings), static_cast<unsigned long long>(n));
    return;
  }
  assetRasters_[raster] = txd;
  const bool applied = ApplyBinding(Add({id, texName, raster, 0, false, 0}));
  LogF(kLogInf, "WorldTexture: model %u tex '%.32s' <- asset %u '%.32s' (%s)", modelId, texName.c_str(), assetId,
       customTexName.c_str(), applied ? "applied" : "deferred until model loads");
}

// The first word picks the report: one of the three kInspect values, or else a model id, so 1337
// dumps model 1337. No binding changes, though inspecting an asset may load its dictionary and
// keep it.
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
    // The longest label, "ASSET[4294967295]", takes 18 bytes with its terminator.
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
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFF00 to 0x00000700 is 2048
  // ms, so the pass runs.
  if (now - lastReapplyTick_ < kWorldTexReapplyMs) return;
  lastReapplyTick_ = now;
  for (WorldTextureBinding& b : bindings_) ApplyBinding(b);
}

// The order matters: put rasters back, work out which dictionaries are still shown, free the
// others, then clear the tables, which IsOurs and the lookups need until then.
void WorldTextureManager::Shutdown() {
  ready_ = false;
  // Models may still draw these textures: every texture showing a raster of
  // ours gets the game's own back before any dictionary is freed. A raster
  // streaming put in since is the game's and stays.
  std::unordered_set<uint32_t> stillShown;
  for (WorldTextureBinding& b : bindings_) {
    if (b.isLive)
      LogF(kLogWrn,
           "WorldTexture: shutdown with live raster still bound (model %d tex '%.32s') - WorldScreenManager must shut "
           "down FIRST",
           b.modelId, b.texName.c_str());
    const uint32_t texture = FindBoundTexture(b);
    if (texture == 0) continue;
    const uint32_t current = ops_.GetTextureRaster(texture);
    if (!IsOurs(current)) continue;
    // Without a known stock raster, or when the write fails, the texture goes on pointing at our
    // raster, so that raster must survive.
    if (b.stockRaster == 0 || !ops_.SetTextureRaster(texture, b.stockRaster)) stillShown.insert(current);
  }
  // Dictionaries are freed whole, so one raster still shown keeps its entire dictionary. Live
  // rasters have no entry in assetRasters_ and add nothing here.
  std::unordered_set<uint32_t> keep;
  for (const uint32_t raster : stillShown)
    if (const auto it = assetRasters_.find(raster); it != assetRasters_.end()) keep.insert(it->second);
  for (const auto& [asset, txd] : customTxds_) {
    if (keep.count(txd) != 0) {
      LogF(kLogWrn, "WorldTexture: keeping custom TXD of asset %u - a model still shows it and no stock raster is known",
           asset);
      continue;
    }
    ops_.DestroyTxd(txd);
  }
  // A kept dictionary is forgotten with the rest and simply stays in memory for the model that
  // shows it.
  customTxds_.clear();
  bindings_.clear();
  index_.clear();
  assetRasters_.clear();
  liveRasters_.clear();
}

}  // namespace qv::render
