// The diagnostic probes over a synthetic body built from the art tables: the
// art-exact body gives the sane verdicts, a broken one its counts; the
// settings that gate the probes, a scene that ends early, a body without a
// skin, and counts too large to walk.
#include <gtest/gtest.h>

#include <cmath>

#include "cutscene/cutscene_fixture.h"
#include "world/cutscene/cutscene_probes.h"
#include "world/cutscene/probe_art.h"
#include "world/cutscene/probe_math.h"

namespace qv::test {
namespace {

using namespace cutscene_sim;
namespace A = qv::gta::probe_art;

// Builds a synthetic cast body in simulated game memory and judges the diagnostic probes by the
// log lines they leave. The first test calls the math helpers directly and needs no memory.
// ProbeTest then maps one region, writes the art-exact body into it and makes three faked game
// routines return its atomic, hierarchy and skin, so a test can damage one part and run a probe.
// ProbeScheduleTest keeps that body but lets a CutsceneManager reach the probes through its own
// ticks. The log accumulates within a test, so counts after a second probe run include the first.
constexpr uint32_t kBase = 0x0B000000;
// The blocks must not overlap or run past the 0x30000 bytes mapped in SetUp. With 1693 vertices
// the weights take 16 * 1693 = 0x69D0 bytes and end at kBase + 0xE9D0, below the positions at
// kBase + 0x10000.
constexpr uint32_t kObject = kBase, kClump = kBase + 0x100, kAtomic = kBase + 0x200, kGeom = kBase + 0x300,
                   kMorph = kBase + 0x400, kSkin = kBase + 0x500, kHier = kBase + 0x600, kNodes = kBase + 0x1000,
                   kHierMats = kBase + 0x2000, kBinds = kBase + 0x4000, kIndices = kBase + 0x6000,
                   kWeights = kBase + 0x8000, kPositions = kBase + 0x10000, kNormals = kBase + 0x18000,
                   kTriangles = kBase + 0x20000;

TEST(ProbeMath, RigidityAnglesCensusStripsAndStretch) {
  // A default RwMat is the identity, which is why the matrices below set just the elements that
  // differ from it.
  RwMat id;
  EXPECT_FLOAT_EQ(RigidityOf(id).deviation, 0.f);
  RwMat scaled;
  scaled.m[0] = 1.5f;
  EXPECT_FLOAT_EQ(RigidityOf(scaled).deviation, 0.5f);
  RwMat shear;
  shear.m[1] = 0.2f;  // right leans into up
  // The sheared right axis is sqrt(1.04), about 1.02, long and has a dot product of 0.2 with up,
  // so a length check and an angle check would each pass this bound.
  EXPECT_GT(RigidityOf(shear).deviation, 0.01f);
  RwMat rotZ90;  // right -> up
  rotZ90.m[0] = 0;
  rotZ90.m[1] = 1;
  rotZ90.m[4] = -1;
  rotZ90.m[5] = 0;
  // The angle is acos((trace - 1) / 2). This rotation has trace 0 + 0 + 1 = 1, hence acos(0) = 90
  // degrees.
  EXPECT_NEAR(AngleFromTrace(Trace3(rotZ90)), 90.f, 1e-3);
  EXPECT_NEAR(AngleFromTrace(3.f), 0.f, 1e-3);
  // Here (-7 - 1) / 2 = -4 lies outside the domain of acos, which would give NaN; limiting it to
  // -1 gives 180.
  EXPECT_NEAR(AngleFromTrace(-7.f), 180.f, 1e-3);  // clamped
  EXPECT_NEAR(Trace3(Multiply(rotZ90, RigidInverse(rotZ90))), 3.f, 1e-5);
  RwMat moved;
  moved.m[12] = 2;
  // Fixes the order of Multiply: the left matrix acts first. (1,0,0) turns to (0,1,0) and then
  // moves to (2,1,0); the other order would give (0,3,0).
  const Vec3 p = Transform(Multiply(rotZ90, moved), {1, 0, 0});
  EXPECT_NEAR(p.x, 2.f, 1e-6);
  EXPECT_NEAR(p.y, 1.f, 1e-6);

  // Four bone indices and four weights per vertex. Vertex 1 weighs 0.3 on bone 1 and 0.6 on bone
  // 2, so bone 2 owns it and its sum of 0.9 is bad. Vertex 2 has a sum of 0.5 on bone 0, so it
  // counts both as a bad sum and as on the root.
  const uint8_t idx[] = {3, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0};
  const float w[] = {1, 0, 0, 0, 0.3f, 0.6f, 0, 0, 0.5f, 0, 0, 0};
  const Census c = TakeCensus(idx, w, 3);
  EXPECT_EQ(c.owner, (std::vector<int>{3, 2, 0}));
  EXPECT_EQ(c.badSums, 2);
  EXPECT_EQ(c.onRoot, 1);

  // As a strip, the windows are 012, 122, 223 and 234. The two that repeat an index are dropped
  // and counted, which leaves two triangles.
  const uint16_t strip[] = {0, 1, 2, 2, 3, 4};
  int degen = 0;
  const auto tris = ExpandIndices(strip, 6, true, &degen);
  EXPECT_EQ(degen, 2);
  ASSERT_EQ(tris.size(), 2u);
  EXPECT_EQ(tris[0].c, 2u);
  // The same indices read as a list give 012 and 234. The counter falls from 2 to 0, so each call
  // sets it afresh instead of adding to it.
  EXPECT_EQ(ExpandIndices(strip, 6, false, &degen).size(), 2u);
  EXPECT_EQ(degen, 0);
  const uint16_t list[] = {0, 1, 1, 2, 3, 4, 5};  // a degenerate triangle, a whole one, a spare index
  EXPECT_EQ(ExpandIndices(list, 7, false, &degen).size(), 1u);
  EXPECT_EQ(degen, 1);
  // The first argument is the divisor. A length this close to zero gives the neutral ratio 1
  // instead of 3 / 0.00005 = 60000, which would drown real stretches.
  EXPECT_FLOAT_EQ(Stretch(0.00005f, 3.f), 1.f);
  EXPECT_FLOAT_EQ(Stretch(0.1f, 0.3f), 3.f);
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimMemory& m = sim.Mem();
    m.Map(kBase, 0x30000);
    BuildArtBody();
    first.Returns(kAtomic);
    hierarchy.Returns(kHier);
    skinOf.Returns(kSkin);
  }

