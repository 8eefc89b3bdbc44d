/*
 * Follows a clump's pointers from its first atomic to the geometry, the materials and their
 * textures, and formats what it found as log lines. ProbeClump goes down one path to material 0
 * and records how far it got, while ReadClumpTextures stays at the geometry and walks its material
 * list. Both return plain values, with a failed read marked in the result, so a caller can log a
 * half-read clump. The line builders work from those values alone and touch no game memory.
 */
#include "world/clothes/clump_probe.h"

#include <algorithm>
#include <cstdio>

#include "core/log/log.h"
#include "game/game_access.h"
#include "world/clothes/clothes_layout.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "game/game_layout.h"
#include "platform/game_memory.h"

namespace qv::gta {

using namespace clothes_layout;

namespace {

constexpr size_t kLineBytes = 512;
// An entry is at most " [11]'" + 31 + "'" bytes; one more is only started with this much room left.
constexpr size_t kEntryRoom = 48;


// Hands back the memory layer's success flag, so callers can chain reads with || and stop at the
// first one that fails.
template <class T>
bool Read(uint32_t address, T& out) {
  return platform::Mem().ReadValue(address, out);
}

// The first atomic's geometry; false when a read faulted. 0 when there is none.
bool FirstGeometry(uint32_t clump, uint32_t* atomic, uint32_t* geometry) {
  *atomic = *geometry = 0;
  // A clump without an atomic still counts as success: the routine ran and left 0, and the
  // geometry then stays 0 as well.
  if (!routines::kClumpFirstAtomic.CallGuarded(atomic, clump)) return false;
  return *atomic == 0 || Read(*atomic + kAtomicGeometry, *geometry);
}

}  // namespace

// The stage goes up only after a step has succeeded, so fields past the reported stage keep their
// defaults. A clump whose geometry pointer is 0 comes back with stage 3 and vertices still -1.
ClumpProbe ProbeClump(uint32_t clump) {
  ClumpProbe p;
  p.clump = clump;
  if (clump == 0) return p;
  p.stage = 1;
  // Each step needs the one before it; a null pointer ends the probe where it is.
  if (!routines::kClumpFirstAtomic.CallGuarded(&p.atomic, clump)) return p;
  p.stage = 2;
  if (p.atomic == 0 || !Read(p.atomic + kAtomicGeometry, p.geometry)) return p;
  p.stage = 3;
  if (p.geometry == 0 || !Read(p.geometry + kGeometryVertices, p.vertices)) return p;
  p.stage = 4;
  if (!Read(p.geometry + kGeometryMaterialCount, p.materials)) return p;
  p.stage = 5;
  uint32_t list = 0;
  // The count is tested first, so an empty geometry ends at stage 5 without its list pointer being
  // followed. Material 0 is the first pointer in that list.
  if (p.materials < 1 || !Read(p.geometry + kGeometryMaterials, list) || list == 0 || !Read(list, p.material0))
    return p;
  p.stage = 6;
  if (p.material0 == 0 || !Read(p.material0 + kMaterialTexture, p.texture)) return p;
  p.stage = 7;
  char name[32] = {};
  if (p.texture == 0 || !Read(p.texture + kTextureRaster, p.raster) ||
      !Read(p.texture + kTextureDictionary, p.dictionary) || !platform::Mem().Read(p.texture + kTextureName, name, 32) ||
      !Read(p.texture + kTextureRefs, p.textureRefs))
    return p;
  // The 32 bytes read may fill the buffer with no terminator among them, so the last byte is
  // forced to zero before the copy.
  name[31] = '\0';
  std::snprintf(p.textureName, sizeof p.textureName, "%s", name);
  p.stage = 8;
  return p;
}

ClumpProbe ProbeEntityClump(uint32_t entity) {
  uint32_t clump = 0;
  if (entity == 0 || !Read(entity + layout::kEntityRwObject, clump)) return ClumpProbe{};
  return ProbeClump(clump);
}

ClumpProbe ProbeModelClump(int32_t model) { return ProbeClump(ModelClump(model)); }

// Three outcomes are kept apart: no clump or no geometry leaves both flags false, a failed read
// sets faulted, and otherwise count says how many entries are filled.
ClumpTextures ReadClumpTextures(uint32_t clump) {
  ClumpTextures t;
  if (clump == 0) return t;
  uint32_t atomic = 0, geometry = 0;
  if (!FirstGeometry(clump, &atomic, &geometry)) {
    t.faulted = true;
    return t;
  }
  if (geometry == 0) return t;
  t.geometry = true;
  int32_t count = 0;
  uint32_t list = 0;
  // The list pointer is read only when there are materials, so a geometry with none is a valid
  // empty result and not a fault.
  if (!Read(geometry + kGeometryMaterialCount, count) || (count > 0 && !Read(geometry + kGeometryMaterials, list))) {
    t.faulted = true;
    return t;
  }
  for (int i = 0; i < count && i < kTextureListMax; ++i) {
    uint32_t material = 0, texture = 0;
    // A null material counts as a fault, but a null texture does not: that entry stays untextured
    // with an empty name.
    if (!Read(list + 4u * static_cast<uint32_t>(i), material) || material == 0 ||
        !Read(material + kMaterialTexture, texture) ||
        (texture != 0 && !platform::Mem().Read(texture + kTextureName, t.names[i].data(), 32))) {
      t.faulted = true;
      return t;
    }
    t.names[i][31] = '\0';
    t.textured[i] = texture != 0;
    // Raised only once an entry is complete. A fault at index 2 leaves count at 2, with entries 0
    // and 1 usable.
    t.count = i + 1;
  }
  return t;
}

const char* ProbeStageSuffix(int stage) {
  static const char* const kSuffixes[] = {
      "   <-- faulted reading the clump",         "   <-- faulted in GetFirstAtomic",
      "   <-- faulted reading the geometry",      "   <-- faulted reading the vertex count",
      "   <-- faulted reading the material count", "   <-- faulted reading the material list",
      "   <-- faulted reading the material's texture", "   <-- NO TEXTURE on material 0"};
  return stage >= 0 && stage < kProbeComplete ? kSuffixes[stage] : "";
}

uint8_t ProbeLevel(const ClumpProbe& p) { return p.stage < kProbeComplete ? core::kLogWrn : core::kLogInf; }

std::string ProbeShapeLine(const char* label, const char* moment, const ClumpProbe& p) {
  char line[kLineBytes];
  std::snprintf(line, sizeof line, "ClothesManager:   %s %s - clump %p atomic %p geom %p %d vert(s) %d mat(s)", label,
                moment, AsPtr(p.clump), AsPtr(p.atomic), AsPtr(p.geometry), p.vertices, p.materials);
  return line;
}

std::string ProbeTextureLine(const char* label, const char* moment, const ClumpProbe& p) {
  char line[kLineBytes];
  std::snprintf(line, sizeof line, "ClothesManager:   %s %s - mat0 %p tex %p '%s' raster %p dict %p %d ref(s)%s", label,
                moment, AsPtr(p.material0), AsPtr(p.texture), p.textureName, AsPtr(p.raster), AsPtr(p.dictionary),
                p.textureRefs, ProbeStageSuffix(p.stage));
  return line;
}

std::string TextureListLine(const char* label, const ClumpTextures& t) {
  char line[kLineBytes];
  size_t used = 0;
  const auto append = [&](const char* fmt, auto... args) {
    const int n = std::snprintf(line + used, sizeof line - used, fmt, args...);
    // snprintf returns the length it wanted, not what it wrote, so the total is clamped. With 500
    // bytes used and 30 wanted, used becomes 511, not 530.
    if (n > 0) used = std::min(sizeof line - 1, used + static_cast<size_t>(n));
  };
  append("ClothesManager:   %s textury:", label);
  for (int i = 0; i < t.count && i < kTextureListMax && sizeof line - used >= kEntryRoom; ++i)
    append(" [%d]'%.31s'", i, t.textured[i] ? t.names[i].data() : "(zadna)");
  // Tested before the geometry flag, because a fault on the way to the geometry leaves that flag
  // false too and would read as a clump without one.
  if (t.faulted) {
    append("%s", " (cteni selhalo)");
  } else if (!t.geometry) {
    append("%s", " (zadna geometrie)");
  }
  return std::string(line, used);
}

}  // namespace qv::gta
