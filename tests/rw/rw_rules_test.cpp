// One crafted file per reader expectation: the file breaking it is refused by
// that rule, and its twin with the value in range is accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "assets/rw/rw_validate.h"
#include "rw/rw_file_writer.h"
#include "rw/rw_reader_walk.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwfile;

// Overwrites sizeof(T) bytes at offset `at` in host byte order. memcpy allows unaligned offsets,
// but nothing grows the vector, so the field must already exist. Callers spell T out because a
// bare literal would deduce int: Put(d, at, 6) would write four bytes and clobber the field after
// a 16-bit one.
template <class T>
void Put(std::vector<uint8_t>& d, size_t at, T v) {
  std::memcpy(d.data() + at, &v, sizeof v);
}
// Builds a struct or plug-in body from 32-bit words in order. An empty list gives an empty body,
// and U32s({1}) gives four bytes that callers then extend with resize or insert.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) PutU32(out, w);
  return out;
}
// Fits a string to exactly `field` bytes by zero padding or cutting. A terminator exists just when
// the string is shorter than the field: Text("abcdefg", 8) ends in one zero byte, while
// Text("abcdefgh", 8) has none. The unterminated-name cases rely on this.
std::vector<uint8_t> Text(const std::string& s, size_t field) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.resize(field, 0);
  return out;
}

// Paths into the model Dff() writes.
Chunk& FrameList(Chunk& c) { return c.children[1]; }
// These helpers return references into the tree, so edits through them change the model itself.
// They go by fixed position, with child 0 of a list being its struct and child 1 its first item.
// Inserting a chunk ahead of a position makes the helper for it return something else, and may
// invalidate references already taken.
Chunk& GeometryList(Chunk& c) { return c.children[2]; }
Chunk& Geometry(Chunk& c) { return c.children[2].children[1]; }
std::vector<uint8_t>& GeometryStruct(Chunk& c) { return Geometry(c).children[0].data; }
Chunk& MaterialList(Chunk& c) { return Geometry(c).children[1]; }
Chunk& Material(Chunk& c) { return MaterialList(c).children[1]; }
Chunk& Atomic(Chunk& c) { return c.children[3]; }
// The extension is the last child of its parent. Cases that add a sibling insert before end() - 1,
// or right after the struct, so that this still finds it.
Chunk& Ext(Chunk& parent) { return parent.children.back(); }
// The geometry struct's parts (one texture set, 4 triangles, 6 vertices).
constexpr size_t kTrianglesAt = 16 + 48, kMorphAt = kTrianglesAt + 32;
// Paths into the dictionary Txd() writes.
std::vector<uint8_t>& Native(Chunk& c, size_t i = 0) { return c.children[1 + i].children[0].data; }

// A texture chunk holds a 4-byte struct, the name string, an empty mask string and an extension,
// in that order. nameBytes is the size of the name field and not the length of the text, so a
// short name can sit in a field that is too long.
Chunk Texture(const std::string& name, size_t nameBytes = 8) {
  return Chunk{0x06, {}, {Struct(U32s({0x1106})), Chunk{0x02, Text(name, nameBytes), {}}, Chunk{0x02, Text("", 4), {}},
                          Chunk{0x03, {}, {}}}};
}
// Adds `count` texture-coordinate sets' room to the geometry.
void TexSets(Chunk& c, uint32_t sets) {
  // One set takes 6 vertices * 8 bytes = 48 bytes. The new zeroed sets go in after the first one
  // at 16 + 48, so for 8 sets 7 * 48 = 336 bytes are inserted and the struct still has the size
  // its counts call for. `sets` must be at least 1, since sets - 1 is unsigned. Afterwards
  // kTrianglesAt and kMorphAt no longer point at the triangles and the morph target.
  auto& g = GeometryStruct(c);
  g.insert(g.begin() + 16 + 48, (sets - 1) * 48, 0);
  g[2] = static_cast<uint8_t>(sets);
}
// One mesh of three indexes: 0, 1 and `top`. The third word is the total over the meshes and must
// equal the mesh's own 3, so total = 2 contradicts it. With one material and 6 vertices, material
// 1 and top 6 are the first values out of range.
std::vector<uint8_t> BinMesh(uint32_t total, uint32_t material, uint32_t top) {
  return U32s({0, 1, total, 3, material, 0, 1, top});
}
// A skin for 6 vertices and 2 bones, all vertices on `bone`.
std::vector<uint8_t> Skin(uint8_t bone, size_t trim = 0) {
  // The sizes add up to 4 header bytes, 6 * 4 = 24 bone indexes, 6 * 16 = 96 bytes for the
  // vertices and 2 * 68 = 136 for the bones, 260 in total. With two bones, index 1 is the last
  // valid one and 2 the first bad one. `trim` cuts from the end, so trim = 1 leaves a 259-byte
  // body whose counts still ask for 260.
  std::vector<uint8_t> s = {2, 0, 4, 0};
  s.insert(s.end(), 6 * 4, bone);
  s.resize(s.size() + 6 * 16 + 2 * 68);
  s.resize(s.size() - trim);
  return s;
}
// A breakable body with 3 vertices, 1 triangle and 1 material, where `corner` and `material` are
// the values under test. Corner 2 and material 0 are the last ones in range.
std::vector<uint8_t> Breakable(uint16_t corner, uint16_t material) {
  std::vector<uint8_t> b = U32s({1});
  // The leading word is followed by a 52-byte header, so the offsets below are 4 plus the position
  // within that header. The remaining header bytes stay zero.
  b.resize(4 + 52, 0);
  Put<uint16_t>(b, 4 + 4, 3);   // vertices
  Put<uint16_t>(b, 4 + 20, 1);  // triangles
  Put<uint16_t>(b, 4 + 32, 1);  // materials
  // The arrays follow the header in a fixed order: 3 * 24 bytes of vertices, three 16-bit corners,
  // one 16-bit material index, then two 32-byte names and 12 bytes for the one material. Changing
  // a count above means changing the matching array here, or the body fails for its size instead
  // of its index.
  b.resize(b.size() + 3 * 24);
  for (uint16_t v : {uint16_t{0}, uint16_t{1}, corner}) PutU16(b, v);
  PutU16(b, material);
  auto name = Text("glass", 32);
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), name.begin(), name.end());
  b.resize(b.size() + 12);
  return b;
}
// One effect entry: 12 bytes ahead of the type, the type word, the body size 24 and a 24-byte
// name. A particle name of 24 characters fills the field with no terminator, while 23 leaves room
// for one.
std::vector<uint8_t> Effects2d(const std::string& particle) {
  std::vector<uint8_t> e = U32s({1});
  e.resize(e.size() + 12);
  PutU32(e, 1);  // particle
  PutU32(e, 24);
  auto name = Text(particle, 24);
  name.resize(24);
  e.insert(e.end(), name.begin(), name.end());
  return e;
}
// The texture is serialised into the plug-in's raw bytes, not added as a child chunk, so its name
// has to be checked by the code that parses this plug-in. nameBytes = 40 gives a name field over
// the limit even though the text itself is short.
std::vector<uint8_t> EnvMapEffect(const std::string& texture, size_t nameBytes) {
  std::vector<uint8_t> e = U32s({2, 2, 0, 0, 1});
  const auto t = Write(Texture(texture, nameBytes));
  e.insert(e.end(), t.begin(), t.end());
  PutU32(e, 0);  // second slot: none
  return e;
}

