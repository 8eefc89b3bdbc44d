// The remap records and the game's geometry behind the pure remap core.
#include "assets/rw/face_uv.h"

#include <algorithm>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "assets/rw/texture_access.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::RunGuarded;

namespace {

// Built on first use and shared by the whole process; the remap, restore and lookup functions all
// work on this one list.
std::vector<UvRemapEntry>& Entries() {
  static std::vector<UvRemapEntry> entries;
  return entries;
}

// A linear search by model id. RemapFaceUv refuses a model that already has an entry, so at most
// one can match.
std::vector<UvRemapEntry>::iterator FindEntry(int32_t modelId) {
  return std::find_if(Entries().begin(), Entries().end(), [&](const UvRemapEntry& e) { return e.modelId == modelId; });
}

}  // namespace

int32_t GameGeometryView::VertexCount() { return ReadGame<int32_t>(geometry_ + A::kGeometryVertices); }
int32_t GameGeometryView::TriangleCount() { return ReadGame<int32_t>(geometry_ + A::kGeometryTriangleCount); }
int32_t GameGeometryView::MaterialCount() { return ReadGame<int32_t>(geometry_ + A::kGeometryMaterialCount); }

// Tests the three array pointers that the other accessors follow without a null check of their
// own.
bool GameGeometryView::HasArrays() {
  return ReadGame<uint32_t>(geometry_ + A::kGeometryTexCoords) != 0 &&
         ReadGame<uint32_t>(geometry_ + A::kGeometryTriangles) != 0 &&
         ReadGame<uint32_t>(geometry_ + A::kGeometryMaterials) != 0;
}

// Triangles are 8 bytes apart, so index 3 starts 24 bytes into the array. The first three values
// are vertex indexes and the fourth is the material index.
UvTriangle GameGeometryView::Triangle(int32_t index) {
  const uint32_t at = ReadGame<uint32_t>(geometry_ + A::kGeometryTriangles) + A::kTriangleBytes * static_cast<uint32_t>(index);
  return {ReadGame<uint16_t>(at), ReadGame<uint16_t>(at + 2), ReadGame<uint16_t>(at + 4), ReadGame<uint16_t>(at + 6)};
}

// Returns false, with the output untouched, when the material slot or its texture is null.
// Otherwise the old content of the output is replaced.
bool GameGeometryView::MaterialTextureName(int32_t index, std::string* name) {
  const uint32_t list = ReadGame<uint32_t>(geometry_ + A::kGeometryMaterials);
  const uint32_t material = ReadGame<uint32_t>(list + 4 * static_cast<uint32_t>(index));
  if (material == 0) return false;
  const uint32_t texture = ReadGame<uint32_t>(material + A::kMaterialTexture);
  if (texture == 0) return false;
  name->clear();
  // The length cap ends the read even if the stored name has no terminator.
  for (uint32_t i = 0; i < kTextureNameChars; ++i) {
    const char c = static_cast<char>(ReadGame<uint8_t>(texture + A::kTexName + i));
    if (c == '\0') break;
    name->push_back(c);
  }
  return true;
}

// Each vertex has two floats, so vertex 5 is read at byte 40 of the coordinate set, with v four
// bytes after u.
UvPoint GameGeometryView::Uv(int32_t vertex) {
  const uint32_t at = ReadGame<uint32_t>(geometry_ + A::kGeometryTexCoords) + 8 * static_cast<uint32_t>(vertex);
  return {ReadGame<float>(at), ReadGame<float>(at + 4)};
}

void GameGeometryView::SetUv(int32_t vertex, UvPoint uv) {
  const uint32_t at = ReadGame<uint32_t>(geometry_ + A::kGeometryTexCoords) + 8 * static_cast<uint32_t>(vertex);
  WriteGame<float>(at, uv.u);
  WriteGame<float>(at + 4, uv.v);
}

void GameGeometryView::MarkTexCoordsDirty() {
  // The bit is added to the flags already there, so other pending lock requests survive.
  const uint16_t flags = ReadGame<uint16_t>(geometry_ + A::kGeometryLockFlags);
  WriteGame<uint16_t>(geometry_ + A::kGeometryLockFlags, static_cast<uint16_t>(flags | A::kGeometryLockTexCoords));
}

uint32_t ModelGeometry(uint32_t modelId) {
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info == 0) return 0;
  uint32_t geometry = 0;
  // The result is assigned by the last read, so a fault anywhere on the way leaves it at 0, the
  // same answer as for a model without geometry.
  RunGuarded([&] {
    const uint32_t object = ReadGame<uint32_t>(info + A::kInfoRwObject);
    if (object == 0) return;
    uint32_t atomic = object;
    if (ReadGame<uint8_t>(object) == A::kRwObjectTypeClump) {
      const uint32_t head = object + A::kClumpAtomicList;
      const uint32_t link = ReadGame<uint32_t>(head + A::kLinkNext);
      // The list is circular: when it is empty, the head's next link points back to the head
      // itself.
      if (link == head || link == 0) return;
      // The link is embedded in the atomic at offset 0x40, so subtracting that offset gives the
      // start of the atomic.
      atomic = link - A::kAtomicClumpLink;
    }
    geometry = ReadGame<uint32_t>(atomic + A::kAtomicGeometry);
  });
  return geometry;
}

const std::vector<UvRemapEntry>& UvRemapEntries() { return Entries(); }

// Plans the change first, records the old coordinates, then writes. A positive result is returned
// only after the write has finished.
int32_t RemapFaceUv(uint32_t modelId, std::string_view textureName, bool mirror) {
  if (textureName.empty()) return kUvRemapBadName;
  const int32_t id = static_cast<int32_t>(modelId);
  // A second remap would record already remapped coordinates as the old ones and lose the
  // originals, so RestoreFaceUv has to run first.
  if (FindEntry(id) != Entries().end()) return kUvRemapAlreadyDone;
  const uint32_t geometry = ModelGeometry(modelId);
  if (geometry == 0) return kUvRemapBadGeometry;
  GameGeometryView view(geometry);
  UvRemapPlan plan;
  int32_t result = kUvRemapFault;
  if (!RunGuarded([&] { result = PlanUvRemap(view, textureName, mirror, &plan); })) return kUvRemapFault;
  // Zero or a negative status means there is nothing to write, so no entry is made and the model
  // can be tried again.
  if (result <= 0) return result;
  // The record goes in before the first write, so a fault part-way still has its undo.
  Entries().push_back({id, geometry, plan.old});
  // On a fault the entry stays: further remaps of this model are refused until RestoreFaceUv has
  // removed it.
  if (!RunGuarded([&] { WriteUvRemap(view, plan); })) return kUvRemapFault;
  return result;
}

bool RestoreFaceUv(uint32_t modelId) {
  const auto it = FindEntry(static_cast<int32_t>(modelId));
  if (it == Entries().end()) return false;
  // Moved out first because erasing destroys the element, while its vertex records are still
  // needed for the write below.
  const UvRemapEntry entry = std::move(*it);
  // Dropped before the write, so a restore that faults is not repeated and the model may be
  // remapped again.
  Entries().erase(it);
  if (ModelGeometry(modelId) != entry.geometry) return true;  // the game replaced it: nothing of ours is left there
  GameGeometryView view(entry.geometry);
  if (!RunGuarded([&] { WriteUvRestore(view, entry.vertices); }))
    LogF(kLogWrn, "RenderWare: RestoreFaceUv faulted - dropping the entry");
  return true;
}

}  // namespace qv::assets::rw
