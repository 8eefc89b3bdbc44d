#pragma once
// RenderWare objects laid out in the simulated game for the raster, texture
// and remap tests: dictionaries with named textures, rasters, and models
// whose atomic or clump carries a geometry. Offsets typed here again.
#include <cstring>
#include <string>
#include <vector>

#include "rw/rw_fixture.h"

namespace qv::test::rwsim {

// RwRaster, RwTexture, RwTexDictionary, RpGeometry, atomic and clump offsets.
inline constexpr uint32_t kRasW = 0x0C, kRasH = 0x10, kRasDepth = 0x14, kRasStride = 0x18, kRasFormat = 0x23,
                          kRasTexture = 0x34;
inline constexpr uint32_t kTexLink = 0x08, kTexNameAt = 0x10, kDictHead = 0x08;
inline constexpr uint32_t kGeoLock = 0x0C, kGeoTris = 0x10, kGeoVerts = 0x14, kGeoMats = 0x20, kGeoMatCount = 0x24,
                          kGeoTriArray = 0x2C, kGeoUv = 0x34;
inline constexpr uint32_t kTxdSlot = 7;

struct Tri {
  uint16_t a, b, c, material;
};

class RasterRig : public RwFixture {
 protected:
  uint32_t Raster(int32_t w, int32_t h, int32_t depth = 32) {
    const uint32_t r = NewObject(0x40);
    mem_.Object(r, 0x40).I32(kRasW, w).I32(kRasH, h).I32(kRasDepth, depth);
    return r;
  }
  uint32_t Texture(const std::string& name, uint32_t raster = 0) {
    const uint32_t t = NewObject(0x60);
    mem_.Poke(t + kTexNameAt, name.data(), std::min<size_t>(name.size(), 32));
    mem_.PokeValue<uint32_t>(t, raster);
    return t;
  }
  // A dictionary holding the textures in list order.
  uint32_t Dict(const std::vector<uint32_t>& textures) {
    const uint32_t d = NewObject(0x20);
    const uint32_t head = d + kDictHead;
    uint32_t prev = head;
    for (uint32_t t : textures) {
      mem_.PokeValue<uint32_t>(prev, t + kTexLink);
      mem_.PokeValue<uint32_t>(t + kTexLink + 4, prev);
      prev = t + kTexLink;
    }
    mem_.PokeValue<uint32_t>(prev, head);
    mem_.PokeValue<uint32_t>(head + 4, prev);
    return d;
  }
  // Model `id` whose TXD slot holds `dict`.
  void ModelWithTxd(uint32_t id, uint32_t dict, int16_t slot = kTxdSlot) {
    AddModel(id, 1, 0, slot);
    mem_.PokeValue<uint32_t>(kTxdEntries + 12 * static_cast<uint32_t>(slot), dict);
  }
  // A geometry with the given coordinates, faces and material textures (0: a null material).
  uint32_t Geometry(const std::vector<std::pair<float, float>>& uv, const std::vector<Tri>& tris,
                    const std::vector<uint32_t>& materialTextures) {
    const uint32_t g = NewObject(0x60);
    const uint32_t uvs = NewObject(8 * static_cast<uint32_t>(uv.size()) + 8);
    const uint32_t tri = NewObject(8 * static_cast<uint32_t>(tris.size()) + 8);
    const uint32_t mats = NewObject(4 * static_cast<uint32_t>(materialTextures.size()) + 4);
    for (size_t i = 0; i < uv.size(); ++i) {
      mem_.PokeValue<float>(uvs + 8 * static_cast<uint32_t>(i), uv[i].first);
      mem_.PokeValue<float>(uvs + 8 * static_cast<uint32_t>(i) + 4, uv[i].second);
    }
    for (size_t i = 0; i < tris.size(); ++i) mem_.PokeValue<Tri>(tri + 8 * static_cast<uint32_t>(i), tris[i]);
    for (size_t i = 0; i < materialTextures.size(); ++i) {
      uint32_t material = 0;
      if (materialTextures[i] != 0) {
        material = NewObject(0x10);
        mem_.PokeValue<uint32_t>(material, materialTextures[i]);
      }
      mem_.PokeValue<uint32_t>(mats + 4 * static_cast<uint32_t>(i), material);
    }
    mem_.Object(g, 0x60)
        .I32(kGeoTris, static_cast<int32_t>(tris.size()))
        .I32(kGeoVerts, static_cast<int32_t>(uv.size()))
        .Ptr(kGeoMats, mats)
        .I32(kGeoMatCount, static_cast<int32_t>(materialTextures.size()))
        .Ptr(kGeoTriArray, tri)
        .Ptr(kGeoUv, uvs);
    return g;
  }
  // Model `id` as an atomic model drawing `geometry`.
  void AtomicModel(uint32_t id, uint32_t geometry) {
    const uint32_t atomic = NewObject(0x80);
    mem_.Object(atomic, 0x80).U8(0, 1).Ptr(0x18, geometry);
    AddModel(id, 1, atomic);
  }
  // Model `id` as a clump model whose first atomic draws `geometry`.
  void ClumpModel(uint32_t id, uint32_t geometry) {
    const uint32_t clump = NewObject(0x20);
    const uint32_t atomic = NewObject(0x80);
    mem_.Object(atomic, 0x80).U8(0, 1).Ptr(0x18, geometry).Ptr(0x40, clump + 0x08).Ptr(0x44, clump + 0x08);
    mem_.Object(clump, 0x20).U8(0, 2).Ptr(0x08, atomic + 0x40).Ptr(0x0C, atomic + 0x40);
    AddModel(id, 5, clump);
  }
  std::pair<float, float> Uv(uint32_t geometry, int vertex) {
    const uint32_t at = mem_.PeekValue<uint32_t>(geometry + kGeoUv) + 8 * static_cast<uint32_t>(vertex);
    return {mem_.PeekValue<float>(at), mem_.PeekValue<float>(at + 4)};
  }
  uint32_t UvAddress(uint32_t geometry, int vertex) {
    return mem_.PeekValue<uint32_t>(geometry + kGeoUv) + 8 * static_cast<uint32_t>(vertex);
  }
};

}  // namespace qv::test::rwsim
