// The table of what the game's model and dictionary readers expect; the walk
// in rw_chunk_tree.cpp holds every chunk of a file to it.
#include "assets/rw/rw_validate.h"

#include <array>

#include "assets/rw/rw_rules.h"

namespace qv::assets::rw {
namespace {

using enum RwCheck;

// In the order they run on a chunk: a rule may lean on the ones above it for
// the same chunk (the structure before the counts, the counts before the indexes).
constexpr uint32_t kWhileBuilt = 0xFFFFFFFEu;  // checked by the walk itself as it reads each header

// Each row gives a chunk type, a flag that is true for the plug-in rows, a check for ordinary
// chunks, a check for plug-in data, and the name, status and reason to report. A row fills the
// check slot that its flag selects and leaves the other null; the four kWhileBuilt rows fill
// neither. Keep dependent rows in sequence when adding one: the geometry's counts come before the
// arrays sized from them, and those before the triangle corners that index the arrays. Moved
// higher, the corner check would run on arrays whose size nothing had yet confirmed.
constexpr RwRule kRules[] = {
    {kWhileBuilt, false, nullptr, nullptr,
     {"top chunk present", kNoTopChunk, "the reader finds its top chunk by type; none means nothing is read"}},
    {kWhileBuilt, false, nullptr, nullptr,
     {"chunk inside its parent", kChunkOutside, "the reader trusts each size to stay inside the chunk holding it"}},
    {kWhileBuilt, false, nullptr, nullptr, {"nesting depth", kTooDeep, "bounds the walk; real files nest a few levels"}},
    {kWhileBuilt, false, nullptr, nullptr, {"chunk count", kTooManyChunks, "bounds the walk's time and memory"}},
    {kEveryChunk, false, StructPresent, nullptr,
     {"struct present", kNoStruct, "each reader finds its struct by type and fails on garbage without one"}},
    {kEveryChunk, false, OneStruct, nullptr,
     {"one struct", kSecondStruct, "a second struct is read in place of a child its counts promise"}},
    {kRwClump, false, ClumpStructSize, nullptr,
     {"clump struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwClump, false, ClumpCounts, nullptr, {"clump counts", kBadCount, "negative counts become huge loop bounds"}},
    {kRwClump, false, ClumpChildrenPresent, nullptr,
     {"clump children", kCountPastChildren, "each atomic, light and camera counted is read as a chunk"}},
    {kRwClump, false, LightFrameIndex, nullptr,
     {"light frame index", kBadIndex, "a light or camera is attached to the frame its struct names"}},
    {kRwFrameList, false, FrameRecords, nullptr,
     {"frame records", kStructTooSmall, "the reader reads 56 bytes per frame into an array of the count"}},
    {kRwFrameList, false, FrameExtensions, nullptr,
     {"frame extensions", kCountPastChildren, "each frame's plug-in data is read from an extension of its own"}},
    {kRwFrameList, false, FrameParent, nullptr,
     {"frame parent", kBadIndex, "the parent index names an earlier frame of the array, or none (-1)"}},
    {kRwGeometryList, false, GeometryListCount, nullptr,
     {"geometry list count", kCountPastChildren, "each geometry counted is read as a chunk into the list"}},
    {kRwGeometry, false, GeometryCounts, nullptr,
     {"geometry counts", kBadCount, "negative counts become huge allocations; a geometry needs a morph target"}},
    {kRwGeometry, false, NotNative, nullptr,
     {"native geometry", kUnsupported, "native data has no vertex arrays behind the counts the game later walks"}},
    {kRwGeometry, false, TexCoordSets, nullptr,
     {"texture-coordinate sets", kUnsupported, "the geometry holds at most 8 sets; more write past its table"}},
    {kRwGeometry, false, GeometryArrays, nullptr,
     {"geometry arrays", kStructTooSmall, "colours, coordinates and triangles are read at the counts' sizes"}},
    {kRwGeometry, false, MorphTargets, nullptr,
     {"morph targets", kStructTooSmall, "each 24-byte morph header and its arrays fill the rest of the struct"}},
    {kRwGeometry, false, TriangleVertexIndex, nullptr,
     {"triangle vertex index", kBadIndex, "corners index the vertex arrays sized by the vertex count"}},
    {kRwGeometry, false, GeometryHasMaterials, nullptr,
     {"geometry materials", kCountPastChildren, "triangles are drawn with a material of the list"}},
    {kRwGeometry, false, TriangleMaterialIndex, nullptr,
     {"triangle material index", kBadIndex, "a triangle's material indexes the material list"}},
    {kRwMaterialList, false, MaterialListSize, nullptr,
     {"material list size", kStructTooSmall, "one index word is read per material"}},
    {kRwMaterialList, false, MaterialListEntries, nullptr,
     {"material list entry", kBadIndex, "an entry that is not -1 copies an earlier, already read material"}},
    {kRwMaterialList, false, MaterialListMaterials, nullptr,
     {"material list materials", kCountPastChildren, "each -1 entry reads a material chunk"}},
    {kRwMaterial, false, MaterialStruct, nullptr,
     {"material struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwMaterial, false, MaterialTexture, nullptr,
     {"material texture", kCountPastChildren, "a textured material reads a texture chunk"}},
    {kRwTexture, false, TextureStruct, nullptr,
     {"texture struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwTexture, false, TextureNameStrings, nullptr,
     {"texture name string", kBadName, "names are copied whole into 32-byte fields and used as C strings"}},
    {kRwAtomic, false, AtomicStruct, nullptr,
     {"atomic struct size", kStructTooSmall, "the reader takes the bytes after the struct as the next chunk"}},
    {kRwAtomic, false, AtomicFrameIndex, nullptr,
     {"atomic frame index", kBadIndex, "the atomic is attached to this entry of the frame array"}},
    {kRwAtomic, false, AtomicGeometryIndex, nullptr,
     {"atomic geometry index", kBadIndex, "the atomic takes this entry of the geometry list"}},
    {kRwTexDictionary, false, DictionaryCount, nullptr,
     {"dictionary count", kCountPastChildren, "each texture counted is read as a native texture chunk"}},
    {kRwTextureNative, false, NativeHeader, nullptr,
     {"native header", kStructTooSmall, "the PC reader reads an 88-byte header"}},
    {kRwTextureNative, false, NativeNames, nullptr,
     {"native names", kBadName, "texture and mask names are used as C strings from 32-byte fields"}},
    {kRwTextureNative, false, NativeDimensions, nullptr,
     {"native dimensions", kBadTexture, "the raster is created at this size; cube faces are square"}},
    {kRwTextureNative, false, NativeFormat, nullptr,
     {"native format", kBadTexture, "level sizes follow from a known format and its depth"}},
    {kRwTextureNative, false, NativeLevelCount, nullptr,
     {"native level count", kBadTexture, "the raster holds one level per halving of its larger side"}},
    {kRwTextureNative, false, NativeLevelWords, nullptr,
     {"native level words", kStructTooSmall, "each level's size word and bytes are read from the struct"}},
    {kRwTextureNative, false, NativeLevelSizes, nullptr,
     {"native level size", kBadTexture, "a level is copied into a raster level sized by width, height and format"}},
    {kRwTextureNative, false, NativeStructSize, nullptr,
     {"native struct size", kStructTooSmall, "the reader takes the bytes after the last level as the next chunk"}},
    {kEveryChunkLast, false, ReaderFindsInside, nullptr,
     {"reader finds inside", kCountPastChildren,
      "each chunk the reader finds by type lies in its container, and nothing after the last is left for the parent"}},
    {kEveryPlugin, true, nullptr, PluginListed,
     {"plug-in listed", kUnknownPlugin, "only plug-ins whose readers are known here reach the game"}},
    {kEveryPlugin, true, nullptr, FixedSizePlugin,
     {"plug-in size", kBadPlugin, "fixed-size plug-in data is read whole"}},
    {0x0253F2FE, true, nullptr, FrameNamePlugin,
     {"frame name", kBadName, "the name is copied into the frame's 24-byte field"}},
    {0x011E, true, nullptr, HAnimPlugin,
     {"animation hierarchy", kBadPlugin, "node records are read into an array of the node count and index it"}},
    {0x050E, true, nullptr, BinMeshPlugin,
     {"bin mesh", kBadPlugin, "index counts fill an array of the total; indexes reach vertices and materials"}},
    {0x0116, true, nullptr, SkinPlugin,
     {"skin", kBadPlugin, "bone indexes reach the bone matrices; arrays are sized from the vertex count"}},
    {0x0253F2F9, true, nullptr, NightColoursPlugin,
     {"night colours", kBadPlugin, "one colour is read per vertex"}},
    {0x0253F2F8, true, nullptr, EffectsPlugin2d,
     {"2d effects", kBadPlugin, "each effect is read as its type's record; names are C strings"}},
    {0x0253F2FD, true, nullptr, BreakablePlugin,
     {"breakable", kBadPlugin, "arrays are sized from the counts; corners and materials index them"}},
    {0x0120, true, nullptr, MaterialEffectsPlugin,
     {"material effects", kBadPlugin, "effect records and their embedded textures are read by type"}},
    {0x0135, true, nullptr, UvAnimPlugin,
     {"uv animation", kBadPlugin, "animation names are 32-byte C strings"}},
    {0x0253F2F6, true, nullptr, SpecularPlugin,
     {"specular", kBadPlugin, "the texture name is a 24-byte C string"}},
    {kRwCollisionPlugin, true, nullptr, CollisionPlugin,
     {"embedded collision", kBadCollision, "the game loads it with its collision loader"}},
};

}  // namespace

// The span views the table itself, so it stays valid for the whole run and keeps the rows' order.
// It includes the kWhileBuilt rows, whose two function pointers are null, so a caller has to test
// a pointer before calling through it.
std::span<const RwRule> RwRules() { return kRules; }

// Gives only the descriptive part of each rule, for callers with no use for the check functions.
// Entry i describes the same rule as RwRules()[i].
std::span<const RwRuleInfo> RwRuleTable() {
  // The returned span points into this array, so it must be static: a plain local would be gone by
  // the time the caller looked at it. The lambda runs once, on the first call, and later calls
  // reuse its result.
  static const auto infos = [] {
    // The size is taken from kRules, so a row added there needs no change here.
    std::array<RwRuleInfo, std::size(kRules)> out{};
    // Only two text pointers and a status are copied per row. The texts are string literals, so
    // the copies stay valid. Index 4, for example, is "struct present", the first row after the
    // four that the walk checks itself.
    for (size_t i = 0; i < std::size(kRules); ++i) out[i] = kRules[i].info;
    return out;
  }();
  return infos;
}

// Turns a status into a short text for messages. The results are string literals, so the caller
// neither frees nor copies them. The switch has no default, which lets a compiler warn when a new
// enumerator is left without a text.
const char* RwCheckName(RwCheck check) {
  switch (check) {
    // No row of the table carries this status; it is the value a fresh RwCheckResult starts with.
    case kOk: return "ok";
    // This status and the next three belong to the kWhileBuilt rows, so they come from the walk
    // and not from a check function in the table.
    case kNoTopChunk: return "no top chunk";
    case kChunkOutside: return "chunk outside its parent";
    case kTooDeep: return "nested too deep";
    case kTooManyChunks: return "too many chunks";
    // The text says "differs" because surplus bytes matter as well as missing ones: a reader that
    // stops after the bytes it expects would take the rest as the next chunk's header.
    case kStructTooSmall: return "struct size differs from its counts";
    // Several rules share this status, from the clump's children to the dictionary's textures, so
    // the text alone does not tell which count was wrong. The rule name in the result does.
    case kCountPastChildren: return "count past the chunks present";
    // A count of -1, for instance, becomes 4294967295 once it is used as an unsigned 32-bit loop
    // bound or size.
    case kBadCount: return "bad count";
    case kBadCollision: return "bad embedded collision";
    case kNoStruct: return "missing struct";
    case kSecondStruct: return "second struct";
    // A value of -1 is not an error everywhere: as a frame's parent it means none, and in a
    // material list it means that a material chunk follows.
    case kBadIndex: return "index out of range";
    case kBadTexture: return "bad texture";
    // A 32-byte field has room for 31 characters and the zero. Without the zero, code using it as
    // a C string would read on into whatever follows.
    case kBadName: return "unterminated name";
    // The uv animation and specular rows also use this status for their name fields, so a bad name
    // inside a plug-in does not necessarily show up as kBadName.
    case kBadPlugin: return "bad plug-in data";
    // The plug-in rules work from a list of known ids, so an unlisted plug-in is refused whatever
    // its contents.
    case kUnknownPlugin: return "unknown plug-in";
    case kUnsupported: return "unsupported geometry";
  }
  // Every enumerator has its case above, so only a value cast from some other number gets here.
  // The result is still printable text, not null.
  return "?";
}

// Entry point for callers holding a whole file in memory. The status in the result tells whether
// the file passed; on a refusal, the offset and rule name tell where and why.
RwCheckResult ValidateRwChunks(const uint8_t* data, size_t size, uint32_t topType) {
  return WalkRwFile(data, size, topType);
}

}  // namespace qv::assets::rw
