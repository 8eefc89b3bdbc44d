// The table of what the game's model and dictionary readers expect, and the
// walk that holds every chunk of a file to it.
#include "assets/rw/rw_validate.h"

#include <algorithm>
#include <array>

#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {

using enum RwCheck;

// In the order they run on a chunk: a rule may lean on the ones above it for
// the same chunk (the structure before the counts, the counts before the indexes).
constexpr uint32_t kWhileBuilt = 0xFFFFFFFEu;  // checked while the tree is built, before any row runs

constexpr RwRule kRules[] = {
    {kWhileBuilt, false, nullptr,
     {"top chunk present", kNoTopChunk, "the reader finds its top chunk by type; none means nothing is read"}},
    {kWhileBuilt, false, nullptr,
     {"chunk inside its parent", kChunkOutside, "the reader trusts each size to stay inside the chunk holding it"}},
    {kWhileBuilt, false, nullptr, {"nesting depth", kTooDeep, "bounds the walk; real files nest a few levels"}},
    {kWhileBuilt, false, nullptr, {"chunk count", kTooManyChunks, "bounds the walk's time and memory"}},
    {kEveryChunk, false, StructPresent,
     {"struct present", kNoStruct, "each reader finds its struct by type and fails on garbage without one"}},
    {kEveryChunk, false, OneStruct,
     {"one struct", kSecondStruct, "a second struct is read in place of a child its counts promise"}},
    {kRwClump, false, ClumpStructSize,
     {"clump struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwClump, false, ClumpCounts, {"clump counts", kBadCount, "negative counts become huge loop bounds"}},
    {kRwClump, false, ClumpChildrenPresent,
     {"clump children", kCountPastChildren, "each atomic, light and camera counted is read as a chunk"}},
    {kRwClump, false, LightFrameIndex,
     {"light frame index", kBadIndex, "a light or camera is attached to the frame its struct names"}},
    {kRwFrameList, false, FrameRecords,
     {"frame records", kStructTooSmall, "the reader reads 56 bytes per frame into an array of the count"}},
    {kRwFrameList, false, FrameExtensions,
     {"frame extensions", kCountPastChildren, "each frame's plug-in data is read from an extension of its own"}},
    {kRwFrameList, false, FrameParent,
     {"frame parent", kBadIndex, "the parent index names an earlier frame of the array, or none (-1)"}},
    {kRwGeometryList, false, GeometryListCount,
     {"geometry list count", kCountPastChildren, "each geometry counted is read as a chunk into the list"}},
    {kRwGeometry, false, GeometryCounts,
     {"geometry counts", kBadCount, "negative counts become huge allocations; a geometry needs a morph target"}},
    {kRwGeometry, false, NotNative,
     {"native geometry", kUnsupported, "native data has no vertex arrays behind the counts the game later walks"}},
    {kRwGeometry, false, TexCoordSets,
     {"texture-coordinate sets", kUnsupported, "the geometry holds at most 8 sets; more write past its table"}},
    {kRwGeometry, false, GeometryArrays,
     {"geometry arrays", kStructTooSmall, "colours, coordinates and triangles are read at the counts' sizes"}},
    {kRwGeometry, false, MorphTargets,
     {"morph targets", kStructTooSmall, "each 24-byte morph header and its arrays fill the rest of the struct"}},
    {kRwGeometry, false, TriangleVertexIndex,
     {"triangle vertex index", kBadIndex, "corners index the vertex arrays sized by the vertex count"}},
    {kRwGeometry, false, GeometryHasMaterials,
     {"geometry materials", kCountPastChildren, "triangles are drawn with a material of the list"}},
    {kRwGeometry, false, TriangleMaterialIndex,
     {"triangle material index", kBadIndex, "a triangle's material indexes the material list"}},
    {kRwMaterialList, false, MaterialListSize,
     {"material list size", kStructTooSmall, "one index word is read per material"}},
    {kRwMaterialList, false, MaterialListEntries,
     {"material list entry", kBadIndex, "an entry that is not -1 copies an earlier, already read material"}},
    {kRwMaterialList, false, MaterialListMaterials,
     {"material list materials", kCountPastChildren, "each -1 entry reads a material chunk"}},
    {kRwMaterial, false, MaterialStruct,
     {"material struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwMaterial, false, MaterialTexture,
     {"material texture", kCountPastChildren, "a textured material reads a texture chunk"}},
    {kRwTexture, false, TextureStruct,
     {"texture struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwTexture, false, TextureNameStrings,
     {"texture name string", kBadName, "names are copied whole into 32-byte fields and used as C strings"}},
    {kRwAtomic, false, AtomicStruct,
     {"atomic struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwAtomic, false, AtomicFrameIndex,
     {"atomic frame index", kBadIndex, "the atomic is attached to this entry of the frame array"}},
    {kRwAtomic, false, AtomicGeometryIndex,
     {"atomic geometry index", kBadIndex, "the atomic takes this entry of the geometry list"}},
    {kRwTexDictionary, false, DictionaryCount,
     {"dictionary count", kCountPastChildren, "each texture counted is read as a native texture chunk"}},
    {kRwTextureNative, false, NativeHeader,
     {"native header", kStructTooSmall, "the PC reader reads an 88-byte header"}},
    {kRwTextureNative, false, NativeNames,
     {"native names", kBadName, "texture and mask names are used as C strings from 32-byte fields"}},
    {kRwTextureNative, false, NativeDimensions,
     {"native dimensions", kBadTexture, "the raster is created at this size; cube faces are square"}},
    {kRwTextureNative, false, NativeFormat,
     {"native format", kBadTexture, "level sizes follow from a known format and its depth"}},
    {kRwTextureNative, false, NativeLevelCount,
     {"native level count", kBadTexture, "the raster holds one level per halving of its larger side"}},
    {kRwTextureNative, false, NativeLevelWords,
     {"native level words", kStructTooSmall, "each level's size word and bytes are read from the struct"}},
    {kRwTextureNative, false, NativeLevelSizes,
     {"native level size", kBadTexture, "a level is copied into a raster level sized by width, height and format"}},
    {kRwTextureNative, false, NativeStructSize,
     {"native struct size", kStructTooSmall, "the reader takes the bytes after the last level as the next chunk"}},
    {kEveryChunkLast, false, ReaderFindsInside,
     {"reader finds inside", kCountPastChildren,
      "each chunk the reader finds by type lies in its container, and nothing after the last is left for the parent"}},
    {kEveryPlugin, true, PluginListed,
     {"plug-in listed", kUnknownPlugin, "only plug-ins whose readers are known here reach the game"}},
    {kEveryPlugin, true, FixedSizePlugin,
     {"plug-in size", kBadPlugin, "fixed-size plug-in data is read whole"}},
    {0x0253F2FE, true, FrameNamePlugin,
     {"frame name", kBadName, "the name is copied into the frame's 24-byte field"}},
    {0x011E, true, HAnimPlugin,
     {"animation hierarchy", kBadPlugin, "node records are read into an array of the node count and index it"}},
    {0x050E, true, BinMeshPlugin,
     {"bin mesh", kBadPlugin, "index counts fill an array of the total; indexes reach vertices and materials"}},
    {0x0116, true, SkinPlugin,
     {"skin", kBadPlugin, "bone indexes reach the bone matrices; arrays are sized from the vertex count"}},
    {0x0253F2F9, true, NightColoursPlugin,
     {"night colours", kBadPlugin, "one colour is read per vertex"}},
    {0x0253F2F8, true, EffectsPlugin2d,
     {"2d effects", kBadPlugin, "each effect is read as its type's record; names are C strings"}},
    {0x0253F2FD, true, BreakablePlugin,
     {"breakable", kBadPlugin, "arrays are sized from the counts; corners and materials index them"}},
    {0x0120, true, MaterialEffectsPlugin,
     {"material effects", kBadPlugin, "effect records and their embedded textures are read by type"}},
    {0x0135, true, UvAnimPlugin,
     {"uv animation", kBadPlugin, "animation names are 32-byte C strings"}},
    {0x0253F2F6, true, SpecularPlugin,
     {"specular", kBadPlugin, "the texture name is a 24-byte C string"}},
    {kRwCollisionPlugin, true, CollisionPlugin,
     {"embedded collision", kBadCollision, "the game loads it with its collision loader"}},
};

// Rows by chunk type, found by a binary search: a file has tens of thousands of chunks.
struct Index {
  struct Entry {
    uint32_t type;
    bool plugin;
    uint8_t row;
  };
  std::array<Entry, std::size(kRules)> entries{};
  Index() {
    for (size_t i = 0; i < std::size(kRules); ++i)
      entries[i] = {kRules[i].type, kRules[i].plugin, static_cast<uint8_t>(i)};
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.plugin != b.plugin ? a.plugin < b.plugin : a.type < b.type;
    });
  }
  // Runs the rows of one type; false on the first refusal.
  bool Run(uint32_t type, bool plugin, const RwTree& t, int32_t n, const RwRule** failed) const {
    auto lo = std::lower_bound(entries.begin(), entries.end(), Entry{type, plugin, 0}, [](const Entry& a, const Entry& b) {
      return a.plugin != b.plugin ? a.plugin < b.plugin : a.type < b.type;
    });
    for (; lo != entries.end() && lo->type == type && lo->plugin == plugin; ++lo) {
      const RwRule& r = kRules[lo->row];
      if (r.check != nullptr && !r.check(t, n)) {
        *failed = &r;
        return false;
      }
    }
    return true;
  }
};

// Rules in table order for one chunk.
const RwRule* Check(const Index& index, const RwTree& t, int32_t n) {
  const RwRule* failed = nullptr;
  const bool plugin = t[n].parent != RwTree::kNone && t[t[n].parent].type == kRwExtension;
  if (plugin) {
    if (!index.Run(kEveryPlugin, true, t, n, &failed)) return failed;
    index.Run(t[n].type, true, t, n, &failed);
    return failed;
  }
  if (!index.Run(kEveryChunk, false, t, n, &failed)) return failed;
  if (!index.Run(t[n].type, false, t, n, &failed)) return failed;
  index.Run(kEveryChunkLast, false, t, n, &failed);
  return failed;
}

}  // namespace

std::span<const RwRule> RwRules() { return kRules; }

std::span<const RwRuleInfo> RwRuleTable() {
  static const auto infos = [] {
    std::array<RwRuleInfo, std::size(kRules)> out{};
    for (size_t i = 0; i < std::size(kRules); ++i) out[i] = kRules[i].info;
    return out;
  }();
  return infos;
}

const char* RwCheckName(RwCheck check) {
  switch (check) {
    case kOk: return "ok";
    case kNoTopChunk: return "no top chunk";
    case kChunkOutside: return "chunk outside its parent";
    case kTooDeep: return "nested too deep";
    case kTooManyChunks: return "too many chunks";
    case kStructTooSmall: return "struct size differs from its counts";
    case kCountPastChildren: return "count past the chunks present";
    case kBadCount: return "bad count";
    case kBadCollision: return "bad embedded collision";
    case kNoStruct: return "missing struct";
    case kSecondStruct: return "second struct";
    case kBadIndex: return "index out of range";
    case kBadTexture: return "bad texture";
    case kBadName: return "unterminated name";
    case kBadPlugin: return "bad plug-in data";
    case kUnknownPlugin: return "unknown plug-in";
    case kUnsupported: return "unsupported geometry";
  }
  return "?";
}

RwCheckResult ValidateRwChunks(const uint8_t* data, size_t size, uint32_t topType) {
  if (data == nullptr) size = 0;
  RwTree tree;
  RwCheckResult result = tree.Build(data, size, topType);
  static const Index index;
  for (int32_t n = 0; result.ok() && n < tree.Count(); ++n) {
    if (const RwRule* failed = Check(index, tree, n)) result = {failed->info.status, tree[n].at, failed->info.name};
  }
  return result;
}

}  // namespace qv::assets::rw
