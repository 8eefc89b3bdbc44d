#pragma once
// The rules ValidateRwChunks applies: pure functions over the chunk tree, one
// per expectation of the game's readers, and what several of them share.
#include <cstdint>
#include <span>

#include "assets/rw/rw_chunk_tree.h"
#include "assets/rw/rw_validate.h"

namespace qv::assets::rw {

// true when the chunk meets the rule.
using RwRuleCheck = bool (*)(const RwTree& tree, int32_t node);

inline constexpr uint32_t kEveryChunk = 0;       // a rule that picks its chunks itself
inline constexpr uint32_t kEveryPlugin = 0xFFFFFFFFu;  // every plug-in chunk inside an extension
inline constexpr uint32_t kEveryChunkLast = 0xFFFFFFFDu;  // every chunk, after the rules of its type

struct RwRule {
  uint32_t type;  // chunk type, or a plug-in id when `plugin`
  bool plugin;    // applies to plug-in chunks inside an extension
  RwRuleCheck check;
  RwRuleInfo info;
};
std::span<const RwRule> RwRules();

// A geometry's counts and where its struct keeps each array.
struct GeometryView {
  uint32_t format = 0;
  uint32_t triangles = 0, vertices = 0, morphs = 0, sets = 0;
  uint64_t triangleAt = 0;  // the triangle array, within the struct's body
  uint64_t morphAt = 0;     // the first morph target header
  bool native = false;
};
// false when the geometry has no struct, a negative count, or a struct too small for its counts' fixed part.
bool ReadGeometry(const RwTree& tree, int32_t geometry, GeometryView* out);
// The materials a geometry's material list gives it (0 without a usable list).
uint32_t MaterialCount(const RwTree& tree, int32_t geometry);
// The frames and geometries a clump's lists hold (0 without a usable list).
uint32_t FrameCount(const RwTree& tree, int32_t clump);
uint32_t GeometryCount(const RwTree& tree, int32_t clump);
// A name of `field` bytes ends in a zero inside the field.
bool Terminated(const uint8_t* name, uint64_t field);

// Model rules.
bool StructPresent(const RwTree& t, int32_t n);
bool OneStruct(const RwTree& t, int32_t n);
bool ClumpStructSize(const RwTree& t, int32_t n);
bool ClumpCounts(const RwTree& t, int32_t n);
bool ClumpChildrenPresent(const RwTree& t, int32_t n);
bool LightFrameIndex(const RwTree& t, int32_t n);
bool FrameRecords(const RwTree& t, int32_t n);
bool FrameExtensions(const RwTree& t, int32_t n);
bool FrameParent(const RwTree& t, int32_t n);
bool GeometryListCount(const RwTree& t, int32_t n);
bool GeometryCounts(const RwTree& t, int32_t n);
bool NotNative(const RwTree& t, int32_t n);
bool TexCoordSets(const RwTree& t, int32_t n);
bool GeometryArrays(const RwTree& t, int32_t n);
bool MorphTargets(const RwTree& t, int32_t n);
bool TriangleVertexIndex(const RwTree& t, int32_t n);
bool GeometryHasMaterials(const RwTree& t, int32_t n);
bool TriangleMaterialIndex(const RwTree& t, int32_t n);
bool MaterialListSize(const RwTree& t, int32_t n);
bool MaterialListEntries(const RwTree& t, int32_t n);
bool MaterialListMaterials(const RwTree& t, int32_t n);
bool MaterialStruct(const RwTree& t, int32_t n);
bool MaterialTexture(const RwTree& t, int32_t n);
bool AtomicStruct(const RwTree& t, int32_t n);
bool ReaderFindsInside(const RwTree& t, int32_t n);
bool AtomicFrameIndex(const RwTree& t, int32_t n);
bool AtomicGeometryIndex(const RwTree& t, int32_t n);

// Texture rules.
bool TextureStruct(const RwTree& t, int32_t n);
bool TextureNameStrings(const RwTree& t, int32_t n);
bool DictionaryCount(const RwTree& t, int32_t n);
bool NativeHeader(const RwTree& t, int32_t n);
bool NativeNames(const RwTree& t, int32_t n);
bool NativeDimensions(const RwTree& t, int32_t n);
bool NativeFormat(const RwTree& t, int32_t n);
bool NativeLevelCount(const RwTree& t, int32_t n);
bool NativeLevelWords(const RwTree& t, int32_t n);
bool NativeLevelSizes(const RwTree& t, int32_t n);
bool NativeStructSize(const RwTree& t, int32_t n);
// A texture chunk embedded in plug-in data (bytes from its header on): its
// strings and plug-ins meet the texture rules; `used` receives its length.
bool EmbeddedTexture(const uint8_t* p, uint64_t size, uint64_t* used);

// Plug-in rules.
bool PluginListed(const RwTree& t, int32_t n);
bool FrameNamePlugin(const RwTree& t, int32_t n);
bool HAnimPlugin(const RwTree& t, int32_t n);
bool BinMeshPlugin(const RwTree& t, int32_t n);
bool SkinPlugin(const RwTree& t, int32_t n);
bool NightColoursPlugin(const RwTree& t, int32_t n);
bool EffectsPlugin2d(const RwTree& t, int32_t n);
bool BreakablePlugin(const RwTree& t, int32_t n);
bool MaterialEffectsPlugin(const RwTree& t, int32_t n);
bool UvAnimPlugin(const RwTree& t, int32_t n);
bool SpecularPlugin(const RwTree& t, int32_t n);
bool FixedSizePlugin(const RwTree& t, int32_t n);
bool CollisionPlugin(const RwTree& t, int32_t n);

}  // namespace qv::assets::rw
