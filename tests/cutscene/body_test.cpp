// The player's body in the cutscene: registration from gta3.img, dressing
// through the outfit owner's descriptor, the shoulder remap, the cast parser's
// immediate, binding the csplay cast entry, the render-callback inventory,
// the draw wrapper and the actor filters.
#include <gtest/gtest.h>

#include <cmath>

#include "cutscene/cutscene_fixture.h"
#include "world/cutscene/cutscene_body.h"

namespace qv::test {
namespace {

using namespace cutscene_sim;

// Only the 0x20000 bytes from here are mapped by the fixture, so an offset added to kObj has to
// stay below that.
constexpr uint32_t kObj = 0x0B000000;  // scratch objects of these tests

// The members are built in declaration order and destroyed in reverse: the simulated memory exists
// before the manager is constructed and outlives it, and the log is there before both. Keep that
// order when adding members.
class BodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.Mem().Map(kObj, 0x20000);
    ASSERT_TRUE(mgr.PrepareModelSlots());
    // The body takes the last slot of the manager's reserved block, base + count - 1. With a base
    // of 19000 and a count of 10 that would be 19009. The block has to be prepared first, hence
    // the assertion above.
    slot = mgr.Block().base + mgr.Block().count - 1;
  }
  // gta3.img among the game's archives (index 1) with csplay.dff, and a
  // streaming request that gives the slot a clump.
  void InstallCsplay() {
    // Archive entries are 48 bytes apart, so + 48 is entry 1. The copy includes the terminating
    // zero. The upper-case name with a backslash, against the lower-case file below, makes the
    // lookup cope with both spellings.
    const std::string path = "MODELS\\GTA3.IMG";
    sim.Mem().Poke(kArchives + 48, path.c_str(), path.size() + 1);
    sim.os.files.files[kFolder + "/models/gta3.img"] = Img({"a.dff", "csplay.dff"});
    // The lambda reads streamIn when the request is made, not when it is installed, so a test may
    // flip the flag after InstallCsplay. With the flag off the request returns normally but the
    // clump pointer at + 0x1C stays unset.
    sim.request.Does([this](int32_t model, int32_t) {
      if (streamIn) sim.Mem().PokeValue<uint32_t>(ModelInfo(model) + 0x1C, 0x0A00C000);
    });
  }
  LogCapture log;
  CutsceneSim sim;
  CutsceneManager mgr{Deps()};
  int32_t slot = -1;
  bool streamIn = true;
};

TEST_F(BodyTest, TheBodyIsRegisteredFromGta3ImgIntoTheLastBlockSlot) {
  InstallCsplay();
  EXPECT_EQ(mgr.RegisterCutsceneBody(), slot);
  const uint32_t info = ModelInfo(slot);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(info + 4), CutsceneSim::Key("csplay"));
  EXPECT_EQ(sim.Mem().PeekValue<float>(info + 0x18), 2000.f);
  EXPECT_EQ(sim.Mem().PeekValue<uint16_t>(info + 8), 1);
  const uint32_t stream = 0x8E4CC0 + 20 * static_cast<uint32_t>(slot);
  EXPECT_EQ(sim.Mem().PeekValue<uint16_t>(stream), 0xFFFF);
  EXPECT_EQ(sim.Mem().PeekValue<uint8_t>(stream + 7), 1);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(stream + 8), 10u);
  EXPECT_EQ(sim.Mem().PeekValue<uint32_t>(stream + 12), 2u);
  // 0x1C is the second argument of the streaming request here; it has nothing to do with the clump
  // offset of the same value.
  EXPECT_EQ(sim.request.Calls().at(0), std::make_tuple(slot, 0x1C));
  // The reference is taken once per game run.
  EXPECT_EQ(mgr.RegisterCutsceneBody(), slot);
  EXPECT_EQ(sim.Mem().PeekValue<uint16_t>(info + 8), 1);
  mgr.ReleaseBodyModel();
  // One release brings the count to zero even though registration ran twice. Had the second call
  // taken another reference, 1 would be left here and the model would stay held.
  EXPECT_EQ(sim.Mem().PeekValue<uint16_t>(info + 8), 0);
}

