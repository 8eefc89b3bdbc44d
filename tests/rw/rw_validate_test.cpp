// The checks a server file passes before the game's readers see it: good
// trees pass, each kind of broken tree is refused for its own reason, and the
// collision header gives InstallCollision's statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/rw/rw_validate.h"
#include "rw/rw_file_writer.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwfile;

std::vector<uint8_t> Bytes(const Chunk& c) { return Write(c); }

// Empty clumps inside clumps (which the reader skips); the deepest chunk, a
// list's struct, lies at `depth`.
Chunk Nested(int depth) {
  // Each level is a clump with its own struct, a frame list and a geometry list. Their structs are
  // all zero, so the counts in them ask for no further children. The inner clump goes in before
  // the closing extension.
  auto level = [](const Chunk* inner) {
    Chunk c{0x10, {}, {Struct(std::vector<uint8_t>(12, 0)), Chunk{0x0E, {}, {Struct(std::vector<uint8_t>(4, 0))}},
                       Chunk{0x1A, {}, {Struct(std::vector<uint8_t>(4, 0))}}}};
    if (inner) c.children.push_back(*inner);
    c.children.push_back(Chunk{0x03, {}, {}});
    return c;
  };
  // A single level already reaches depth 3: clump, list, struct. Each pass of the loop wraps one
  // more clump around it, so Nested(16) makes 13 passes and ends with 14 clumps, the innermost
  // list at 15 and its struct at 16. The inner chunk is copied before the result is assigned,
  // which lets c be wrapped in itself.
  Chunk c = level(nullptr);
  for (int i = 4; i <= depth; ++i) c = level(&c);
  return c;
}

// One file and the verdict it must get. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits; top is the chunk type the check looks for at the file's
// top level.
struct TreeCase {
  const char* name;
  std::vector<uint8_t> file;
  uint32_t top;
  RwCheck expected;
};

