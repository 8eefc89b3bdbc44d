#pragma once
// Face UV remapping of a model's geometry, with a process-wide record of the
// old coordinates so each remap can be undone. Game thread only.
#include <cstdint>
#include <string_view>
#include <vector>

#include "assets/rw/uv_remap.h"

namespace qv::assets::rw {

struct UvRemapEntry {
  int32_t modelId = 0;
  uint32_t geometry = 0;
  std::vector<UvVertexRecord> vertices;
};

// A count of vertices changed, or a UvRemapStatus.
int32_t RemapFaceUv(uint32_t modelId, std::string_view textureName, bool mirror);
// False without an entry for the model; the entry is dropped in every other case.
bool RestoreFaceUv(uint32_t modelId);
// The remap records held (tests and the overlay look; nothing else writes them).
const std::vector<UvRemapEntry>& UvRemapEntries();
// The geometry of a model: its atomic's, or the first atomic's of its clump; 0 when none.
uint32_t ModelGeometry(uint32_t modelId);

// The game's RpGeometry as a view; every access throws on a failed read or write.
class GameGeometryView final : public UvGeometryView {
 public:
  explicit GameGeometryView(uint32_t geometry) : geometry_(geometry) {}
  int32_t VertexCount() override;
  int32_t TriangleCount() override;
  int32_t MaterialCount() override;
  bool HasArrays() override;
  UvTriangle Triangle(int32_t index) override;
  bool MaterialTextureName(int32_t index, std::string* name) override;
  UvPoint Uv(int32_t vertex) override;
  void SetUv(int32_t vertex, UvPoint uv) override;
  void MarkTexCoordsDirty() override;

 private:
  uint32_t geometry_;
};

}  // namespace qv::assets::rw