  // Writes an identity rotation with the translation in elements 12 to 14. The callers place these
  // matrices 64 bytes apart.
  void PutMat(uint32_t at, float tx = 0, float ty = 0, float tz = 0) {
    RwMat mat;
    mat.m[12] = tx;
    mat.m[13] = ty;
    mat.m[14] = tz;
    sim.Mem().Poke(at, mat.m, sizeof(mat.m));
  }

  // The stock body exactly as the art has it.
  void BuildArtBody() {
    SimMemory& m = sim.Mem();
    m.PokeValue<int32_t>(kObjectCount, 1);
    m.PokeValue<uint32_t>(kObjects, kObject);
    m.PokeValue<uint32_t>(kObject + 0x18, kClump);
    m.PokeValue<int16_t>(kObject + 0x22, 1);
    m.PokeValue<uint8_t>(kClump, 2);
    // The list head in the clump and the link inside the atomic point at each other, forming a
    // ring of one: a walk meets a single atomic and is then back at the head.
    m.PokeValue<uint32_t>(kClump + 8, kAtomic + 0x40);
    m.PokeValue<uint32_t>(kAtomic + 0x40, kClump + 8);
    m.PokeValue<uint8_t>(kAtomic + 2, 0x04);
    m.PokeValue<uint32_t>(kAtomic + 0x18, kGeom);
    m.PokeValue<int32_t>(kGeom + 0x10, A::kTriangles);
    m.PokeValue<int32_t>(kGeom + 0x14, A::kVertices);
    m.PokeValue<int32_t>(kGeom + 0x18, 1);
    m.PokeValue<uint32_t>(kGeom + 0x2C, kTriangles);
    m.PokeValue<uint32_t>(kGeom + 0x5C, kMorph);
    m.PokeValue<uint32_t>(kMorph + 0x14, kPositions);
    m.PokeValue<uint32_t>(kMorph + 0x18, kNormals);
    m.PokeValue<int32_t>(kSkin + 0, A::kBones);
    m.PokeValue<uint32_t>(kSkin + 0x0C, kBinds);
    m.PokeValue<int32_t>(kSkin + 0x10, A::kMaxWeights);
    m.PokeValue<uint32_t>(kSkin + 0x14, kIndices);
    m.PokeValue<uint32_t>(kSkin + 0x18, kWeights);
    m.PokeValue<int32_t>(kHier + 4, A::kBones);
    m.PokeValue<uint32_t>(kHier + 8, kHierMats);
    m.PokeValue<uint32_t>(kHier + 0x10, kNodes);
    for (int b = 0; b < A::kBones; ++b) {
      m.PokeValue<int32_t>(kNodes + 16 * b, b);
      PutMat(kHierMats + 64 * b);
      PutMat(kBinds + 64 * b);
    }
    // Must follow the loop above, which sets each bind matrix to the identity. With the whole
    // length put on x, the length of the translation equals bindLength.
    for (const A::HandBone& h : A::kHandBones) PutMat(kBinds + 64 * h.index, h.bindLength);
    int v = 0;
    // Vertices are handed out row by row, so a bone's first vertex is the sum of the rows before
    // it; ABrokenBodyGivesItsCounts relies on that. Each vertex has one full weight and a normal
    // along z, and the components not written here count on mapped memory reading zero.
    for (const A::CensusRow& r : A::kCensus)
      for (int k = 0; k < r.vertices; ++k, ++v) {
        m.PokeValue<uint8_t>(kIndices + 4 * v, static_cast<uint8_t>(r.bone));
        m.PokeValue<float>(kWeights + 16 * v, 1.f);
        // Keeps the body within 0.0099 m on x, so no edge comes near the 0.30 m limit until a test
        // moves a vertex.
        m.PokeValue<float>(kPositions + 12 * v, 0.0001f * static_cast<float>(v % 100));
        m.PokeValue<float>(kNormals + 12 * v + 8, 1.f);
      }
    for (int t = 0; t < A::kTriangles; ++t) {
      // The start vertex wraps at kVertices - 2, so a + 2 is at most the last vertex, 1692.
      // Triangles past the first 1691 repeat the same corners from vertex 0.
      const uint16_t a = static_cast<uint16_t>(t % (A::kVertices - 2));
      const uint16_t tri[4] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 2), 0};
      m.Poke(kTriangles + 8 * t, tri, sizeof(tri));
    }
  }

  LogCapture log;
  CutsceneSim sim;
  // The fakes are declared after sim, so C++ constructs them after it and destroys them before it.
  FakeGameRoutine<std::remove_const_t<decltype(R::kClumpFirstAtomic)>> first{R::kClumpFirstAtomic};
  FakeGameRoutine<std::remove_const_t<decltype(R::kSkinHierarchy)>> hierarchy{R::kSkinHierarchy};
  FakeGameRoutine<std::remove_const_t<decltype(R::kGeometrySkin)>> skinOf{R::kGeometrySkin};
};