TEST_F(BodyTest, EveryMissingPieceFallsBackToModelOne) {
  EXPECT_EQ(mgr.RegisterCutsceneBody(), -1);
  EXPECT_EQ(log.Count("csplay.dff is not in models\\gta3.img on this install"), 1u);
  InstallCsplay();
  streamIn = false;
  // The archive now has the file and the request succeeds, but no clump appears. That this call
  // gets as far as streaming also shows that the earlier failure was not remembered.
  EXPECT_EQ(mgr.RegisterCutsceneBody(), -1);
  EXPECT_EQ(log.Count("did NOT stream into slot"), 1u);
  streamIn = true;
  // Both streaming routines throw, standing in for game code that faults. Registration has to turn
  // that into -1 and not let the exception reach its caller.
  sim.request.Does([](int32_t, int32_t) { throw 1; });
  sim.loadAll.Does([](int32_t) { throw 1; });
  EXPECT_EQ(mgr.RegisterCutsceneBody(), -1);
}

TEST_F(BodyTest, DressingNeedsTheOutfitOwnersDescriptorAndRunsOncePerGameRun) {
  InstallCsplay();
  FakeGameRoutine<std::remove_const_t<decltype(R::kConstructPedModel)>> construct(R::kConstructPedModel);
  FakeGameRoutine<std::remove_const_t<decltype(R::kGetStatValue)>> stat(R::kGetStatValue);
  // Stat 21 answers 200 and every other one 500, so the two floats checked at clothes + 0x70 and +
  // 0x74 tell which stat went to which field.
  stat.Does([](int32_t s) { return s == 21 ? 200.f : 500.f; });
  // Building the ped model replaces the clump of the slot, 0x0A00C000 becoming 0x0A00D000, so that
  // the code under test can see that a new body was assembled.
  construct.Does([&](int32_t model, uint32_t, uint32_t, int32_t) {
    sim.Mem().PokeValue<uint32_t>(ModelInfo(model) + 0x1C, 0x0A00D000);
  });
  sim.Mem().PokeValue<uint32_t>(ModelInfo(slot) + 0x1C, 0x0A00C000);
  // No descriptor yet: the null branch, nothing built.
  EXPECT_FALSE(mgr.DressCutsceneBody(slot));
  // A missing descriptor is a temporary refusal: nothing is latched, and the same call succeeds
  // below once Clothes() is set.
  EXPECT_EQ(construct.CallCount(), 0u);
  const uint32_t clothes = kObj + 0x1000;
  Clothes() = clothes;
  EXPECT_TRUE(mgr.DressCutsceneBody(slot));
  ASSERT_EQ(construct.CallCount(), 1u);
  EXPECT_EQ(construct.Calls()[0], std::make_tuple(slot, clothes, 0u, 1));
  EXPECT_EQ(sim.Mem().PeekValue<float>(clothes + 0x70), 200.f);
  EXPECT_EQ(sim.Mem().PeekValue<float>(clothes + 0x74), 500.f);
  EXPECT_EQ(log.Count("body morph stats - fatness 200.000, muscle 500.000"), 1u);
  // A second scene reuses it whatever the key says, and a switch-off is
  // reported as one that cannot put the stock body back.
  EXPECT_EQ(log.Count("a body WAS assembled earlier in this session"), 0u);
  Settings()["cutscene_dress"] = "0";
  // The result stays true with the key at 0, because the slot already holds the dressed body. The
  // builder is not called again; only the log reports the switch-off.
  EXPECT_TRUE(mgr.DressCutsceneBody(slot));
  EXPECT_EQ(construct.CallCount(), 1u);
  EXPECT_EQ(log.Count("body assembly is OFF (cutscene_dress=0)"), 1u);
  EXPECT_EQ(log.Count("a body WAS assembled earlier in this session"), 1u);
}

TEST_F(BodyTest, TurningDressingOffBeforeAnyBodyWasBuiltLatchesForTheGameRun) {
  FakeGameRoutine<std::remove_const_t<decltype(R::kConstructPedModel)>> construct(R::kConstructPedModel);
  Clothes() = kObj + 0x1000;
  sim.Mem().PokeValue<uint32_t>(ModelInfo(slot) + 0x1C, 0x0A00C000);
  Settings()["cutscene_dress"] = "0";
  EXPECT_FALSE(mgr.DressCutsceneBody(slot));
  Settings()["cutscene_dress"] = "1";
  // The key is back at 1 and a descriptor is present, yet the answer is still no: the first
  // refusal decided for the whole run. The off message is logged on each of the two calls, hence
  // the count of 2 below.
  EXPECT_FALSE(mgr.DressCutsceneBody(slot));
  EXPECT_EQ(construct.CallCount(), 0u);
  EXPECT_EQ(log.Count("body assembly is OFF (cutscene_dress=0)"), 2u);
}

