// Face UV remapping over a model's geometry in the simulated game: the
// status table, the coordinates written, and the undo record.
#include <gtest/gtest.h>

#include <cmath>

#include "assets/rw/face_uv.h"
#include "worldtex/raster_rig.h"

namespace qv::test::rwsim {
namespace {

namespace rw = assets::rw;

// Drives the face-UV remapper against models built in simulated game memory, then checks its
// status code, the coordinates in memory and the undo entry. A test builds a geometry, attaches it
// to a model id, remaps by texture name and usually restores. The entries are reached through free
// functions rather than the fixture, so they outlive a test and TearDown has to clear them. Tests
// read coordinates back from memory because the returned count alone does not show what was
// written.
class UvRemapTest : public RasterRig {
 protected:
  void TearDown() override {
    // Loops over a copy, because each restore removes its entry from the list being walked.
    for (const rw::UvRemapEntry& e : std::vector<rw::UvRemapEntry>(rw::UvRemapEntries()))
      rw::RestoreFaceUv(static_cast<uint32_t>(e.modelId));
  }
  // Two quads: vertices 0-3 use "screen", 4-7 use "frame".
  uint32_t TwoQuads(uint32_t screenTexture, float u0 = 0.25f, float u1 = 0.75f) {
    // The fourth number of a face is its material index. The quads share no vertex, so remapping
    // one must leave the other's coordinates alone.
    return Geometry({{u0, 0.5f}, {u1, 0.5f}, {u1, 0.9f}, {u0, 0.9f}, {0, 0}, {1, 0}, {1, 1}, {0, 1}},
                    {{0, 1, 2, 0}, {0, 2, 3, 0}, {4, 5, 6, 1}, {4, 6, 7, 1}}, {screenTexture, Texture("frame")});
  }
  const rw::UvRemapEntry* EntryOf(int32_t model) {
    for (const rw::UvRemapEntry& e : rw::UvRemapEntries())
      if (e.modelId == model) return &e;
    return nullptr;
  }
};

TEST_F(UvRemapTest, StretchesTheTexturesOwnVerticesOverTheWholeTexture) {
  const uint32_t g = TwoQuads(Texture("Screen"));
  AtomicModel(2000, g);
  // The result counts moved vertices. Each axis is scaled by its own range: u 0.75 becomes (0.75 -
  // 0.25) / 0.5 = 1, and v 0.9 becomes (0.9 - 0.5) / 0.4 = 1.
  EXPECT_EQ(rw::RemapFaceUv(2000, "SCREEN", false), 4);
  EXPECT_EQ(Uv(g, 0), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(Uv(g, 2), std::make_pair(1.0f, 1.0f));
  EXPECT_EQ(Uv(g, 5), std::make_pair(1.0f, 0.0f)) << "another material's vertex is left alone";
  EXPECT_EQ(mem_.PeekValue<uint16_t>(g + kGeoLock) & 0x10, 0x10);
  // A second pass must not record the stretched values as the old ones, or the restore below would
  // bring back 0 and 1.
  EXPECT_EQ(rw::RemapFaceUv(2000, "screen", false), 0) << "already remapped";
  EXPECT_TRUE(rw::RestoreFaceUv(2000));
  EXPECT_EQ(Uv(g, 0), std::make_pair(0.25f, 0.5f));
  EXPECT_EQ(Uv(g, 2), std::make_pair(0.75f, 0.9f));
  EXPECT_FALSE(rw::RestoreFaceUv(2000)) << "the entry is gone";
  EXPECT_EQ(rw::RemapFaceUv(2000, "screen", false), 4) << "remappable again after the restore";
}

TEST_F(UvRemapTest, MirrorGivesTheSmallestUTheValueOne) {
  const uint32_t g = TwoQuads(Texture("screen"));
  ClumpModel(2001, g);
  // Mirroring flips u after scaling: 0.25 gives 1 - 0 = 1 and 0.75 gives 1 - 1 = 0.
  EXPECT_EQ(rw::RemapFaceUv(2001, "screen", true), 4);
  EXPECT_EQ(Uv(g, 0).first, 1.0f);
  EXPECT_EQ(Uv(g, 1).first, 0.0f);
}

TEST_F(UvRemapTest, StatusTable) {
  struct Case {
    const char* what;
    std::function<uint32_t(RasterRig&)> geometry;  // 0: no model geometry
    const char* name;
    int32_t status;
  };
  auto quads = [this](float u0, float u1) { return TwoQuads(Texture("screen"), u0, u1); };
  // Most rows start from a valid geometry and spoil one thing, so the status can only come from
  // that. The flat row's two u values still differ as floats, so an equality test would not catch
  // it.
  const std::vector<Case> cases = {
      {"empty name", [&](RasterRig&) { return quads(0.25f, 0.75f); }, "", rw::kUvRemapBadName},
      {"no geometry", [](RasterRig&) { return 0u; }, "screen", rw::kUvRemapBadGeometry},
      {"no vertices",
       [&](RasterRig&) {
         const uint32_t g = quads(0.25f, 0.75f);
         mem_.PokeValue<int32_t>(g + kGeoVerts, 0);
         return g;
       },
       "screen", rw::kUvRemapBadGeometry},
      {"too many materials",
       [&](RasterRig&) {
         const uint32_t g = quads(0.25f, 0.75f);
         mem_.PokeValue<int32_t>(g + kGeoMatCount, 4097);
         return g;
       },
       "screen", rw::kUvRemapBadGeometry},
      {"no coordinates",
       [&](RasterRig&) {
         const uint32_t g = quads(0.25f, 0.75f);
         mem_.PokeValue<uint32_t>(g + kGeoUv, 0);
         return g;
       },
       "screen", rw::kUvRemapBadGeometry},
      {"no such texture", [&](RasterRig&) { return quads(0.25f, 0.75f); }, "poster", rw::kUvRemapNoMaterial},
      {"NaN coordinate", [&](RasterRig&) { return quads(NAN, 0.75f); }, "screen", rw::kUvRemapNonFinite},
      {"flat u range", [&](RasterRig&) { return quads(0.5f, 0.5000001f); }, "screen", rw::kUvRemapFlatRange},
      {"all vertices shared",
       [&](RasterRig&) {
         // Vertices 0 and 2 lie on both faces, which leaves the screen material only vertex 1 to
         // itself.
         return Geometry({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2, 0}, {0, 2, 3, 1}},
                         {Texture("screen"), Texture("frame")});
       },
       "screen", rw::kUvRemapTooFewVertices},
  };
  uint32_t id = 3000;
  for (const Case& c : cases) {
    const uint32_t g = c.geometry(*this);
    if (g != 0) AtomicModel(id, g);
    const uint32_t uvs = g ? mem_.PeekValue<uint32_t>(g + kGeoUv) : 0;
    // 32 bytes are the first four vertices at two floats each. Comparing bytes also works for the
    // NaN row, where comparing floats would fail on unchanged data.
    const std::vector<uint8_t> before = uvs ? mem_.Peek(uvs, 32) : std::vector<uint8_t>{};
    EXPECT_EQ(rw::RemapFaceUv(id, c.name, false), c.status) << c.what;
    EXPECT_EQ(EntryOf(static_cast<int32_t>(id)), nullptr) << c.what;
    if (uvs != 0) {
      EXPECT_EQ(mem_.Peek(uvs, 32), before) << c.what << ": nothing written";
    }
    ++id;
  }
}

TEST_F(UvRemapTest, NullMaterialsAreSkippedAndABadMaterialIndexIsAnotherMaterial) {
  // Material 0 is null, material 1 has no texture, a face points past the
  // materials and shares the screen quad's vertex 3.
  const uint32_t noTexture = Texture("ignored");
  const uint32_t g =
      Geometry({{0.2f, 0.2f}, {0.6f, 0.2f}, {0.6f, 0.8f}, {0.2f, 0.8f}, {0.9f, 0.9f}, {0.1f, 0.9f}},
               {{0, 1, 2, 2}, {0, 2, 3, 2}, {3, 4, 5, 7}}, {0, noTexture, Texture("screen")});
  // Material 1's texture pointer becomes null.
  const uint32_t mats = mem_.PeekValue<uint32_t>(g + kGeoMats);
  // Slot 1 lies 4 bytes into a table of 32-bit pointers, and the texture pointer is at offset 0 of
  // the material.
  mem_.PokeValue<uint32_t>(mem_.PeekValue<uint32_t>(mats + 4), 0);
  AtomicModel(2002, g);
  EXPECT_EQ(rw::RemapFaceUv(2002, "screen", false), 3) << "vertex 3 is shared with the face of material 7";
  EXPECT_EQ(Uv(g, 3), std::make_pair(0.2f, 0.8f));
  EXPECT_EQ(Uv(g, 4), std::make_pair(0.9f, 0.9f));
}

TEST_F(UvRemapTest, RestoreAfterTheGameReplacedTheGeometryWritesNothing) {
  const uint32_t g = TwoQuads(Texture("screen"));
  AtomicModel(2003, g);
  ASSERT_EQ(rw::RemapFaceUv(2003, "screen", false), 4);
  const uint32_t fresh = TwoQuads(Texture("screen"), 0.1f, 0.2f);
  // Swaps the geometry pointer inside the model's object, so the recorded entry no longer matches
  // what the model draws.
  mem_.PokeValue<uint32_t>(mem_.PeekValue<uint32_t>(kInfoBase + 2003 * kInfoStride + kRw) + 0x18, fresh);
  EXPECT_TRUE(rw::RestoreFaceUv(2003));
  EXPECT_EQ(EntryOf(2003), nullptr);
  EXPECT_EQ(Uv(g, 0), std::make_pair(0.0f, 0.0f)) << "the old geometry is not written";
  EXPECT_EQ(Uv(fresh, 0), std::make_pair(0.1f, 0.5f)) << "nor the new one";
}

TEST_F(UvRemapTest, AFaultMidWriteKeepsTheRecordAndTheRestoreWritesTheOldValuesBack) {
  const uint32_t g = TwoQuads(Texture("screen"));
  AtomicModel(2004, g);
  mem_.Protect(UvAddress(g, 2), 8, SimMemory::kRead);  // the third vertex cannot be written
  // Vertices 0 and 1 are already changed when the write to vertex 2 faults, so without an entry
  // they could not be put back.
  EXPECT_EQ(rw::RemapFaceUv(2004, "screen", false), rw::kUvRemapFault);
  const rw::UvRemapEntry* e = EntryOf(2004);
  ASSERT_NE(e, nullptr) << "recorded before the first write";
  EXPECT_EQ(e->vertices.size(), 4u);
  EXPECT_EQ(Uv(g, 0), std::make_pair(0.0f, 0.0f)) << "the first vertices were written";
  // Must come before the restore, which would otherwise fault on the same vertex and drop the
  // entry.
  mem_.Protect(UvAddress(g, 2), 8, SimMemory::kReadWrite);
  EXPECT_TRUE(rw::RestoreFaceUv(2004));
  EXPECT_EQ(Uv(g, 0), std::make_pair(0.25f, 0.5f));
  EXPECT_EQ(Uv(g, 1), std::make_pair(0.75f, 0.5f));
  EXPECT_EQ(Uv(g, 2), std::make_pair(0.75f, 0.9f));
}

TEST_F(UvRemapTest, AFaultDuringTheRestoreIsLoggedAndTheEntryDropped) {
  const uint32_t g = TwoQuads(Texture("screen"));
  AtomicModel(2005, g);
  ASSERT_EQ(rw::RemapFaceUv(2005, "screen", false), 4);
  mem_.Protect(UvAddress(g, 0), 8, SimMemory::kRead);
  // True means an entry was found and removed, not that the old coordinates are back.
  EXPECT_TRUE(rw::RestoreFaceUv(2005));
  EXPECT_EQ(log_.Count("[WRN]RenderWare: RestoreFaceUv faulted - dropping the entry"), 1u);
  EXPECT_EQ(EntryOf(2005), nullptr);
}

}  // namespace
}  // namespace qv::test::rwsim