TEST_F(ProbeTest, TheArtExactBodyGivesTheThreeSaneVerdicts) {
  ProbeMergedSkin({-1});
  EXPECT_EQ(log.Count("merged skin verdict - 0 of 12 hand bones disagree with the art; the bind matrices are NOT the "
                      "fault either"),
            1u);
  EXPECT_EQ(log.Count("census verdict - 0 bone(s) disagree with the art; the vertices are on the right bones too"), 1u);
  EXPECT_EQ(log.Count("1693 vertex(es), 0 with weights not summing to 1, 0 sitting on the ROOT"), 1u);
  EXPECT_EQ(log.Count("triangle verdict - 0 out of range, 0 longer than 0.30 m"), 1u);
  EXPECT_EQ(log.Count("; the triangles are sane too"), 1u);
  EXPECT_EQ(log.Count("palette verdict - 0 of 61 node(s)"), 1u);
  EXPECT_EQ(log.Count("normals - length min 1.0000 max 1.0000"), 1u);
  EXPECT_EQ(log.Count("  - the normals are fine too"), 1u);
  for (const char* piece : {"torso+arms", "cs_head", "cs_hands", "jeans", "sneaker"})
    EXPECT_EQ(log.Count(std::string("[INF]CutsceneManager:   ") + piece), 1u) << piece;
  EXPECT_EQ(log.Count("length 1.0000 .. 1.0000, 0 not unit"), 5u);
  EXPECT_EQ(log.Count("faulted"), 0u);
}