// `bad` and `twin` are edits applied to two separate copies of the same starting file, so the twin
// doesn't build on the bad edit. An empty twin means that the unedited file is the accepted
// counterpart. `rule` and `status` must both match what the validator reports, and `top` is the
// type of the outermost chunk.
struct RuleCase {
  const char* name;
  uint32_t top;
  std::function<void(Chunk&)> bad;   // breaks the rule
  std::function<void(Chunk&)> twin;  // the same shape with the value in range
  const char* rule;
  RwCheck status;
};

// The starting model has 2 frames, 1 geometry with 6 vertices and 4 triangles, 1 material and 1
// atomic, which is why frame 2, vertex 6, material 1 and geometry 1 are the first indexes out of
// range. The validator names one rule per file, so a new case should break nothing that is checked
// before its own rule.
std::vector<RuleCase> ModelCases() {
  // Frame records in the cases below are 56 bytes each after a 4-byte count, with the parent index
  // 48 bytes into the record. Frame 0's parent is therefore at 4 + 48 = 52 and frame 1's at 4 + 56
  // + 48 = 108. A parent must come before its child: frame 1 may name 0, or -1 for none, but not
  // itself, and frame 0 may not name 1.
  return {
      {"ChunkPastParentInsideFile", 0x10,
       [](Chunk& c) {  // the frame list's struct runs 4 bytes into the geometry list
         // The declared size is 4 more than the data that is written. The two frame extensions are
         // then dropped so that the struct is the list's last child; with them in place the extra
         // 4 bytes would still fall inside the frame list. The overrun stays within the file, so a
         // check against the file size alone would miss it.
         FrameList(c).children[0].sizeOverride = true;
         FrameList(c).children[0].size = static_cast<uint32_t>(FrameList(c).children[0].data.size() + 4);
         FrameList(c).children.pop_back();
         FrameList(c).children.pop_back();
       },
       [](Chunk&) {}, "chunk inside its parent", RwCheck::kChunkOutside},
      {"StructMissing", 0x10, [](Chunk& c) { GeometryList(c).children.erase(GeometryList(c).children.begin()); },
       [](Chunk&) {}, "struct present", RwCheck::kNoStruct},
      {"SecondStruct", 0x10, [](Chunk& c) { Geometry(c).children.insert(Geometry(c).children.begin() + 1, Struct({})); },
       [](Chunk& c) { Geometry(c).children.insert(Geometry(c).children.begin() + 1, Chunk{0x02, {}, {}}); },
       "one struct", RwCheck::kSecondStruct},
      {"CountAfterChunkBeforeStruct", 0x10,
       [](Chunk& c) {  // a chunk before the struct no longer hides the count from the check
         // The inserted chunk moves the struct to child 1, which is why the count is patched
         // there. It claims 2 geometries while the list has one.
         GeometryList(c).children.insert(GeometryList(c).children.begin(), Chunk{0x03, {}, {}});
         Put<uint32_t>(GeometryList(c).children[1].data, 0, 2);
       },
       [](Chunk& c) { GeometryList(c).children.insert(GeometryList(c).children.begin(), Chunk{0x03, {}, {}}); },
       "geometry list count", RwCheck::kCountPastChildren},
      {"TextureWithoutExtension", 0x10,
       [](Chunk& c) {  // the reader's find would take the material's extension as the texture's
         // The word at offset 12 of the material struct says that a texture follows. The texture's
         // own extension is replaced by another type, so a search for it that ignores the
         // texture's end would run on to the material's extension.
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Chunk t = Texture("body");
         t.children.back() = Chunk{0x21000000, {}, {}};
         Material(c).children.insert(Material(c).children.begin() + 1, t);
       },
       [](Chunk& c) {
         // The twin has the same stray chunk but puts it before the texture's extension, so the
         // search skips it and still ends inside the texture.
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Chunk t = Texture("body");
         t.children.insert(t.children.end() - 1, Chunk{0x21000000, {}, {}});
         Material(c).children.insert(Material(c).children.begin() + 1, t);
       },
       "reader finds inside", RwCheck::kCountPastChildren},
      {"ChunkLeftAfterLastFindOtherType", 0x10,
       [](Chunk& c) { Atomic(c).children.push_back(Chunk{0x02, {}, {}}); },
       [](Chunk& c) { Atomic(c).children.insert(Atomic(c).children.begin() + 1, Chunk{0x02, {}, {}}); },
       "reader finds inside", RwCheck::kCountPastChildren},
      {"ClumpStructSize", 0x10, [](Chunk& c) { c.children[0].data.resize(16); }, [](Chunk&) {}, "clump struct size",
       RwCheck::kStructTooSmall},
      {"ClumpNegativeLights", 0x10, [](Chunk& c) { Put<int32_t>(c.children[0].data, 4, -1); }, [](Chunk&) {},
       "clump counts", RwCheck::kBadCount},
      {"LightFramePastFrames", 0x10,
       [](Chunk& c) {
         // The light count is raised to 1 to match the light added here. A light is a pair, a
         // struct with its frame index and then the light chunk, and both go in before the clump's
         // extension. With 2 frames, index 2 is one too far and the twin uses 1.
         Put<int32_t>(c.children[0].data, 4, 1);
         c.children.insert(c.children.end() - 1, {Struct(U32s({2})), Chunk{0x12, {}, {Struct(U32s({0, 0, 0, 0})), Chunk{0x03, {}, {}}}}});
       },
       [](Chunk& c) {
         Put<int32_t>(c.children[0].data, 4, 1);
         c.children.insert(c.children.end() - 1, {Struct(U32s({1})), Chunk{0x12, {}, {Struct(U32s({0, 0, 0, 0})), Chunk{0x03, {}, {}}}}});
       },
       "light frame index", RwCheck::kBadIndex},
      {"FrameExtensionMissing", 0x10, [](Chunk& c) { FrameList(c).children.pop_back(); }, [](Chunk&) {},
       "frame extensions", RwCheck::kCountPastChildren},
      {"FrameParentItself", 0x10, [](Chunk& c) { Put<int32_t>(FrameList(c).children[0].data, 4 + 56 + 48, 1); },
       [](Chunk& c) { Put<int32_t>(FrameList(c).children[0].data, 4 + 56 + 48, -1); }, "frame parent",
       RwCheck::kBadIndex},
      {"FrameParentLater", 0x10, [](Chunk& c) { Put<int32_t>(FrameList(c).children[0].data, 4 + 48, 1); },
       [](Chunk& c) { Put<int32_t>(FrameList(c).children[0].data, 4 + 56 + 48, 0); }, "frame parent",
       RwCheck::kBadIndex},
      {"NoMorphTarget", 0x10, [](Chunk& c) { Put<int32_t>(GeometryStruct(c), 12, 0); }, [](Chunk&) {},
       "geometry counts", RwCheck::kBadCount},
      {"NativeGeometry", 0x10, [](Chunk& c) { GeometryStruct(c)[3] |= 0x01; }, [](Chunk&) {}, "native geometry",
       RwCheck::kUnsupported},
      {"NineTexCoordSets", 0x10, [](Chunk& c) { TexSets(c, 9); }, [](Chunk& c) { TexSets(c, 8); },
       "texture-coordinate sets", RwCheck::kUnsupported},
      {"MorphHeaderShort", 0x10,
       [](Chunk& c) {  // no vertex arrays: the morph header must still be whole
         // The cleared word says that no vertex array follows, so the struct should end with the
         // 24-byte morph header at 96 + 24 = 120. At 119 bytes the header itself is cut, and no
         // array is left to trip the size check in its place.
         Put<uint32_t>(GeometryStruct(c), kMorphAt + 16, 0);
         GeometryStruct(c).resize(kMorphAt + 23);
       },
       [](Chunk& c) {
         Put<uint32_t>(GeometryStruct(c), kMorphAt + 16, 0);
         GeometryStruct(c).resize(kMorphAt + 24);
       },
       "morph targets", RwCheck::kStructTooSmall},
      {"MorphBytesLeftOver", 0x10, [](Chunk& c) { GeometryStruct(c).resize(GeometryStruct(c).size() + 4); },
       [](Chunk&) {}, "morph targets", RwCheck::kStructTooSmall},
      {"TriangleCornerAPastVertices", 0x10, [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt, 6); },
       [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt, 5); }, "triangle vertex index",
       RwCheck::kBadIndex},
      {"TriangleCornerBPastVertices", 0x10, [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt + 8 + 2, 6); },
       [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt + 8 + 2, 5); }, "triangle vertex index",
       RwCheck::kBadIndex},
      {"TriangleCornerCPastVertices", 0x10, [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt + 24 + 6, 6); },
       [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt + 24 + 6, 5); }, "triangle vertex index",
       RwCheck::kBadIndex},
      {"TrianglesWithoutMaterials", 0x10,
       [](Chunk& c) {
         // The list now has a count of 0 and no material chunks, while the 4 triangles still name
         // material 0.
         MaterialList(c).children = {Struct(U32s({0}))};
       },
       [](Chunk& c) {
         // An empty material list is accepted once there are no triangles to use it. The triangle
         // count at offset 4 and the 4 * 8 = 32 bytes of records must go together; otherwise the
         // morph target would be read from the wrong place.
         MaterialList(c).children = {Struct(U32s({0}))};
         Put<int32_t>(GeometryStruct(c), 4, 0);
         auto& g = GeometryStruct(c);
         g.erase(g.begin() + kTrianglesAt, g.begin() + kTrianglesAt + 32);
       },
       "geometry materials", RwCheck::kCountPastChildren},
      {"TriangleMaterialPastList", 0x10, [](Chunk& c) { Put<uint16_t>(GeometryStruct(c), kTrianglesAt + 8 + 4, 1); },
       [](Chunk& c) {
         // Offset 8 + 4 is the material field of the second triangle, which lies between its
         // second and third corners. The value 1 is valid here because the twin's list has two
         // entries.
         Put<uint16_t>(GeometryStruct(c), kTrianglesAt + 8 + 4, 1);
         // 0xFFFFFFFF stands for a material with its own chunk, and any other value refers back to
         // an earlier entry. Entry 1 reuses entry 0, so the count becomes 2 without a second
         // material chunk.
         MaterialList(c).children[0].data = U32s({2, 0xFFFFFFFF, 0});
       },
       "triangle material index", RwCheck::kBadIndex},
      {"MaterialListSize", 0x10, [](Chunk& c) { MaterialList(c).children[0].data.resize(12); }, [](Chunk&) {},
       "material list size", RwCheck::kStructTooSmall},
      {"MaterialEntryItself", 0x10, [](Chunk& c) { MaterialList(c).children[0].data = U32s({2, 0xFFFFFFFF, 1}); },
       [](Chunk& c) { MaterialList(c).children[0].data = U32s({2, 0xFFFFFFFF, 0}); }, "material list entry",
       RwCheck::kBadIndex},
      {"MaterialChunksMissing", 0x10,
       [](Chunk& c) { MaterialList(c).children[0].data = U32s({2, 0xFFFFFFFF, 0xFFFFFFFF}); },
       [](Chunk& c) {
         // Two entries of 0xFFFFFFFF need two material chunks, so the twin appends a copy of the
         // first. push_back copes with an argument that lives in the vector being grown.
         MaterialList(c).children[0].data = U32s({2, 0xFFFFFFFF, 0xFFFFFFFF});
         MaterialList(c).children.push_back(Material(c));
       },
       "material list materials", RwCheck::kCountPastChildren},
      {"MaterialStructSize", 0x10, [](Chunk& c) { Material(c).children[0].data.resize(24); }, [](Chunk&) {},
       "material struct size", RwCheck::kStructTooSmall},
      {"TexturedWithoutTexture", 0x10, [](Chunk& c) { Put<uint32_t>(Material(c).children[0].data, 12, 1); },
       [](Chunk& c) {
         // The flag and the chunk belong together. The texture goes straight after the material's
         // struct, which keeps the extension last.
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Material(c).children.insert(Material(c).children.begin() + 1, Texture("body"));
       },
       "material texture", RwCheck::kCountPastChildren},
      {"TextureNameLong", 0x10,
       [](Chunk& c) {
         // The limit applies to the stored field, not the text: "body" is refused in 36 bytes and
         // accepted in 32.
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Material(c).children.insert(Material(c).children.begin() + 1, Texture("body", 36));
       },
       [](Chunk& c) {
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Material(c).children.insert(Material(c).children.begin() + 1, Texture("body", 32));
       },
       "texture name string", RwCheck::kBadName},
      {"TextureNameUnterminated", 0x10,
       [](Chunk& c) {
         // Eight characters fill the 8-byte field and leave no zero to stop at. The twin's seven
         // characters leave one.
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Material(c).children.insert(Material(c).children.begin() + 1, Texture("abcdefgh", 8));
       },
       [](Chunk& c) {
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Material(c).children.insert(Material(c).children.begin() + 1, Texture("abcdefg", 8));
       },
       "texture name string", RwCheck::kBadName},
      {"TextureStructSize", 0x10,
       [](Chunk& c) {
         // The texture struct grows from 4 to 8 bytes while the rest of the chunk stays well
         // formed, so its size is the one thing wrong.
         Put<uint32_t>(Material(c).children[0].data, 12, 1);
         Chunk t = Texture("body");
         t.children[0].data.resize(8);
         Material(c).children.insert(Material(c).children.begin() + 1, t);
       },
       [](Chunk&) {}, "texture struct size", RwCheck::kStructTooSmall},
      {"AtomicStructSize", 0x10, [](Chunk& c) { Atomic(c).children[0].data.resize(20); }, [](Chunk&) {},
       "atomic struct size", RwCheck::kStructTooSmall},
      {"AtomicFramePastFrames", 0x10, [](Chunk& c) { Put<int32_t>(Atomic(c).children[0].data, 0, 2); },
       [](Chunk& c) { Put<int32_t>(Atomic(c).children[0].data, 0, 1); }, "atomic frame index", RwCheck::kBadIndex},
      {"AtomicFrameNegative", 0x10, [](Chunk& c) { Put<int32_t>(Atomic(c).children[0].data, 0, -1); }, [](Chunk&) {},
       "atomic frame index", RwCheck::kBadIndex},
      {"AtomicGeometryPastList", 0x10, [](Chunk& c) { Put<int32_t>(Atomic(c).children[0].data, 4, 1); },
       [](Chunk& c) {
         // Index 1 becomes valid once there is a second geometry. Both the chunk and the list's
         // count are needed, because a count that disagrees with the children is refused by
         // another rule.
         Put<int32_t>(Atomic(c).children[0].data, 4, 1);
         GeometryList(c).children.push_back(Geometry(c));
         Put<uint32_t>(GeometryList(c).children[0].data, 0, 2);
       },
       "atomic geometry index", RwCheck::kBadIndex},
      {"PluginNotListed", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2FF, {}, {}}); },
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2F9, U32s({0}), {}}); }, "plug-in listed",
       RwCheck::kUnknownPlugin},
      {"PluginInWrongPlace", 0x10,
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2FE, Text("chassis", 7), {}}); },
       [](Chunk& c) { FrameList(c).children[1].children.push_back(Chunk{0x0253F2FE, Text("chassis", 7), {}}); },
       "plug-in listed", RwCheck::kUnknownPlugin},
      {"PluginShort", 0x10, [](Chunk& c) { Ext(Atomic(c)).children.push_back(Chunk{0x1F, U32s({1}), {}}); },
       [](Chunk& c) { Ext(Atomic(c)).children.push_back(Chunk{0x1F, U32s({1, 0}), {}}); }, "plug-in size",
       RwCheck::kBadPlugin},
      {"FrameNameLong", 0x10,
       [](Chunk& c) { FrameList(c).children[1].children.push_back(Chunk{0x0253F2FE, Text("x", 24), {}}); },
       [](Chunk& c) { FrameList(c).children[1].children.push_back(Chunk{0x0253F2FE, Text("x", 23), {}}); },
       "frame name", RwCheck::kBadName},
      {"HierarchyNodeIndex", 0x10,
       [](Chunk& c) { FrameList(c).children[1].children.push_back(Chunk{0x11E, U32s({0x100, 0, 2, 0, 36, 0, 0, 0, 1, 2, 0}), {}}); },
       [](Chunk& c) { FrameList(c).children[1].children.push_back(Chunk{0x11E, U32s({0x100, 0, 2, 0, 36, 0, 0, 0, 1, 1, 0}), {}}); },
       "animation hierarchy", RwCheck::kBadPlugin},
      {"BinMeshTotal", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x50E, BinMesh(2, 0, 5), {}}); },
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x50E, BinMesh(3, 0, 5), {}}); }, "bin mesh",
       RwCheck::kBadPlugin},
      {"BinMeshMaterial", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x50E, BinMesh(3, 1, 5), {}}); },
       [](Chunk&) {}, "bin mesh", RwCheck::kBadPlugin},
      {"BinMeshVertex", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x50E, BinMesh(3, 0, 6), {}}); },
       [](Chunk&) {}, "bin mesh", RwCheck::kBadPlugin},
      {"SkinBoneIndex", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x116, Skin(2), {}}); },
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x116, Skin(1), {}}); }, "skin", RwCheck::kBadPlugin},
      {"SkinShort", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x116, Skin(1, 1), {}}); },
       [](Chunk&) {}, "skin", RwCheck::kBadPlugin},
      {"NightColoursShort", 0x10,
       [](Chunk& c) {
         // The body is a nonzero word and then 4 bytes for each vertex, 4 + 4 * 6 = 28 bytes here.
         // The bad file stops at 27, inside the last vertex's colour.
         auto d = U32s({1});
         d.resize(4 + 4 * 6 - 1);
         Ext(Geometry(c)).children.push_back(Chunk{0x0253F2F9, d, {}});
       },
       [](Chunk& c) {
         auto d = U32s({1});
         d.resize(4 + 4 * 6);
         Ext(Geometry(c)).children.push_back(Chunk{0x0253F2F9, d, {}});
       },
       "night colours", RwCheck::kBadPlugin},
      {"EffectNameUnterminated", 0x10,
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2F8, Effects2d(std::string(24, 'a')), {}}); },
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2F8, Effects2d(std::string(23, 'a')), {}}); },
       "2d effects", RwCheck::kBadPlugin},
      {"BreakableCorner", 0x10, [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2FD, Breakable(3, 0), {}}); },
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2FD, Breakable(2, 0), {}}); }, "breakable",
       RwCheck::kBadPlugin},
      {"BreakableMaterial", 0x10,
       [](Chunk& c) { Ext(Geometry(c)).children.push_back(Chunk{0x0253F2FD, Breakable(2, 1), {}}); }, [](Chunk&) {},
       "breakable", RwCheck::kBadPlugin},
      {"EffectTextureNameLong", 0x10,
       [](Chunk& c) { Ext(Material(c)).children.push_back(Chunk{0x120, EnvMapEffect("env", 40), {}}); },
       [](Chunk& c) { Ext(Material(c)).children.push_back(Chunk{0x120, EnvMapEffect("env", 8), {}}); },
       "material effects", RwCheck::kBadPlugin},
      {"UvAnimNameUnterminated", 0x10,
       [](Chunk& c) { Ext(Material(c)).children.push_back(Chunk{0x135, [] { auto d = U32s({1}); auto n = Text(std::string(32, 'a'), 32); d.insert(d.end(), n.begin(), n.end()); return d; }(), {}}); },
       [](Chunk& c) { Ext(Material(c)).children.push_back(Chunk{0x135, [] { auto d = U32s({1}); auto n = Text("wave", 32); d.insert(d.end(), n.begin(), n.end()); return d; }(), {}}); },
       "uv animation", RwCheck::kBadPlugin},
      {"SpecularNameUnterminated", 0x10,
       [](Chunk& c) { auto d = U32s({0}); auto n = Text(std::string(24, 'a'), 24); d.insert(d.end(), n.begin(), n.end()); Ext(Material(c)).children.push_back(Chunk{0x0253F2F6, d, {}}); },
       [](Chunk& c) { auto d = U32s({0}); auto n = Text("spec", 24); d.insert(d.end(), n.begin(), n.end()); Ext(Material(c)).children.push_back(Chunk{0x0253F2F6, d, {}}); },
       "specular", RwCheck::kBadPlugin},
  };
}