// The broken trees start from a good Dff or Txd and change one thing, so that the status can be
// traced to that one change.
std::vector<TreeCase> TreeCases() {
  std::vector<TreeCase> cases;
  cases.push_back({"GoodDff", Bytes(Dff()), 0x10, RwCheck::kOk});
  cases.push_back({"GoodTxd", Bytes(Txd({.textures = 3, .levels = 2})), 0x16, RwCheck::kOk});
  {
    // A leading chunk of another type is skipped as the reader skips it.
    std::vector<uint8_t> f = Bytes(Chunk{0x02, {'x', 0, 0, 0}, {}});
    const auto dff = Bytes(Dff());
    f.insert(f.end(), dff.begin(), dff.end());
    cases.push_back({"SkipsOtherTopChunks", f, 0x10, RwCheck::kOk});
  }
  // A well-formed file, but its only top chunk is 0x16 while 0x10 is asked for.
  cases.push_back({"NoTopChunk", Bytes(Txd()), 0x10, RwCheck::kNoTopChunk});
  cases.push_back({"Empty", {}, 0x16, RwCheck::kNoTopChunk});
  {
    Chunk c = Dff();
    c.children[1].children[0].sizeOverride = true;  // the frame list struct claims more than its parent
    c.children[1].children[0].size = 5000;
    cases.push_back({"ChildPastParent", Bytes(c), 0x10, RwCheck::kChunkOutside});
  }
  {
    Chunk c = Dff();
    c.children[2].children[1].sizeOverride = true;  // the geometry's size wraps in 32 bits
    // Added to a position in 32 bits, 0xFFFFFFF8 amounts to subtracting 8. The computed end would
    // then lie before the chunk's data and seem to be inside the parent, so the size must be
    // compared with the room left.
    c.children[2].children[1].size = 0xFFFFFFF8u;
    cases.push_back({"SizeWraps", Bytes(c), 0x10, RwCheck::kChunkOutside});
  }
  {
    std::vector<uint8_t> f = Bytes(Dff());
    // No header changes here; the file just ends one byte before the end its top chunk declares.
    f.resize(f.size() - 1);
    cases.push_back({"TopPastFile", f, 0x10, RwCheck::kChunkOutside});
  }
  // This case and the next fix the limit exactly: a chunk at depth 16 passes and one at 17 is
  // refused.
  cases.push_back({"Depth16", Bytes(Nested(16)), 0x10, RwCheck::kOk});
  cases.push_back({"Depth17", Bytes(Nested(17)), 0x10, RwCheck::kTooDeep});
  cases.push_back({"FrameCountPastStruct", Bytes(Dff({.frameBytesMissing = 1})), 0x10, RwCheck::kStructTooSmall});
  {
    Chunk c = Dff({.triangles = 2, .vertices = 3});
    // The path runs from the clump to the geometry list, the first geometry and its struct. The
    // triangle count is at byte 4 of that struct and the vertex count at byte 8.
    auto& g = c.children[2].children[1].children[0].data;  // geometry struct: claim more vertices
    // The value stays positive as a signed number, so the refusal must come from comparing the
    // count with the struct's size and not from the sign check that NegativeTriangles covers.
    const uint32_t verts = 0x10000000;
    std::memcpy(g.data() + 8, &verts, 4);
    cases.push_back({"VertexCountPastStruct", Bytes(c), 0x10, RwCheck::kStructTooSmall});
  }
  {
    Chunk c = Dff();
    auto& g = c.children[2].children[1].children[0].data;
    const uint32_t tris = 0xFFFFFFFF;  // negative
    std::memcpy(g.data() + 4, &tris, 4);
    cases.push_back({"NegativeTriangles", Bytes(c), 0x10, RwCheck::kBadCount});
  }
  cases.push_back({"AtomicsPastChunks", Bytes(Dff({.atomics = 3, .atomicChunks = 1})), 0x10,
                   RwCheck::kCountPastChildren});
  cases.push_back({"TexturesPastChunks", Bytes(Txd({.textures = 2, .textureChunks = 1})), 0x16,
                   RwCheck::kCountPastChildren});
  // The declared size is chosen near the top of the range: 0xFFFFFFF0 plus only 16 is already 0 in
  // 32 bits, so a wrapped sum would look small enough to fit.
  cases.push_back({"LevelSizePastStruct", Bytes(Txd({.levelBytes = 16, .declaredLevelBytes = 0xFFFFFFF0u})), 0x16,
                   RwCheck::kStructTooSmall});
  {
    Chunk c = Dff();
    // The list's struct begins with a count, and the indexes follow from byte 4. An index may only
    // refer back to a material already read; the first entry has none before it, so 5 cannot be
    // met.
    auto& m = c.children[2].children[1].children[1].children[0].data;  // material list: index ahead of itself
    const uint32_t ahead = 5;
    std::memcpy(m.data() + 4, &ahead, 4);
    cases.push_back({"MaterialIndexAhead", Bytes(c), 0x10, RwCheck::kBadIndex});
  }
  {
    Chunk c = Dff();
    // Two vertices allow the indexes 0 and 1, and the face also uses 2. The collision is embedded
    // in the clump's last child, and the tree check reports it as kBadCollision instead of passing
    // on the collision check's own number.
    ColShape broken{.version = '3', .vertices = 2, .faces = {0, 1, 2}};
    c.children.back().children.push_back(Chunk{0x0253F2FA, Col(broken), {}});
    cases.push_back({"EmbeddedCollisionChecked", Bytes(c), 0x10, RwCheck::kBadCollision});
  }
  return cases;
}

class RwTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RwTrees, Verdict) {
  const TreeCase& c = GetParam();
  const RwCheckResult r = ValidateRwChunks(c.file.data(), c.file.size(), c.top);
  EXPECT_EQ(r.status, c.expected) << RwCheckName(r.status) << " at " << r.offset;
}

