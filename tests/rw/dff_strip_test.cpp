// The preview's DFF stripper: what it drops, what it keeps, and that hostile
// sizes and nesting neither wrap a bound nor read past the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/rw/dff_strip.h"
#include "assets/rw/rw_validate.h"
#include "rw/rw_file_writer.h"

namespace qv::test {
namespace {

using assets::rw::StripDffPluginData;
using rwfile::Chunk;
using rwfile::Dff;
using rwfile::Write;

// Chunk types planted in the tests. Where one sits decides its fate: kCollision goes when it hangs
// off the clump's extension, but stays in a frame's extension.
constexpr uint32_t kCollision = 0x253F2FA;
constexpr uint32_t kFrameName = 0x253F2FE;
constexpr uint32_t kPipeline = 0x253F2F3;
constexpr uint32_t kMaterialEffects = 0x120;

// Written out, a leaf takes 12 header bytes plus its payload, which is why the expected drop
// counts below add 12 per chunk.
Chunk Leaf(uint32_t type, size_t bytes) { return Chunk{type, std::vector<uint8_t>(bytes, 0x5A), {}}; }

// The clump's own trailing extension, its atomics', its geometry's and the frame list's.
Chunk& ClumpExtension(Chunk& clump) { return clump.children.back(); }
// These paths go by position in the tree that Dff() builds, so a change to its child order, or a
// chunk inserted before one of these indexes, makes them point at something else.
Chunk& GeometryExtension(Chunk& clump) { return clump.children[2].children[1].children[2]; }
Chunk& MaterialExtension(Chunk& clump) { return clump.children[2].children[1].children[1].children[1].children[1]; }
Chunk& AtomicExtension(Chunk& clump) { return clump.children[3].children[1]; }
// The frame list's first child is not an extension, hence the 1 + i.
Chunk& FrameExtension(Chunk& clump, size_t i) { return clump.children[1].children[1 + i]; }

// Bytes on both sides of the clump show that the stripper finds a clump that is not at offset 0
// and carries the rest over unchanged. The 5 trailing bytes are too few for another chunk header.
std::vector<uint8_t> Around(const std::vector<uint8_t>& clump) {
  std::vector<uint8_t> out = Write(Leaf(0x22, 9));  // a chunk before the clump
  out.insert(out.end(), clump.begin(), clump.end());
  out.insert(out.end(), {1, 2, 3, 4, 5});  // trailing bytes after it
  return out;
}

TEST(DffStrip, NoClumpToStripGivesMinusOne) {
  // One byte short of a chunk header.
  std::vector<uint8_t> shortFile(11, 0);
  std::vector<uint8_t> dictionary = Write(rwfile::Txd());
  std::vector<uint8_t> cut = Write(Dff());
  cut.resize(cut.size() / 2);  // the clump's size runs past the file
  for (std::vector<uint8_t>* bytes : {&shortFile, &dictionary, &cut}) {
    const std::vector<uint8_t> before = *bytes;
    EXPECT_EQ(StripDffPluginData(*bytes), -1);
    EXPECT_EQ(*bytes, before);
  }
}

TEST(DffStrip, NothingToDropLeavesTheBytesUntouched) {
  Chunk clump = Dff();
  // This chunk type is kept in a geometry extension, and frame extensions are kept whole, so the
  // result is 0 and not -1: a clump was found, with nothing to drop.
  GeometryExtension(clump).children.push_back(Leaf(assets::rw::kChunkBinMesh, 40));
  FrameExtension(clump, 0).children.push_back(Leaf(kFrameName, 8));
  std::vector<uint8_t> bytes = Around(Write(clump));
  const std::vector<uint8_t> before = bytes;
  EXPECT_EQ(StripDffPluginData(bytes), 0);
  EXPECT_EQ(bytes, before);
}

TEST(DffStrip, DropsPluginDataAndFixesEveryAncestorSize) {
  Chunk with = Dff();
  GeometryExtension(with).children.push_back(Leaf(assets::rw::kChunkBinMesh, 40));
  FrameExtension(with, 0).children.push_back(Leaf(kFrameName, 8));
  FrameExtension(with, 1).children.push_back(Leaf(kCollision, 20));  // frame data survives whatever it is
  // Copied after the data that must survive and before the data that must go, so it is the exact
  // expected output, ancestor sizes included.
  Chunk without = with;

  ClumpExtension(with).children.push_back(Leaf(kCollision, 100));
  // Put in front of the kept chunk, so the stripper has to move kept bytes down over the gap and
  // not just cut a tail.
  GeometryExtension(with).children.insert(GeometryExtension(with).children.begin(), Leaf(kPipeline, 4));
  MaterialExtension(with).children.push_back(Leaf(kMaterialEffects, 16));
  AtomicExtension(with).children.push_back(Leaf(kPipeline, 8));

  std::vector<uint8_t> bytes = Around(Write(with));
  // Headers count as dropped too: 112 + 16 + 28 + 20 = 176 bytes.
  EXPECT_EQ(StripDffPluginData(bytes), (12 + 100) + (12 + 4) + (12 + 16) + (12 + 8));
  EXPECT_EQ(bytes, Around(Write(without)));
}

TEST(DffStrip, StrippedModelStillPassesTheChecks) {
  Chunk with = Dff();
  ClumpExtension(with).children.push_back(Leaf(kCollision, 64));
  GeometryExtension(with).children.push_back(Leaf(kPipeline, 8));
  std::vector<uint8_t> bytes = Write(with);
  ASSERT_GT(StripDffPluginData(bytes), 0);
  EXPECT_TRUE(assets::rw::ValidateRwChunks(bytes.data(), bytes.size(), 0x10).ok());
}

TEST(DffStrip, ChunkPastItsParentStopsTheWalk) {
  Chunk clump = Dff();
  ClumpExtension(clump).children.push_back(Leaf(kCollision, 30));
  std::vector<uint8_t> bytes = Write(clump);
  // The last child's size runs past the clump: what comes before it is still stripped.
  bytes.insert(bytes.end(), {0x14, 0, 0, 0, 0x00, 0x10, 0, 0, 0xFF, 0xFF, 0x03, 0x18});
  // The clump has to cover the 12 appended bytes, or the walk would end before reaching them. The
  // appended header claims 0x1000 payload bytes and none follow it.
  const uint32_t clumpSize = static_cast<uint32_t>(bytes.size() - 12);
  std::memcpy(bytes.data() + 4, &clumpSize, 4);
  const size_t before = bytes.size();
  EXPECT_EQ(StripDffPluginData(bytes), 12 + 30);
  EXPECT_LT(bytes.size(), before);
}

TEST(DffStrip, SizeNearTwoToThe32DoesNotWrap) {
  // Adding the 12-byte header in 32 bits would turn these into 11, 0 and 0xFFFFFFFC. The last
  // wraps only once the chunk's offset is added as well.
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF4u, 0xFFFFFFF0u}) {
    Chunk clump = Dff();
    // Second among the clump's children, so the walk meets the bad size before it gets to the
    // later ones.
    clump.children.insert(clump.children.begin() + 1, Chunk{0x03, {}, {Leaf(kCollision, 4)}, true, size});
    std::vector<uint8_t> bytes = Write(clump);
    const std::vector<uint8_t> before = bytes;
    EXPECT_EQ(StripDffPluginData(bytes), 0) << size;  // the walk stops at the bad chunk
    EXPECT_EQ(bytes, before);
  }
}

TEST(DffStrip, NestingPastTheCapIsRefused) {
  // Builds a clump holding `levels` nested chunks, then an extension with one droppable leaf. With
  // kMaxRwDepth - 2 levels, the path from clump to extension is exactly kMaxRwDepth chunks long.
  const auto nested = [](int levels) {
    Chunk inner = Chunk{0x03, {}, {Leaf(kCollision, 4)}};
    for (int i = 0; i < levels; ++i) inner = Chunk{0x07, {}, {inner}};
    return Chunk{0x10, {}, {inner}};
  };
  std::vector<uint8_t> deep = Write(nested(assets::rw::kMaxRwDepth + 1));
  EXPECT_EQ(StripDffPluginData(deep), -1);
  std::vector<uint8_t> fits = Write(nested(assets::rw::kMaxRwDepth - 2));
  EXPECT_EQ(StripDffPluginData(fits), 12 + 4);
}

}  // namespace
}  // namespace qv::test