// The starting texture is 4x4 at 32 bits with one level: an 88-byte header, a 4-byte level size at
// 88 and 64 bytes of pixels. The cases patch the width at 80, the height at 82, the depth at 84
// and the format at 73. A level may be smaller than its raster but not larger, which is why the
// twin with the largest width passes without more pixels.
std::vector<RuleCase> TextureCases() {
  return {
      {"NativeHeaderShort", 0x16, [](Chunk& c) { Native(c).resize(87); }, [](Chunk&) {}, "native header",
       RwCheck::kStructTooSmall},
      {"NativeStructWithoutPlatformWord", 0x16, [](Chunk& c) { Native(c).resize(3); }, [](Chunk&) {},
       "native header", RwCheck::kStructTooSmall},
      {"NativeNameUnterminated", 0x16, [](Chunk& c) { std::memset(Native(c).data() + 8, 'a', 32); },
       [](Chunk& c) { std::memset(Native(c).data() + 8, 'a', 31); }, "native names", RwCheck::kBadName},
      {"NativeMaskUnterminated", 0x16, [](Chunk& c) { std::memset(Native(c).data() + 40, 'a', 32); },
       [](Chunk& c) { std::memset(Native(c).data() + 40, 'a', 31); }, "native names", RwCheck::kBadName},
      {"NativeTooWide", 0x16, [](Chunk& c) { Put<uint16_t>(Native(c), 80, kMaxTextureSide + 1); },
       [](Chunk& c) { Put<uint16_t>(Native(c), 80, kMaxTextureSide); }, "native dimensions", RwCheck::kBadTexture},
      {"NativeZeroHeight", 0x16, [](Chunk& c) { Put<uint16_t>(Native(c), 82, 0); }, [](Chunk&) {},
       "native dimensions", RwCheck::kBadTexture},
      {"NativeCubeNotSquare", 0x16,
       [](Chunk& c) {
         // Setting byte 87 to 2 makes the texture a cube, and a height of 2 against a width of 4
         // makes its faces not square.
         Native(c)[87] = 2;
         Put<uint16_t>(Native(c), 82, 2);
       },
       [](Chunk& c) {  // a square cube: six faces of one level each
         Native(c)[87] = 2;
         // The copy holds the size word and pixels of one face, 4 + 64 bytes. It has to be taken
         // before the loop, since each insert can reallocate the vector it came from. Five more
         // copies give the six faces.
         const std::vector<uint8_t> level(Native(c).begin() + 88, Native(c).end());
         for (int f = 1; f < 6; ++f) Native(c).insert(Native(c).end(), level.begin(), level.end());
       },
       "native dimensions", RwCheck::kBadTexture},
      {"NativeUnknownFormat", 0x16, [](Chunk& c) { Native(c)[73] = 0x07; }, [](Chunk&) {}, "native format",
       RwCheck::kBadTexture},
      {"NativeDepthNotFormat", 0x16, [](Chunk& c) { Native(c)[84] = 16; },
       [](Chunk& c) {  // 565 at 16 bits: 32 bytes a level
         // Format, depth, level size and struct length change together: 16 pixels * 2 bytes = 32,
         // so the struct ends at 88 + 4 + 32 = 124. Changing the depth alone is what the bad file
         // does.
         Native(c)[73] = 0x02;
         Native(c)[84] = 16;
         Put<uint32_t>(Native(c), 88, 32);
         Native(c).resize(88 + 4 + 32);
       },
       "native format", RwCheck::kBadTexture},
      {"NativeLevelsPastSize", 0x16,
       [](Chunk& c) { Native(c) = Txd({.levels = 4, .levelBytes = 4}).children[1].children[0].data; },
       [](Chunk& c) { Native(c) = Txd({.levels = 3}).children[1].children[0].data; }, "native level count",
       RwCheck::kBadTexture},
      {"NativeNoLevels", 0x16, [](Chunk& c) { Native(c) = Txd({.levels = 0}).children[1].children[0].data; },
       [](Chunk&) {}, "native level count", RwCheck::kBadTexture},
      {"NativeLevelWordCut", 0x16, [](Chunk& c) { Native(c).resize(88 + 2); },
       [](Chunk& c) {
         // A level of zero bytes is accepted as long as its size word is whole. The bad file keeps
         // 2 of that word's 4 bytes.
         Put<uint32_t>(Native(c), 88, 0);
         Native(c).resize(88 + 4);
       },
       "native level words", RwCheck::kStructTooSmall},
      {"NativeLevelPastRaster", 0x16,
       [](Chunk& c) {
         // One byte is added along with the larger size, so the level still fits in the struct.
         // That leaves 65 against the 64 bytes of a 4x4 raster at 32 bits as the fault.
         Put<uint32_t>(Native(c), 88, 65);
         Native(c).push_back(0);
       },
       [](Chunk&) {}, "native level size", RwCheck::kBadTexture},
      {"NativeSmallLevelPastRaster", 0x16,
       [](Chunk& c) { Native(c) = Txd({.levels = 3, .levelBytes = 16}).children[1].children[0].data; },
       [](Chunk& c) { Native(c) = Txd({.levels = 3, .levelBytes = 4}).children[1].children[0].data; },
       "native level size", RwCheck::kBadTexture},
      {"NativeDxt1LevelPastBlocks", 0x16,
       [](Chunk& c) {  // one 4x4 block of 8 bytes
         // With DXT1 the limit comes from blocks and not from pixels. The claimed 16 bytes would
         // fit the 64-byte uncompressed raster, so a check that ignored compression would let this
         // through.
         Put<uint32_t>(Native(c), 76, 0x31545844);
         Put<uint32_t>(Native(c), 88, 16);
         Native(c).resize(88 + 4 + 16);
       },
       [](Chunk& c) {
         Put<uint32_t>(Native(c), 76, 0x31545844);
         Put<uint32_t>(Native(c), 88, 8);
         Native(c).resize(88 + 4 + 8);
       },
       "native level size", RwCheck::kBadTexture},
      {"NativeBytesLeftOver", 0x16, [](Chunk& c) { Native(c).resize(Native(c).size() + 4); }, [](Chunk&) {},
       "native struct size", RwCheck::kStructTooSmall},
  };
}