TEST(ShoulderRemap, InfluencesOnTheHelpersMoveToTheirArmParents) {
  const int32_t ids[] = {0, 22, 301, 32, 302, 301};  // the last node of an id counts
  const ShoulderNodes n = FindShoulderNodes(ids, 6);
  EXPECT_EQ(n.n22, 1);
  EXPECT_EQ(n.n301, 5);
  EXPECT_EQ(n.n32, 3);
  EXPECT_EQ(n.n302, 4);
  uint8_t bytes[] = {5, 4, 2, 0, 5, 1, 4, 4};
  // Node 5 (301) becomes 1 (22) and node 4 (302) becomes 3 (32), which changes five of the eight
  // bytes. The 2 stays, although node 2 also carries id 301, because only the last node of an id
  // is treated as the helper.
  EXPECT_EQ(RemapShoulderBones(bytes, sizeof(bytes), n), 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{1, 3, 2, 0, 1, 1, 3, 3}));
  // A missing parent leaves its helper alone.
  const int32_t noParent[] = {301, 302, 32};
  const ShoulderNodes m = FindShoulderNodes(noParent, 3);
  uint8_t b2[] = {0, 1, 0, 1};
  // There is no node 22, so index 0 (301) is kept, while both bytes holding 1 (302) move to node 2
  // (32).
  EXPECT_EQ(RemapShoulderBones(b2, 4, m), 2);
  EXPECT_EQ(std::vector<uint8_t>(b2, b2 + 4), (std::vector<uint8_t>{0, 2, 0, 2}));
}