TEST_F(ProbeTest, NormalsOffUnitAreNamedByThePieceThatHoldsThem) {
  SimMemory& m = sim.Mem();
  m.PokeValue<float>(kNormals + 12 * 990 + 8, 0.5f);  // cs_hands
  m.PokeValue<float>(kNormals + 12 * 1692 + 8, 0.f);   // the last vertex, in sneaker
  ProbeMergedSkin({-1});
  // The body-wide line counts a zero-length normal apart from the non-unit ones, while the piece
  // lines below count it as not unit: sneaker reports 1 not unit with a minimum length of 0.
  EXPECT_EQ(log.Count("1 not unit, 1 zero-length (all should be 1.0000)   <-- THE LIGHTING IS BEING FED GARBAGE"), 1u);
  EXPECT_EQ(log.Count("[WRN]CutsceneManager:   cs_hands    verts  986..1215  length 0.5000 .. 1.0000, 1 not unit   <--"),
            1u);
  EXPECT_EQ(log.Count("[WRN]CutsceneManager:   sneaker     verts 1510..1692  length 0.0000 .. 1.0000, 1 not unit   <--"),
            1u);
  EXPECT_EQ(log.Count("[INF]CutsceneManager:   jeans       verts 1216..1509  length 1.0000 .. 1.0000, 0 not unit"), 1u);
  // A body shorter than a piece leaves that piece out.
  m.PokeValue<int32_t>(kGeom + 0x14, 1600);
  // Sneaker runs to vertex 1692, past the new end at 1600, so it stays at the one line from the
  // first run. Jeans ends at 1509 and gets its second.
  ProbeMergedSkin({-1});
  EXPECT_EQ(log.Count("sneaker     verts"), 1u);
  EXPECT_EQ(log.Count("jeans       verts"), 2u);
}

TEST_F(ProbeTest, ABrokenBodyGivesItsCounts) {
  SimMemory& m = sim.Mem();
  // 37 + 94 + 110 + 17 = 258 vertices belong to the census rows before bone 5, so v counts from
  // that bone's first vertex.
  for (int v = 0; v < 10; ++v) m.PokeValue<uint8_t>(kIndices + 4 * (37 + 94 + 110 + 17 + v), 0);  // off bone 5, onto the root
  PutMat(kBinds + 64 * 33, 0.6f);                                                                 // L Hand too long
  const uint16_t far[4] = {0, 1, 5000, 0};
  m.Poke(kTriangles, far, sizeof(far));
  m.PokeValue<float>(kPositions + 12 * 7, 1.f);  // one vertex 1 m away: its triangles stretch
  ProbeMergedSkin({-1});
  EXPECT_EQ(log.Count("merged skin verdict - 1 of 12 hand bones disagree with the art"), 1u);
  EXPECT_EQ(log.Count("idx 33  id 34  L Hand      |right| 1.000  |bind| 0.6000 (art says 0.4723"), 1u);
  EXPECT_EQ(log.Count("1693 vertex(es), 0 with weights not summing to 1, 10 sitting on the ROOT"), 1u);
  EXPECT_EQ(log.Count("bone idx 5   has 382   vertex(es), the art says 392    (off by -10)"), 1u);
  EXPECT_EQ(log.Count("bone idx 0   has 10 vertex(es) and the art puts NONE there"), 1u);
  // Ten moved vertices upset two bones: bone 5 falls from 392 to 382, and bone 0 gains ten where
  // the art has none.
  EXPECT_EQ(log.Count("census verdict - 2 bone(s) disagree with the art"), 1u);
  // Vertex 7 is a corner of the triangles that start at 5, 6 and 7, and each start comes round
  // twice because the starts wrap, giving 6 long ones. The overwritten triangle 0 is the one out
  // of range.
  EXPECT_EQ(log.Count("triangle verdict - 1 out of range, 6 longer than 0.30 m"), 1u);
}

TEST_F(ProbeTest, ABodyWithoutASkinSkipsTheDistortionTestAndTheCensus) {
  skinOf.Returns(0);
  ProbeInstanceState({-1});
  ProbeMergedSkin({-1});
  EXPECT_EQ(log.Count("bone distortion test skipped - no skin"), 1u);
  EXPECT_EQ(log.Count("census verdict"), 0u);
  EXPECT_EQ(log.Count("faulted"), 0u);
}