// Empty, but needed: TEST_P and the two instantiations are tied together by this class.
class RuleFiles : public ::testing::TestWithParam<RuleCase> {};

// Checks both directions of a rule: the bad file must fail with this exact rule and status, and
// the twin must pass. Without the twin, a validator that refused too much would go unnoticed.
TEST_P(RuleFiles, RefusedByItsRuleAndTwinAccepted) {
  const RuleCase& c = GetParam();
  Chunk bad = c.top == 0x10 ? Dff() : Txd();
  // The twin is copied before either edit runs, so both start from the same unedited file.
  Chunk twin = bad;
  c.bad(bad);
  c.twin(twin);
  const auto badBytes = Write(bad), twinBytes = Write(twin);
  const RwCheckResult refused = ValidateRwChunks(badBytes.data(), badBytes.size(), c.top);
  EXPECT_STREQ(refused.rule, c.rule) << RwCheckName(refused.status);
  EXPECT_EQ(refused.status, c.status);
  const RwCheckResult accepted = ValidateRwChunks(twinBytes.data(), twinBytes.size(), c.top);
  EXPECT_TRUE(accepted.ok()) << accepted.rule << " at " << accepted.offset;
  // What the checks accept, the reader's own walk reads without a step outside.
  const std::string walked = c.top == 0x10 ? qv::test::rwwalk::WalkClump(twinBytes.data(), twinBytes.size())
                                           : qv::test::rwwalk::WalkDictionary(twinBytes.data(), twinBytes.size());
  // The validator and the walk are separate readings of the same bytes. If the validator accepts a
  // twin that the walk can't read within bounds, the validator's rule is too loose.
  EXPECT_EQ(walked, "");
}

