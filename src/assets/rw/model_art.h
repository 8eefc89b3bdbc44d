#pragma once
// Custom DFF, TXD and COL files put onto a model id: clump models (peds and
// weapons), peds with the hit-sphere bookkeeping, atomic objects and
// collision files, and the memory of which art each model wears. Game thread
// only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "assets/rw/rw_layer.h"

namespace qv::assets::rw {

struct ModelArtDeps {
  // The hit-sphere repair's two calls around a ped DFF replacement.
  void (*captureStockReference)(int32_t modelId);
  void (*noteModelReplaced)(int32_t modelId, const char* dffPath);
};
const ModelArtDeps& ProductionModelArtDeps();

// The largest collision file read.
inline constexpr uint64_t kMaxColFileBytes = 0x2000000;

class ModelArt {
 public:
  static ModelArt& Instance();
  explicit ModelArt(RwLayer& rw, const ModelArtDeps& deps = ProductionModelArtDeps()) : rw_(rw), deps_(deps) {}
  ModelArt(const ModelArt&) = delete;
  ModelArt& operator=(const ModelArt&) = delete;

  bool ReplaceClumpModel(const char* dffPath, uint32_t modelId, const char* txdPath, uint32_t setClump,
                         const char* label);
  bool ReplacePedModel(const char* dffPath, uint32_t modelId, const char* txdPath);
  bool ReplaceObjectModel(const char* dffPath, uint32_t modelId, const char* txdPath);
  bool ReplaceCollision(uint32_t modelId, const char* colPath);
  int InstallCollision(uint32_t modelId, uint32_t modelInfo, const uint8_t* bytes, uint32_t length);

  void RememberModelArt(uint32_t modelId, const char* dffPath, const char* txdPath);
  bool HasSameModelArt(uint32_t modelId, const char* dffPath, const char* txdPath);

 private:
  RwLayer& rw_;
  const ModelArtDeps& deps_;
  std::map<uint32_t, std::string> keys_;  // ModelArtKeys: "dff|txd" per model id
};

}  // namespace qv::assets::rw