// The generator uses the case name as the test suffix, so a failure names the broken tree and not
// just its position in the list.
INSTANTIATE_TEST_SUITE_P(Validate, RwTrees, ::testing::ValuesIn(TreeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RwChunks, ChunkCountIsCapped) {
  // A good model whose frame extension holds empty frame names: more than
  // the cap is refused for the count alone, a thousand pass.
  auto withNames = [](uint32_t names) {
    Chunk c = Dff();
    // The name chunks alone outnumber the cap by one, so the result does not depend on how many
    // chunks the rest of the model has.
    c.children[1].children[1].children.resize(names, Chunk{0x0253F2FE, {}, {}});
    return Write(c);
  };
  const std::vector<uint8_t> many = withNames(kMaxRwChunks + 1), some = withNames(1000);
  EXPECT_EQ(ValidateRwChunks(many.data(), many.size(), 0x10).status, RwCheck::kTooManyChunks);
  EXPECT_TRUE(ValidateRwChunks(some.data(), some.size(), 0x10).ok());
}

// The expected value is 0 for a good file and otherwise the particular refusal status, so a file
// refused for the wrong reason fails too.
struct ColCase {
  const char* name;
  std::vector<uint8_t> file;
  int expected;
};

// Overwrites the size field at byte 4 and leaves the bytes themselves alone. The file is taken by
// value, so the caller's copy keeps its size; it must hold at least 8 bytes.
std::vector<uint8_t> WithSize(std::vector<uint8_t> f, uint32_t size) {
  std::memcpy(f.data() + 4, &size, 4);
  return f;
}

std::vector<ColCase> ColCases() {
  std::vector<ColCase> cases;
  cases.push_back({"V1", Col({.version = 'L'}), 0});
  cases.push_back({"V2", Col({.version = '2'}), 0});
  cases.push_back({"V3", Col({.version = '3'}), 0});
  cases.push_back({"V3NoFaces", Col({.version = '3', .vertices = 0, .faces = {}}), 0});
  {
    std::vector<uint8_t> f = Col();
    f.resize(47);
    cases.push_back({"Short47", f, -2});
  }
  {
    std::vector<uint8_t> f = Col();
    // Only the third letter of the magic changes. The version letter at byte 3 stays valid, which
    // keeps this apart from the Version4 case.
    f[2] = 'M';
    cases.push_back({"MagicCOM", f, -3});
  }
  cases.push_back({"SizeBelow24", WithSize(Col(), 23), -4});
  // The size field does not count the 8 bytes of magic and size before the body. A 100-byte file
  // can therefore declare at most 92, and this case declares the equivalent of 93, one byte too
  // many.
  cases.push_back({"SizePastFile", WithSize(Col(), static_cast<uint32_t>(Col().size()) - 7), -4});
  // Adding those 8 bytes to 0xFFFFFFFC gives 4 in 32 bits, which would pass a plain comparison
  // with the file's length.
  cases.push_back({"SizeWraps", WithSize(Col(), 0xFFFFFFFCu), -4});
  {
    std::vector<uint8_t> f = Col({.version = '3', .vertices = 0, .faces = {}});
    // The smallest size allowed depends on the version: 100 is still refused for version 3, and 99
    // for version 2 in the next case.
    cases.push_back({"V3Size100", WithSize(f, 100), -5});
  }
  cases.push_back({"V2Size99", WithSize(Col({.version = '2', .vertices = 0, .faces = {}}), 99), -5});
  {
    std::vector<uint8_t> f = Col();
    f[3] = '4';
    cases.push_back({"Version4", f, -7});
  }
  // Three vertices allow the indexes 0 to 2, so 3 is the first one outside. The version 1 case
  // below puts the bad index in the middle corner, so checking just the last corner of a face
  // would not be enough.
  cases.push_back({"V3FacePastVertices", Col({.version = '3', .vertices = 3, .faces = {0, 1, 3}}), kColBodyOutside});
  cases.push_back({"V2FacePastVertices", Col({.version = '2', .vertices = 2, .faces = {0, 1, 2}}), kColBodyOutside});
  cases.push_back({"V1FacePastVertices", Col({.version = 'L', .vertices = 3, .faces = {0, 3, 1}}), kColBodyOutside});
  {
    std::vector<uint8_t> f = Col({.version = '3'});
    const uint16_t many = 5000;  // more faces than the body holds
    // The body starts 32 bytes into the file, and the face count is a 16-bit field 44 bytes into
    // the body. Writing 4 bytes here would spill into the field after it.
    std::memcpy(f.data() + 32 + 44, &many, 2);
    cases.push_back({"V3FaceCountPastBody", f, kColBodyOutside});
  }
  {
    std::vector<uint8_t> f = Col({.version = '2'});
    // The offset is small and well within the file, so a check against the end alone would accept
    // it. It has to be held against the end of the header as well.
    const uint32_t early = 10;  // the vertex offset points into the header
    std::memcpy(f.data() + 32 + 64, &early, 4);
    cases.push_back({"V2VertexOffsetInHeader", f, kColBodyOutside});
  }
  {
    std::vector<uint8_t> f = Col({.version = 'L'});
    // At 12 bytes a vertex this count asks for 0x300000000 bytes, which is 0 in 32 bits. A wrapped
    // product would make the array look empty and let the count through.
    const uint32_t many = 0x40000000;  // vertex count past the body
    std::memcpy(f.data() + 32 + 52, &many, 4);
    cases.push_back({"V1VertexCountPastBody", f, kColBodyOutside});
  }
  return cases;
}

class ColFiles : public ::testing::TestWithParam<ColCase> {};

TEST_P(ColFiles, Status) {
  const ColCase& c = GetParam();
  EXPECT_EQ(ValidateCol(c.file.data(), c.file.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Validate, ColFiles, ::testing::ValuesIn(ColCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