// The walk is no empty oracle: files that break an index or a size make it report.
TEST(ReaderWalk, ReportsWhatTheChecksRefuse) {
  for (const RuleCase& c : ModelCases()) {
    // Held as a std::string so that the comparisons below are by text; comparing two const char*
    // would compare addresses.
    const std::string rule = c.rule;
    // Just the cases under these rules are required to make the walk report something. When adding
    // a rule here, make sure that each of its cases leads the walk out of range, because the
    // expectation runs for all of them.
    if (rule != "triangle vertex index" && rule != "atomic frame index" && rule != "frame name" &&
        rule != "material list entry" && rule != "bin mesh")
      continue;
    Chunk bad = Dff();
    c.bad(bad);
    const auto bytes = Write(bad);
    EXPECT_NE(qv::test::rwwalk::WalkClump(bytes.data(), bytes.size()), "") << c.name;
  }
  for (const RuleCase& c : TextureCases()) {
    // The same selection for dictionaries: oversized levels and unterminated names, again compared
    // as text.
    if (std::string(c.rule) != "native level size" && std::string(c.rule) != "native names") continue;
    Chunk bad = Txd();
    c.bad(bad);
    const auto bytes = Write(bad);
    EXPECT_NE(qv::test::rwwalk::WalkDictionary(bytes.data(), bytes.size()), "") << c.name;
  }
}

