#pragma once
// The rules ValidateRwChunks applies: pure functions over one container and
// its children (or one plug-in chunk), one per expectation of the game's
// readers, and what several of them share.
#include <cstdint>
#include <span>

#include "assets/rw/rw_chunk_tree.h"
#include "assets/rw/rw_validate.h"

namespace qv::assets::rw {

// true when the container meets the rule.
using RwRuleCheck = bool (*)(const RwScope& s);
// true when plug-in chunk `p` of extension `ext` meets the rule.
using RwPluginCheck = bool (*)(const RwChunk& p, const RwScope& ext);

inline constexpr uint32_t kEveryChunk = 0;       // a rule that picks its chunks itself
inline constexpr uint32_t kEveryPlugin = 0xFFFFFFFFu;  // every plug-in chunk inside an extension
inline constexpr uint32_t kEveryChunkLast = 0xFFFFFFFDu;  // every chunk, after the rules of its type

struct RwRule {
  uint32_t type;  // chunk type, or a plug-in id when `plugin`
  bool plugin;    // applies to plug-in chunks inside an extension
  RwRuleCheck check;
  RwPluginCheck pluginCheck;
  RwRuleInfo info;
};
std::span<const RwRule> RwRules();

// false when the geometry has no struct, a negative count, or a struct too small for its counts' fixed part.
bool ReadGeometry(const RwChunk& geometryStruct, GeometryView* out);
// Derives from a clump's or geometry's bytes what its rules and its children's rules share.
void DeriveScope(RwScope* s);
// The materials a geometry's material list gives it (0 without a usable
// list), read when first asked: by then the walk has read the list's bytes.
uint32_t GeometryMaterials(const RwScope& geometry);
// A name of `field` bytes ends in a zero inside the field.
bool Terminated(const uint8_t* name, uint64_t field);

// Model rules.
bool StructPresent(const RwScope& s);
bool OneStruct(const RwScope& s);
bool ClumpStructSize(const RwScope& s);
bool ClumpCounts(const RwScope& s);
bool ClumpChildrenPresent(const RwScope& s);
bool LightFrameIndex(const RwScope& s);
bool FrameRecords(const RwScope& s);
bool FrameExtensions(const RwScope& s);
bool FrameParent(const RwScope& s);
bool GeometryListCount(const RwScope& s);
bool GeometryCounts(const RwScope& s);
bool NotNative(const RwScope& s);
bool TexCoordSets(const RwScope& s);
bool GeometryArrays(const RwScope& s);
bool MorphTargets(const RwScope& s);
bool TriangleVertexIndex(const RwScope& s);
bool GeometryHasMaterials(const RwScope& s);
bool TriangleMaterialIndex(const RwScope& s);
bool MaterialListSize(const RwScope& s);
bool MaterialListEntries(const RwScope& s);
bool MaterialListMaterials(const RwScope& s);
bool MaterialStruct(const RwScope& s);
bool MaterialTexture(const RwScope& s);
bool AtomicStruct(const RwScope& s);
bool ReaderFindsInside(const RwScope& s);
bool AtomicFrameIndex(const RwScope& s);
bool AtomicGeometryIndex(const RwScope& s);

// Texture rules.
bool TextureStruct(const RwScope& s);
bool TextureNameStrings(const RwScope& s);
bool DictionaryCount(const RwScope& s);
bool NativeHeader(const RwScope& s);
bool NativeNames(const RwScope& s);
bool NativeDimensions(const RwScope& s);
bool NativeFormat(const RwScope& s);
bool NativeLevelCount(const RwScope& s);
bool NativeLevelWords(const RwScope& s);
bool NativeLevelSizes(const RwScope& s);
bool NativeStructSize(const RwScope& s);
// A texture chunk embedded in plug-in data (bytes from its header on): its
// strings and plug-ins meet the texture rules; `used` receives its length.
bool EmbeddedTexture(const uint8_t* p, uint64_t size, uint64_t* used);

// Plug-in rules.
bool PluginListed(const RwChunk& p, const RwScope& ext);
bool FrameNamePlugin(const RwChunk& p, const RwScope& ext);
bool HAnimPlugin(const RwChunk& p, const RwScope& ext);
bool BinMeshPlugin(const RwChunk& p, const RwScope& ext);
bool SkinPlugin(const RwChunk& p, const RwScope& ext);
bool NightColoursPlugin(const RwChunk& p, const RwScope& ext);
bool EffectsPlugin2d(const RwChunk& p, const RwScope& ext);
bool BreakablePlugin(const RwChunk& p, const RwScope& ext);
bool MaterialEffectsPlugin(const RwChunk& p, const RwScope& ext);
bool UvAnimPlugin(const RwChunk& p, const RwScope& ext);
bool SpecularPlugin(const RwChunk& p, const RwScope& ext);
bool FixedSizePlugin(const RwChunk& p, const RwScope& ext);
bool CollisionPlugin(const RwChunk& p, const RwScope& ext);

}  // namespace qv::assets::rw