TEST_F(ProbeTest, OversizedCountsAreRefusedWithoutAWalk) {
  SimMemory& m = sim.Mem();
  // Both counts are one past a power of two, 8192 and 16384, and far above what the body holds.
  // The faults planted past its end would log "faulted" if a probe trusted them.
  m.PokeValue<int32_t>(kGeom + 0x14, 8193);
  m.PokeValue<int32_t>(kGeom + 0x10, 16385);
  m.InjectFault(kIndices + 4 * 2000, 4);  // a walk past the art's vertices would touch it
  m.InjectFault(kTriangles + 8 * 2400, 8);
  ProbeMergedSkin({-1});
  ProbeHandSkinning({-1});
  EXPECT_EQ(log.Count("no per-vertex arrays to census"), 1u);
  EXPECT_EQ(log.Count("triangle verdict"), 0u);
  EXPECT_EQ(log.Count("faulted"), 0u);
  m.ClearFaults();
  // The fault sits on the first object pointer, so reading even one entry would be logged. A
  // refused count is then reported as a cast of 0 actors.
  m.PokeValue<int32_t>(kObjectCount, 51);
  m.InjectFault(kObjects, 4);
  ProbeSkinHeaders({-1});
  ProbeCastInventory({-1}, "~1s in");
  EXPECT_EQ(log.Count("faulted"), 0u);
  EXPECT_EQ(log.Count("cast inventory (~1s in) - 0 live actor(s); CJ IS NOT AMONG THEM"), 1u);
}

TEST_F(ProbeTest, TheArtBodyAlsoPassesTheRigidityAndReachProbes) {
  ProbeInstanceState({-1});
  ProbeAnimationReach({-1});
  ProbeHardwareSkin({-1});
  ProbePieceBones({-1});
  // The body's matrices are identities with at most a translation, so none has the scale or shear
  // that counts as distortion.
  EXPECT_EQ(log.Count("distortion verdict - 0 bone(s) are not rigid"), 1u);
  EXPECT_EQ(log.Count("animation reach - 60 of 60 bone(s) untouched"), 1u);
  EXPECT_EQ(log.Count("faulted"), 0u);
}

class ProbeScheduleTest : public ProbeTest {
 protected:
  // Takes a scene to kPlaying and then runs the given number of ticks; the tick that starts play
  // is not among them. ASSERT_EQ leaves just this helper, so after a failure the caller's own
  // checks still run.
  void RunScene(int frames) {
    mgr.Init();
    // Keeps the scene from being reported as finished while the frames are counted.
    sim.finished.Returns(0);
    mgr.Play("X", 0, 0, 0, 0, 0);
    sim.StreamCast();
    sim.SetLoaded();
    mgr.Tick();
    ASSERT_EQ(mgr.State(), CutsceneState::kPlaying);
    for (int f = 0; f < frames; ++f) mgr.Tick();
  }
  CutsceneManager mgr{Deps()};
};

TEST_F(ProbeScheduleTest, ProbesRunAtFrames60And240UnderTheirSettings) {
  RunScene(240);
  EXPECT_EQ(log.Count("instance state - CJ is assembled"), 1u);
  // Logged at frame 60 and again at frame 240, like the cast inventory; the instance state and
  // merged skin probes log once in the same 240 frames.
  EXPECT_EQ(log.Count("animation reach - how far"), 2u);
  EXPECT_EQ(log.Count("cast inventory (~1s in)"), 1u);
  EXPECT_EQ(log.Count("cast inventory (~4s in)"), 1u);
  EXPECT_EQ(log.Count("merged skin verdict"), 1u);
}

TEST_F(ProbeScheduleTest, TheCastProbeSettingLeavesOnlyTheFirstFour) {
  Settings()["cutscene_cast_probe"] = "0";
  // Set to show that it has no effect while the cast probe is off: the last check still finds -1.
  Settings()["cutscene_skip_actor"] = "csplay";
  RunScene(60);
  EXPECT_EQ(log.Count("instance state - CJ is assembled"), 1u);
  EXPECT_EQ(log.Count("RpSkin header dump"), 1u);
  EXPECT_EQ(log.Count("piece bones - the cutscene rig"), 1u);
  EXPECT_EQ(log.Count("cast inventory"), 0u);
  EXPECT_EQ(log.Count("merged skin"), 0u);
  EXPECT_EQ(CastDraw().skipActorModel, -1);  // the filters are not applied
}

TEST_F(ProbeScheduleTest, NoProbeLineWhenProbesAreOffOrTheSceneEndsBeforeFrame60) {
  Settings()["cutscene_probes"] = "0";
  RunScene(60);
  // Checked before the second scene starts, so a failure here points at the setting and not at the
  // frame count.
  EXPECT_EQ(log.Count("animation reach"), 0u);
  mgr.Stop(CutsceneStatus::kStopped);
  Settings().clear();
  // One tick short of frame 60, where the probes would first run with default settings.
  RunScene(59);
  mgr.Stop(CutsceneStatus::kStopped);
  EXPECT_EQ(log.Count("animation reach"), 0u);
  EXPECT_EQ(log.Count("instance state"), 0u);
}

}  // namespace
}  // namespace qv::test