// The case name becomes part of the test name, so GoogleTest requires it to be unique within the
// table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Model, RuleFiles, ::testing::ValuesIn(ModelCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Texture, RuleFiles, ::testing::ValuesIn(TextureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through both rule tables and asks for a name and an explanation of more than 10 characters.
// The name is printed on failure to show which entry is too short.
TEST(RwRuleTable, EveryRuleSaysWhy) {
  for (const auto& table : {RwRuleTable(), ColRuleTable()})
    for (const RwRuleInfo& r : table) {
      EXPECT_GT(std::strlen(r.name), 0u);
      EXPECT_GT(std::strlen(r.why), 10u) << r.name;
    }
}

// Holds whole shapes instead of edits, as Col() builds the file from a description. There is no
// status field because each case expects kColBodyOutside, so the rule name is what tells them
// apart.
struct ColRuleCase {
  const char* name;
  ColShape bad;
  ColShape twin;
  const char* rule;
};

// Fields that a shape doesn't set keep their ColShape defaults, and designated initializers must
// follow the order of declaration. Face groups are pairs of first and last face, both inclusive:
// with the default two faces, {0, 1} covers them, {0, 2} runs past the end and {1, 0} is reversed.
std::vector<ColRuleCase> ColRuleCases() {
  return {
      {"Col1VerticesAbove16Bits", {.version = 'L', .vertices = 0x10000, .faces = {0, 1, 2}},
       {.version = 'L', .vertices = 0xFFFF, .faces = {0, 1, 2}}, "col1 counts"},
      {"Col1Surface", {.version = 'L', .surface = kColSurfaceTypes}, {.version = 'L', .surface = kColSurfaceTypes - 1},
       "surface id"},
      {"Col2Surface", {.version = '2', .surface = kColSurfaceTypes}, {.version = '2', .surface = kColSurfaceTypes - 1},
       "surface id"},
      {"Col3Surface", {.version = '3', .surface = kColSurfaceTypes}, {.version = '3', .surface = kColSurfaceTypes - 1},
       "surface id"},
      {"FaceGroupPastFaces", {.version = '3', .faceGroups = true, .groups = {{0, 2}}},
       {.version = '3', .faceGroups = true, .groups = {{0, 1}}}, "face groups"},
      {"FaceGroupReversed", {.version = '2', .faceGroups = true, .groups = {{1, 0}}},
       {.version = '2', .faceGroups = true, .groups = {{0, 0}, {1, 1}}}, "face groups"},
      {"FaceGroupsBeforeBody", {.version = '3', .vertices = 0, .faces = {}, .faceGroups = true},
       {.version = '3', .faceGroups = true}, "face groups"},
      {"TrianglePlanesPastBody", {.version = '3', .planeBytes = 19}, {.version = '3', .planeBytes = 20},
       "triangle planes"},
      {"TrianglePlanesInHeader", {.version = '2', .planeBytes = 20, .planeOffset = 40},
       {.version = '2', .planeOffset = 0}, "triangle planes"},
  };
}