TEST_F(BodyTest, TheShoulderRepairChecksItsCountsBeforeTouchingTheSkin) {
  SimMemory& m = sim.Mem();
  // These objects form the chain the repair follows: model info to clump, clump to first atomic,
  // atomic to geometry, geometry to skin, with the hierarchy supplying the node ids. The three
  // fakes below answer the steps that are game calls; the others are plain pointers in memory.
  const uint32_t clump = kObj, atomic = kObj + 0x100, geom = kObj + 0x200, hier = kObj + 0x300, skin = kObj + 0x400,
                 nodes = kObj + 0x500, indices = kObj + 0x1000;
  m.PokeValue<uint32_t>(ModelInfo(slot) + 0x1C, clump);
  m.PokeValue<uint32_t>(atomic + 0x18, geom);
  m.PokeValue<int32_t>(geom + 0x14, 3);
  m.PokeValue<int32_t>(hier + 4, 4);
  m.PokeValue<uint32_t>(hier + 0x10, nodes);
  const int32_t ids[] = {0, 22, 301, 302};
  for (int i = 0; i < 4; ++i) m.PokeValue<int32_t>(nodes + 16 * i, ids[i]);
  m.PokeValue<uint32_t>(skin + 0x14, indices);
  // Three vertices with four bone indices each make 12 bytes. Node 2 is id 301 and moves to node 1
  // (id 22), which happens three times. Node 3 is id 302, whose parent 32 is absent, so the 3
  // survives.
  m.Poke(indices, {2, 2, 3, 0, 2, 0, 0, 0, 1, 1, 1, 1});
  FakeGameRoutine<std::remove_const_t<decltype(R::kClumpFirstAtomic)>> first(R::kClumpFirstAtomic);
  FakeGameRoutine<std::remove_const_t<decltype(R::kSkinHierarchy)>> hierarchy(R::kSkinHierarchy);
  FakeGameRoutine<std::remove_const_t<decltype(R::kGeometrySkin)>> skinOf(R::kGeometrySkin);
  first.Returns(atomic);
  hierarchy.Returns(hier);
  skinOf.Returns(skin);
  EXPECT_TRUE(RepairShoulderHelpers(slot));
  EXPECT_EQ(m.Peek(indices, 12), (std::vector<uint8_t>{1, 1, 3, 0, 1, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(log.Count("3 vertex influence(s) moved"), 1u);
  EXPECT_FALSE(RepairShoulderHelpers(slot));  // nothing left to move
  for (int32_t bad : {0, 8193}) {
    m.PokeValue<int32_t>(geom + 0x14, bad);
    EXPECT_FALSE(RepairShoulderHelpers(slot)) << bad;
  }
  m.PokeValue<int32_t>(geom + 0x14, 3);
  m.PokeValue<int32_t>(hier + 4, 129);
  EXPECT_FALSE(RepairShoulderHelpers(slot));
  EXPECT_FALSE(RepairShoulderHelpers(-1));
}

TEST_F(BodyTest, TheCastParserImmediateIsPutBackOnlyOverItsOwnOpcode) {
  SimMemory& m = sim.Mem();
  // 0xBD is the x86 opcode that loads a 32-bit immediate into EBP; the four bytes after it are
  // that value, low byte first, so this reads as 5.
  m.Poke(0x5B10AA, {0xBD, 0x05, 0x00, 0x00, 0x00});
  RestoreCastParserImmediate();
  EXPECT_EQ(m.Peek(0x5B10AA, 5), (std::vector<uint8_t>{0xBD, 1, 0, 0, 0}));
  EXPECT_EQ(log.Count("the cast parser's csplay immediate was not 1 - put back"), 1u);
  RestoreCastParserImmediate();
  EXPECT_EQ(log.Count("the cast parser's csplay immediate was not 1 - put back"), 1u);
  // 0xE9 is a relative jump, so the same four bytes are now its displacement. Writing 1 over them
  // would send the jump elsewhere, which is why the opcode is checked before the immediate is
  // touched.
  m.Poke(0x5B10AA, {0xE9, 0x05, 0x00, 0x00, 0x00});
  RestoreCastParserImmediate();
  EXPECT_EQ(m.Peek(0x5B10AA, 5), (std::vector<uint8_t>{0xE9, 5, 0, 0, 0}));
}

TEST_F(BodyTest, TheCsplayEntryIsBoundToTheBodyOnceAndIntrudersCancelIt) {
  InstallCsplay();
  mgr.Init();
  sim.cast = {{1, "CSPLAY"}, {18700, "sweet"}};
  // The slot is marked resident before the bind; the next test leaves this out and the bind is
  // refused. The cast name is in capitals, so the match has to ignore case.
  sim.world.SetStreamingState(slot, 1);
  mgr.Play("X", 0, 0, 0, 0, 0);
  ASSERT_EQ(mgr.BodySlot(), slot);
  EXPECT_TRUE(mgr.BindCsplayCastSlot());
  EXPECT_EQ(CastEntryModel(0), slot);
  EXPECT_TRUE(mgr.BindCsplayCastSlot());  // already bound: not moved again, logged once
  EXPECT_EQ(log.Count("cast slot #0 is 'csplay' on slot"), 1u);
  // A second actor now sits on the body's own slot. Two cast entries cannot share it, so the bind
  // fails and the manager gives the body up, leaving BodySlot at -1.
  sim.SetCast({{slot, "csplay"}, {slot, "smoke"}});
  EXPECT_FALSE(mgr.BindCsplayCastSlot());
  EXPECT_EQ(mgr.BodySlot(), -1);
  EXPECT_EQ(log.Count("cast slot #1 already owns slot"), 1u);
}

TEST_F(BodyTest, ABodyThatIsNotResidentLeavesTheCastOnModelOne) {
  InstallCsplay();
  mgr.Init();
  sim.cast = {{1, "csplay"}};
  mgr.Play("X", 0, 0, 0, 0, 0);
  // Playing the scene still hands out the slot. Residency is only judged when the cast entry is
  // bound, and the refusal there drops the body.
  ASSERT_EQ(mgr.BodySlot(), slot);
  EXPECT_FALSE(mgr.BindCsplayCastSlot());
  EXPECT_EQ(CastEntryModel(0), 1);
  EXPECT_EQ(mgr.BodySlot(), -1);
}

TEST(CallbackInventory, CountsDistinctCallbacksAndModelsWithinItsCaps) {
  std::vector<CallbackTally> t;
  // Six models share one callback: the count reaches 6 but only the first four ids are kept, and
  // the line below marks the cut with "303+". The repeated model 1 counts twice and is listed
  // once.
  for (int i = 0; i < 6; ++i) TallyCallback(t, 0x7335B0, 300 + i);
  TallyCallback(t, 0x7491C0, 1);
  TallyCallback(t, 0x7491C0, 1);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].count, 6);
  EXPECT_EQ(t[0].models, (std::vector<int32_t>{300, 301, 302, 303}));
  EXPECT_EQ(t[1].models, (std::vector<int32_t>{1}));
  // Preset to the opposite of the expected answer, so the check below proves that the function
  // writes false and does not merely leave the flag alone.
  bool unknown = true;
  EXPECT_EQ(CallbackInventoryLine(8, t, &unknown),
            "CutsceneManager: cast atomic render callbacks - 8 atomic(s): 6 x 0x007335B0 (in-world ped) on model 300 "
            "301 302 303+ 2 x 0x007491C0 (AtomicDefaultRenderCallBack) on model 1");
  EXPECT_FALSE(unknown);
  for (uint32_t cb = 1; cb <= 10; ++cb) TallyCallback(t, cb, 5);
  EXPECT_EQ(t.size(), kMaxTallies);
  CallbackInventoryLine(8, t, &unknown);
  EXPECT_TRUE(unknown);
  // Long model ids push the line to its caps: items stop past 703, models at 744, "+" at 760.
  std::vector<CallbackTally> big;
  // Eight items of roughly 115 characters each would run past 900, so the line can only stay under
  // 768 if the caps cut it. The tallies are filled directly to get ids of eleven characters.
  for (uint32_t cb = 0; cb < 8; ++cb) big.push_back({0x10000000 + cb, 100000, {-2000000000, -2000000001, -2000000002, -2000000003}});
  const std::string line = CallbackInventoryLine(99999, big, &unknown);
  EXPECT_LT(line.size(), 768u);
  EXPECT_GT(line.size(), 703u);
}

// Host stand-in: render callbacks and the device's two entries are fakes bound by address.
TEST_F(BodyTest, TheWrapperDrawsSkinnedCastWithoutFogAndHonoursTheFilters) {
  SimMemory& m = sim.Mem();
  const uint32_t device = kObj + 0x2000, table = kObj + 0x3000, getRs = 0x00C10000, setRs = 0x00C10010;
  m.PokeValue<uint32_t>(kDevice, device);
  m.PokeValue<uint32_t>(device, table);
  // The device's first word points to its method table, with 4-byte entries. In Direct3D 9 entry
  // 58 is GetRenderState and entry 57 SetRenderState; the wrapper reaches the fakes through these
  // two addresses.
  m.PokeValue<uint32_t>(table + 58 * 4, getRs);
  m.PokeValue<uint32_t>(table + 57 * 4, setRs);
  using Get = platform::GameRoutine<platform::CallConv::kStdcall, int32_t(uint32_t, uint32_t, uint32_t*)>;
  using Set = platform::GameRoutine<platform::CallConv::kStdcall, int32_t(uint32_t, uint32_t, uint32_t)>;
  FakeGameRoutine<Get> get(Get{getRs, "get"});
  FakeGameRoutine<Set> set(Set{setRs, "set"});
  // One variable backs both device fakes: the getter reports it and the setter changes it. The
  // saved callback samples it while drawing, which reveals the order of switching off, drawing and
  // restoring.
  uint32_t fog = 1;
  get.Does([&](uint32_t, uint32_t, uint32_t* v) {
    *v = fog;
    return 0;
  });
  std::vector<uint32_t> fogAtDraw;
  set.Does([&](uint32_t, uint32_t, uint32_t v) {
    fog = v;
    return 0;
  });
  const uint32_t pedCb = 0x7335B0;
  FakeGameRoutine<R::RenderCallback> saved(R::RenderCallback{pedCb, "saved"});
  FakeGameRoutine<R::RenderCallback> dflt(R::RenderCallback{0x7491C0, "default"});
  saved.Does([&](uint32_t a) {
    fogAtDraw.push_back(fog);
    return a;
  });
  dflt.Does([](uint32_t a) { return a; });
  CastDrawTable& t = CastDraw();
  // Each entry holds the atomic, its saved callback, the model id and a flag for a skinned atomic.
  // The second differs in that flag, the third has no callback to return to.
  t.entries[0] = {0x100, pedCb, 300, 1};
  t.entries[1] = {0x200, pedCb, 301, 0};
  t.entries[2] = {0x300, 0, 302, 1};
  t.count = 3;
  EXPECT_EQ(CastDrawWrapper(0x100), 0x100u);
  EXPECT_EQ(CastDrawWrapper(0x200), 0x200u);
  EXPECT_EQ(fogAtDraw, (std::vector<uint32_t>{0, 1}));  // fog off only while the skinned one drew
  EXPECT_EQ(fog, 1u);
  // Both calls belong to the skinned atomic, one to turn fog off and one to put it back; the
  // unskinned draw made none.
  EXPECT_EQ(set.CallCount(), 2u);
  CastDrawWrapper(0x300);  // no saved callback
  CastDrawWrapper(0x999);  // not in the table
  EXPECT_EQ(dflt.CallCount(), 2u);
  fog = 0;  // fog already off: no state change
  CastDrawWrapper(0x100);
  EXPECT_EQ(set.CallCount(), 2u);
  get.Does([](uint32_t, uint32_t, uint32_t*) -> int32_t { throw 1; });  // a faulting device call is skipped
  CastDrawWrapper(0x100);
  // Four draws so far: 0x100, 0x200, then 0x100 with fog already off and 0x100 with the failing
  // getter. A failed fog query costs the fog change, not the draw.
  EXPECT_EQ(saved.CallCount(), 4u);
  t.skipActorModel = 300;
  CastDrawWrapper(0x100);
  EXPECT_EQ(saved.CallCount(), 4u);
  t.skipActorModel = -1;
  t.onlyActorModel = 300;
  // Atomic 0x200 belongs to model 301 and is left out while only 300 may draw; 0x100 is model 300
  // and passes. A filter at -1 is inactive.
  CastDrawWrapper(0x200);
  EXPECT_EQ(saved.CallCount(), 4u);
  CastDrawWrapper(0x100);
  EXPECT_EQ(saved.CallCount(), 5u);
}

TEST_F(BodyTest, TheVanillaCallbackReplacesTheInWorldPedOneOnTheCast) {
  SimMemory& m = sim.Mem();
  const uint32_t clump = kObj, a1 = kObj + 0x100, a2 = kObj + 0x200;
  const uint32_t info = sim.NewModelInfo(18700);
  m.PokeValue<uint32_t>(info + 0x1C, clump);
  m.PokeValue<uint8_t>(clump, 2);
  // The clump's atomics form a ring: the head at clump + 8 leads to the link at a1 + 0x40, then a2
  // + 0x40, then back to the head. That return to the head ends the walk, so a new atomic must be
  // linked in before it.
  m.PokeValue<uint32_t>(clump + 8, a1 + 0x40);
  m.PokeValue<uint32_t>(a1 + 0x40, a2 + 0x40);
  m.PokeValue<uint32_t>(a2 + 0x40, clump + 8);
  m.PokeValue<uint32_t>(a1 + 0x48, 0x7335B0);
  m.PokeValue<uint32_t>(a2 + 0x48, 0x123456);
  sim.SetCast({{18700, "sweet"}});
  EXPECT_EQ(RestoreVanillaRenderCallbacks(), 1);
  EXPECT_EQ(m.PeekValue<uint32_t>(a1 + 0x48), 0x7491C0u);
  EXPECT_EQ(m.PeekValue<uint32_t>(a2 + 0x48), 0x123456u);
  // The line still shows 0x007335B0 although that callback has been replaced by now, so the
  // inventory is taken before the swap. The unknown callback is left in place and raises the line
  // to a warning.
  EXPECT_EQ(log.Count("[WRN]CutsceneManager: cast atomic render callbacks - 2 atomic(s): 1 x 0x007335B0 (in-world ped) "
                      "on model 18700 1 x 0x00123456 (UNKNOWN - nothing here installs this) on model 18700"),
            1u);
}

TEST_F(BodyTest, ActorFiltersNameCastEntriesWithoutRegardToCase) {
  sim.SetCast({{1, "csplay"}, {18700, "Sweet"}});
  Settings()["cutscene_skip_actor"] = "SWEET";
  Settings()["cutscene_only_actor"] = "nobody";
  mgr.ApplyActorFilters(2);
  EXPECT_EQ(CastDraw().skipActorModel, 18700);
  // An unmatched name leaves the filter at -1. Otherwise an "only" filter matching nobody would
  // hide the whole cast.
  EXPECT_EQ(CastDraw().onlyActorModel, -1);
  EXPECT_EQ(log.Count("cutscene_only_actor='nobody' names nobody in this cast"), 1u);
  Settings().clear();
  mgr.ApplyActorFilters(2);
  // With the key gone the filter returns to -1, so an actor hidden in one scene is not still
  // hidden by its model id in the next.
  EXPECT_EQ(CastDraw().skipActorModel, -1);
}

}  // namespace
}  // namespace qv::test
