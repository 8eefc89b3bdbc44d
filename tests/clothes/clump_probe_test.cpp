// The clump probe over a simulated clump (how far each fault lets it get),
// its two log lines by stage, and the texture list's line limits.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "core/log/log.h"
#include "world/clothes/clump_probe.h"
#include "world/cutscene/cutscene_routines.h"
#include "support/fake_game_calls.h"
#include "support/sim_memory.h"

namespace {

using namespace qv::gta;
using qv::test::FakeGameRoutine;
using qv::test::SimMemory;

// RenderWare offsets, typed again here.
constexpr uint32_t kBase = 0x0B000000;
// The blocks are spaced so that they never overlap inside the 0x4000 mapped bytes. With the 14
// materials used below, the last material starts at 0x740 and the last texture at 0x1D00 from the
// base.
constexpr uint32_t kClump = kBase, kAtomic = kBase + 0x100, kGeom = kBase + 0x200, kList = kBase + 0x300;
uint32_t Material(int i) { return kBase + 0x400 + 0x40u * static_cast<uint32_t>(i); }
uint32_t Texture(int i) { return kBase + 0x1000 + 0x100u * static_cast<uint32_t>(i); }

// The size check comes first because size() is unsigned: with a tail longer than the text the
// subtraction would wrap around.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Builds the pointer chain the probe follows: clump to atomic through the faked routine, atomic to
// geometry at 0x18, geometry to its material list at 0x20, material to texture at 0. A test calls
// Materials before probing, since the constructor leaves the count and the list unset.
class ClumpProbeTest : public ::testing::Test {
 protected:
  ClumpProbeTest() {
    mem.Map(kBase, 0x4000);
    first.Does([](uint32_t clump) { return clump == kClump ? kAtomic : 0u; });
    mem.PokeValue<uint32_t>(kAtomic + 0x18, kGeom);
    mem.PokeValue<int32_t>(kGeom + 0x14, 1234);
    mem.PokeValue<uint32_t>(kGeom + 0x20, kList);
  }
  // `count` materials, each with a texture named tex<i> unless listed bare.
  void Materials(int count, std::initializer_list<int> bare = {}) {
    mem.PokeValue<int32_t>(kGeom + 0x24, count);
    for (int i = 0; i < count; ++i) {
      mem.PokeValue<uint32_t>(kList + 4u * static_cast<uint32_t>(i), Material(i));
      // A bare material keeps its list entry and loses just its texture pointer, so the indices of
      // the others do not shift.
      const bool none = std::find(bare.begin(), bare.end(), i) != bare.end();
      mem.PokeValue<uint32_t>(Material(i), none ? 0u : Texture(i));
      const std::string name = "tex" + std::to_string(i);
      mem.Poke(Texture(i) + 0x10, name.c_str(), name.size() + 1);
      mem.PokeValue<uint32_t>(Texture(i), 0x0C000000u + static_cast<uint32_t>(i));
      mem.PokeValue<uint32_t>(Texture(i) + 4, 0x0D000000u);
      mem.PokeValue<int32_t>(Texture(i) + 0x54, 3);
    }
  }
  SimMemory mem;
  qv::test::ScopedMemBinding binding{mem};
  FakeGameRoutine<std::remove_const_t<decltype(routines::kClumpFirstAtomic)>> first{routines::kClumpFirstAtomic};
};

// Texture 0's name field is filled to its last byte without a terminator. The probe must still
// give a terminated string, so 31 of the 32 characters survive.
TEST_F(ClumpProbeTest, AFullReadFillsEveryField) {
  Materials(2);
  const std::string longName(40, 'x');
  mem.Poke(Texture(0) + 0x10, longName.c_str(), 32);  // no terminator in the game's 32 bytes
  const ClumpProbe p = ProbeClump(kClump);
  EXPECT_EQ(p.stage, 8);
  EXPECT_EQ(p.atomic, kAtomic);
  EXPECT_EQ(p.geometry, kGeom);
  EXPECT_EQ(p.vertices, 1234);
  EXPECT_EQ(p.materials, 2);
  EXPECT_EQ(p.material0, Material(0));
  EXPECT_EQ(p.texture, Texture(0));
  EXPECT_EQ(p.raster, 0x0C000000u);
  EXPECT_EQ(p.dictionary, 0x0D000000u);
  EXPECT_EQ(p.textureRefs, 3);
  EXPECT_EQ(std::string(p.textureName), std::string(31, 'x'));
  EXPECT_EQ(ProbeLevel(p), qv::core::kLogInf);
}

// The stage tells how many steps succeeded, so each fault is placed one read further along the
// chain than the one before. A fault at the geometry pointer gives 2, because the clump and its
// atomic were already found; one at the texture's reference count gives 7, one short of complete.
TEST_F(ClumpProbeTest, EachFaultStopsTheProbeAtItsStage) {
  Materials(2);
  struct Case {
    uint32_t fault;
    int stage;
  };
  for (const Case& c : {Case{kAtomic + 0x18, 2}, Case{kGeom + 0x14, 3}, Case{kGeom + 0x24, 4}, Case{kList, 5},
                        Case{Material(0), 6}, Case{Texture(0) + 0x54, 7}}) {
    mem.InjectFault(c.fault, 4);
    const ClumpProbe p = ProbeClump(kClump);
    EXPECT_EQ(p.stage, c.stage) << std::hex << c.fault;
    EXPECT_EQ(ProbeLevel(p), qv::core::kLogWrn);
    // Faults have to be cleared between cases, as an earlier one left in place would stop the
    // probe before it reached the next.
    mem.ClearFaults();
  }
  EXPECT_EQ(ProbeClump(0).stage, 0);
  EXPECT_EQ(ProbeEntityClump(0x0E000000).stage, 0);  // the entity cannot be read
  mem.PokeValue<uint32_t>(Material(0), 0);         // material 0 without a texture
  const ClumpProbe bare = ProbeClump(kClump);
  EXPECT_EQ(bare.stage, 7);
  EXPECT_TRUE(EndsWith(ProbeTextureLine("model 0", "after the rebuild ", bare), "   <-- NO TEXTURE on material 0"));
  // An exception inside the game's routine must not leave the probe. The clump itself was valid,
  // hence stage 1 and not the 0 of a null clump. This stays last because the fake throws from here
  // on.
  first.Does([](uint32_t) -> uint32_t { throw 1; });
  EXPECT_EQ(ProbeClump(kClump).stage, 1);
}

// The suffix table is indexed by stage, so its nine entries must stay in the order of the probe's
// steps. Stages 0 to 7 are warnings and 8 alone is information.
TEST(ClumpProbeLines, SuffixAndLevelByStage) {
  const char* const kSuffix[] = {"   <-- faulted reading the clump",
                                 "   <-- faulted in GetFirstAtomic",
                                 "   <-- faulted reading the geometry",
                                 "   <-- faulted reading the vertex count",
                                 "   <-- faulted reading the material count",
                                 "   <-- faulted reading the material list",
                                 "   <-- faulted reading the material's texture",
                                 "   <-- NO TEXTURE on material 0",
                                 " 2 ref(s)"};
  for (int stage = 0; stage <= 8; ++stage) {
    ClumpProbe p;
    p.stage = stage;
    p.textureRefs = 2;
    const std::string line = ProbeTextureLine("body   ", "before the rebuild", p);
    EXPECT_EQ(line.rfind("ClothesManager:   body    before the rebuild - mat0 ", 0), 0u) << line;
    EXPECT_TRUE(EndsWith(line, kSuffix[stage])) << line;
    EXPECT_EQ(ProbeLevel(p), stage < 8 ? qv::core::kLogWrn : qv::core::kLogInf) << stage;
  }
  ClumpProbe p;
  p.vertices = 812;
  p.materials = 5;
  const std::string shape = ProbeShapeLine("klon   ", "po sestaveni", p);
  EXPECT_EQ(shape.rfind("ClothesManager:   klon    po sestaveni - clump ", 0), 0u) << shape;
  EXPECT_TRUE(EndsWith(shape, " 812 vert(s) 5 mat(s)")) << shape;
}

// Fourteen materials are offered and twelve listed. Entry 1 has no texture but keeps its place in
// the line.
TEST_F(ClumpProbeTest, TextureListReadsTwelveAndNamesTheBareOnes) {
  Materials(14, {1});
  const std::string line = TextureListLine("klon", ReadClumpTextures(kClump));
  std::string want = "ClothesManager:   klon textury:";
  for (int i = 0; i < 12; ++i) want += " [" + std::to_string(i) + "]'" + (i == 1 ? "(zadna)" : "tex" + std::to_string(i)) + "'";
  EXPECT_EQ(line, want);

  // A fault part way keeps what was read before it: entries 0 to 2 are listed, then the failure is
  // noted instead of entry 3.
  mem.InjectFault(Material(3), 4);
  EXPECT_EQ(TextureListLine("klon", ReadClumpTextures(kClump)),
            "ClothesManager:   klon textury: [0]'tex0' [1]'(zadna)' [2]'tex2' (cteni selhalo)");
  mem.ClearFaults();
  // A clump without geometry and a null clump both count as having none, which is worded
  // differently from a failed read.
  mem.PokeValue<uint32_t>(kAtomic + 0x18, 0);
  EXPECT_EQ(TextureListLine("klon", ReadClumpTextures(kClump)), "ClothesManager:   klon textury: (zadna geometrie)");
  EXPECT_EQ(TextureListLine("klon", ReadClumpTextures(0)), "ClothesManager:   klon textury: (zadna geometrie)");
}

// The fixed text and the label take 227 characters, and each entry with a one-digit index and a
// 31-character name takes 37. Six entries give 449, which still leaves more than 48 of the 512
// bytes; the seventh gives 486, and there the list stops. The lower bound proves that it does not
// stop too soon, the upper one that the line is not cut.
TEST(ClumpTextureLine, EntriesStopWhileFortyEightBytesOfTheLineRemain) {
  ClumpTextures t;
  t.geometry = true;
  t.count = kTextureListMax;
  for (int i = 0; i < kTextureListMax; ++i) {
    t.textured[i] = true;
    std::snprintf(t.names[i].data(), 32, "%s", std::string(31, static_cast<char>('a' + i)).c_str());
  }
  // With a 200-character label the line has room for fewer than twelve full entries.
  const std::string line = TextureListLine(std::string(200, 'L').c_str(), t);
  EXPECT_LT(line.size(), 512u);
  EXPECT_GT(line.size(), 512u - 48u);
  const size_t entries = static_cast<size_t>(std::count(line.begin(), line.end(), '['));
  EXPECT_GT(entries, 0u);
  EXPECT_LT(entries, 12u);
  // Every entry that was started is whole.
  EXPECT_EQ(line.back(), '\'');
}

}  // namespace