class ColRuleFiles : public ::testing::TestWithParam<ColRuleCase> {};

// The collision counterpart of the model and texture test. It is stricter about the walk, which
// here has to report each bad file as well as read each twin without complaint.
TEST_P(ColRuleFiles, RefusedByItsRuleAndTwinAccepted) {
  const ColRuleCase& c = GetParam();
  const auto bad = Col(c.bad), twin = Col(c.twin);
  // Starts as null so that a refusal that sets no rule fails the comparison below; EXPECT_STREQ
  // accepts a null pointer and treats it as different from any string.
  const char* rule = nullptr;
  EXPECT_EQ(ValidateCol(bad.data(), bad.size(), &rule), kColBodyOutside);
  EXPECT_STREQ(rule, c.rule);
  EXPECT_EQ(ValidateCol(twin.data(), twin.size(), &rule), 0) << rule;
  EXPECT_EQ(qv::test::rwwalk::WalkCollision(twin.data(), twin.size()), "");
  EXPECT_NE(qv::test::rwwalk::WalkCollision(bad.data(), bad.size()), "");
}

INSTANTIATE_TEST_SUITE_P(Col, ColRuleFiles, ::testing::ValuesIn(ColRuleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Triangle and face arrays are read many records at a time: an index past its
// array is found in every record and field, the first, the middle and the last
// records alike, and the largest index in range passes.
TEST(RecordIndexes, EveryRecordAndFieldOfTheArrays) {
  // With steps of eight, 21 records split into 0-7, 8-15 and the remainder 16-20. The list below
  // takes the first, a middle and the last record of each part, so a fault at a step boundary or
  // in the remainder shows up.
  constexpr uint32_t kRecords = 21;  // two steps of eight records and five more
  const uint32_t records[] = {0, 5, 7, 8, 12, 15, 16, 19, 20};
  // `at` is the byte offset within an 8-byte record, `past` the smallest value out of range and
  // `last` the largest one allowed. Testing both sides of the limit catches a comparison that is
  // off by one.
  struct Field {
    size_t at;
    uint16_t past, last;
    const char* rule;
  };
  // Model triangles over 6 vertices and one material.
  const Field triangle[] = {{0, 6, 5, "triangle vertex index"}, {2, 6, 5, "triangle vertex index"},
                            {4, 1, 0, "triangle material index"}, {6, 6, 5, "triangle vertex index"}};
  for (const uint32_t r : records) {
    for (const Field& f : triangle) {
      // Adding triangles doesn't move kTrianglesAt, because the records follow the texture
      // coordinates, whose size depends on the vertices. Record 20, field 6 is at 64 + 8 * 20 + 6
      // = 230. `good` is copied before any patch is made.
      Chunk bad = Dff({.triangles = kRecords}), good = bad;
      Put<uint16_t>(GeometryStruct(bad), kTrianglesAt + 8 * r + f.at, f.past);
      Put<uint16_t>(GeometryStruct(good), kTrianglesAt + 8 * r + f.at, f.last);
      const auto badBytes = Write(bad), goodBytes = Write(good);
      // The loop counters are part of the failure message, since the same expectation runs for
      // each record and field.
      EXPECT_STREQ(ValidateRwChunks(badBytes.data(), badBytes.size(), 0x10).rule, f.rule) << r << " " << f.at;
      EXPECT_TRUE(ValidateRwChunks(goodBytes.data(), goodBytes.size(), 0x10).ok()) << r << " " << f.at;
    }
  }
  // Collision faces over 4 vertices; the surface is the byte after the corners.
  const Field face[] = {{0, 4, 3, "face vertex index"}, {2, 4, 3, "face vertex index"},
                        {4, 4, 3, "face vertex index"}, {6, kColSurfaceTypes, kColSurfaceTypes - 1, "surface id"}};
  for (const char version : {'2', '3'}) {
    // 3 * 21 = 63 zero corners make 21 faces that all use vertex 0. They are valid as they stand,
    // so the patched field is the only thing that can be refused.
    const ColShape shape{.version = version, .vertices = 4, .faces = std::vector<uint16_t>(3 * kRecords, 0)};
    // The faces come right after four vertices of 6 bytes each, and what lies before the vertices
    // differs by version. That gives 32 + 88 + 24 = 144 for version 3 and 32 + 76 + 24 = 132 for
    // version 2.
    const size_t facesAt = 32 + (version == '3' ? 88 : 76) + 6 * 4;
    for (const uint32_t r : records) {
      for (const Field& f : face) {
        std::vector<uint8_t> bad = Col(shape), good = bad;
        // A 16-bit write here would also change the light byte at offset 7. The cast keeps the low
        // 8 bits, so kColSurfaceTypes must stay below 256 for the bad value to remain out of
        // range.
        if (f.at == 6) {  // a byte of its own; the light byte after it stays
          bad[facesAt + 8 * r + 6] = static_cast<uint8_t>(f.past);
          good[facesAt + 8 * r + 6] = static_cast<uint8_t>(f.last);
        } else {
          Put<uint16_t>(bad, facesAt + 8 * r + f.at, f.past);
          Put<uint16_t>(good, facesAt + 8 * r + f.at, f.last);
        }
        const char* rule = nullptr;
        EXPECT_EQ(ValidateCol(bad.data(), bad.size(), &rule), kColBodyOutside) << version << r << " " << f.at;
        EXPECT_STREQ(rule, f.rule) << version << r << " " << f.at;
        EXPECT_EQ(ValidateCol(good.data(), good.size(), &rule), 0) << version << r << " " << f.at << " " << rule;
      }
    }
  }
}

}  // namespace
