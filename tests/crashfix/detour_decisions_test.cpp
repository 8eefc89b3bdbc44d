// What each detour decides, over the simulated game with the trampoline call
// handed in, and the spare vertex buffer's references on a fake device.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "crashfix/crashfix_fixture.h"
#include "fixes/crash/detour_fixes.h"

namespace qv::test {
namespace {

namespace c = fixes::crash;

// Adds the game's data pages to the code pages the base fixture lays, plus a 64 KB scratch area
// from 0x02000000 up to 0x02010000 where the tests build their objects. Addresses such as
// 0x0F000000 stay unmapped and serve as unreadable pointers.
class DetourDecisions : public CrashFixFixture {
 protected:
  DetourDecisions() {
    sim.Map(0xB6F000, 0x2000);
    sim.Map(0xBA6000, 0x1000);
    sim.Map(c::kRwD3d9Device & ~0xFFFu, 0x1000);
    sim.Map(0x02000000, 0x10000);
  }
};

// The game is skipped when the menu is closed, the mode is 0, the index is below 3 and that
// camera's target is null. The last four cases each break one of these conditions or supply an
// index out of range, and must reach the game even though the target is null.
TEST_F(DetourDecisions, RadarSkipsOnlyAListedCameraWithoutATarget) {
  struct Case {
    const char* name;
    uint8_t menu;
    uint32_t mode;
    uint8_t index;
    uint32_t target;
    bool callsGame;
  };
  const Case cases[] = {
      {"camera 0 without target", 0, 0, 0, 0, false},
      {"camera 2 without target", 0, 0, 2, 0, false},
      {"camera 1 with target", 0, 0, 1, 0x02000000, true},
      {"index 3", 0, 0, 3, 0, true},
      {"index 200", 0, 0, 200, 0, true},
      {"menu open", 1, 0, 0, 0, true},
      {"mode 3", 0, 3, 0, 0, true},
  };
  int skips = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sim.PokeValue<uint8_t>(c::kMenuActive, k.menu);
    sim.PokeValue<uint8_t>(c::kActiveCamIndex, k.index);
    // The other cameras get a target first, so a skip shows that the active camera's slot was the
    // one read. For index 2 that slot is 0xB6F3B8 + 2 * 568 = 0xB6F828.
    for (uint32_t i = 0; i < 3; ++i) sim.PokeValue<uint32_t>(c::kCamTargets + i * c::kCamStride, 0x02000000);
    // Indexes of 3 and up have no slot. For 200 the address would be 0xB8AF78, outside the mapped
    // pages.
    if (k.index < 3) sim.PokeValue<uint32_t>(c::kCamTargets + k.index * c::kCamStride, k.target);
    EXPECT_EQ(c::RadarCallsGame([&] { return k.mode; }), k.callsGame);
    skips += k.callsGame ? 0 : 1;
  }
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: radar_camtarget_crash - camera target is NULL, skipped CalculateCachedSinCos (#2) - "
                      "this would have crashed at 0x0058370A"));
  // One line per skip and none for a call that is passed on.
  EXPECT_EQ(static_cast<int>(log.lines.size()), skips);
}

// Builds the chain the decision follows: the record's first word is the entity, the getter turns
// the entity into a model, the model's word at 0x2C is the collision data, and that holds the two
// counts and the two array pointers. The tests break one link at a time.
class ColShadow : public DetourDecisions {
 protected:
  static constexpr uint32_t kRecord = 0x02000000, kEntity = 0x02000100, kModel = 0x02000200, kData = 0x02000300,
                            kVerts = 0x02001000, kTris = 0x02002000;
  ColShadow() {
    sim.PokeValue<uint32_t>(kRecord, kEntity);
    sim.PokeValue<uint16_t>(kEntity + 0x22, 1337);
    sim.PokeValue<uint32_t>(kModel + 0x2C, kData);
    Shadow(4, 3, kVerts, kTris);
  }
  void Shadow(int32_t tris, int32_t verts, uint32_t vp, uint32_t tp) {
    sim.PokeValue<int32_t>(kData + 0x20, tris);
    sim.PokeValue<int32_t>(kData + 0x24, verts);
    sim.PokeValue<uint32_t>(kData + 0x28, vp);
    sim.PokeValue<uint32_t>(kData + 0x2C, tp);
  }
  // The lambda takes the place of the game's collision model getter and also checks that it is
  // handed the entity read from the record.
  bool Calls(uint32_t record = kRecord, uint32_t model = kModel) {
    return c::ColShadowCallsGame(record, 0x710310, [&](uint32_t e) {
      EXPECT_EQ(e, kEntity);
      return model;
    });
  }
};

TEST_F(ColShadow, AReadableShadowMeshGoesToTheGame) { EXPECT_TRUE(Calls()); }

TEST_F(ColShadow, NoTrianglesGoesToTheGameWithoutProbing) {
  Shadow(0, 3, 0x0F000000, 0x0F100000);  // unmapped pointers: a probe would refuse them
  EXPECT_TRUE(Calls());
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ColShadow, NullPiecesSkipOrPassAsTheGameHandlesThem) {
  // A null record, a null model and, further down, a null entity are all skipped.
  EXPECT_FALSE(Calls(0));
  EXPECT_FALSE(Calls(kRecord, 0));
  sim.PokeValue<uint32_t>(kModel + 0x2C, 0);
  EXPECT_TRUE(Calls());  // no collision data: the game copes
  sim.PokeValue<uint32_t>(kRecord, 0);
  EXPECT_FALSE(Calls());
  // A second record is used because the first one's entity was just cleared. The entity is valid
  // here, so the skip comes from the getter throwing, which plays the part of a fault inside it.
  sim.PokeValue<uint32_t>(kRecord + 4, kEntity);
  EXPECT_FALSE(c::ColShadowCallsGame(kRecord + 4, 0x710310, [](uint32_t) -> uint32_t { throw std::runtime_error("x"); }));
  // These skips are silent, unlike those for a bad count or an unreadable mesh.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ColShadow, CountsBeyondTheLimitOrUnreadableMeshesAreSkipped) {
  // One past the limit of 0x100000, with both arrays mapped, so the count itself is what gets the
  // mesh refused.
  Shadow(0x100001, 3, kVerts, kTris);
  EXPECT_FALSE(Calls());
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: colshadow_stale_crash - entity 0x02000100 (model 1337) colData 0x02000300 claims "
                      "1048577 shadow tris / 3 verts but m_pShadowVertices=0x02001000 m_pShadowTriangles=0x02002000; "
                      "skipped 0x00710310 (#1) - this would have crashed at 0x0040F64C"));
  Shadow(0x100000, 0x100000, kVerts, kTris);  // at the limit, but the mesh runs off the mapping
  EXPECT_FALSE(Calls());
  Shadow(4, 3, 0x0F000000, kTris);
  EXPECT_FALSE(Calls());
  // The mesh is made good again on the next line, so the unreadable vertex count is the one reason
  // left to skip.
  sim.InjectFault(kData + 0x24, 4);
  Shadow(4, 3, kVerts, kTris);
  EXPECT_FALSE(Calls());
}

// Each array is probed over its whole size (count times element size): one
// readable for as many bytes as it has elements, not for all of them, is skipped.
TEST_F(ColShadow, AnArrayReadableForItsFirstBytesOnlyIsSkipped) {
  constexpr uint32_t kEnd = 0x02010000;  // the mapping ends here
  struct Case {
    const char* name;
    int32_t tris, verts;
    uint32_t vp, tp;
  };
  // A vertex takes 6 bytes and a triangle 8, so 3 vertices need 18 bytes and 4 triangles need 32.
  // Starting 17 or 31 bytes before the end leaves the array one byte short.
  const Case cases[] = {
      {"verts: 3 of 18 bytes and more, not all", 4, 3, kEnd - 17, kTris},
      {"tris: 4 of 32 bytes and more, not all", 4, 3, kVerts, kEnd - 31},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Shadow(k.tris, k.verts, k.vp, k.tp);
    EXPECT_FALSE(Calls());
  }
  // The same arrays ending exactly at the mapping's end are readable.
  Shadow(4, 3, kEnd - 18, kEnd - 32 - 18);
  // The vertices fill the last 18 bytes of the mapping and the triangles the 32 bytes before them,
  // so an off-by-one in the probed size would refuse this mesh.
  EXPECT_TRUE(Calls());
}

// No triangles or no vertices (zero or negative): the game draws nothing and
// reads neither array, so it gets the call without a probe.
TEST_F(ColShadow, ExactlyOneCountAtZeroOrBelowGoesToTheGame) {
  // The counts are signed. Taken as unsigned, -1 would lie far beyond the limit and the call would
  // be skipped instead of passed on.
  const std::pair<int32_t, int32_t> counts[] = {{0, 3}, {4, 0}, {-1, 3}, {4, -5}};
  for (auto [tris, verts] : counts) {
    Shadow(tris, verts, 0x0F000000, 0x0F100000);  // unmapped: a probe would refuse them
    EXPECT_TRUE(Calls()) << tris << " " << verts;
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(DetourDecisions, EnvmapUseSkipsAMissingRasterOnly) {
  constexpr uint32_t kObject = 0x02000000, kFirst = 0x02000100;
  EXPECT_FALSE(c::EnvMapUseCallsGame(0));
  EXPECT_TRUE(c::EnvMapUseCallsGame(kObject));  // first word null: the game handles it
  sim.PokeValue<uint32_t>(kObject, kFirst);
  EXPECT_FALSE(c::EnvMapUseCallsGame(kObject));
  sim.PokeValue<uint32_t>(kFirst + 0x60, 0x02000500);
  EXPECT_TRUE(c::EnvMapUseCallsGame(kObject));
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: envmap_null_raster - odrazovou texturu se nepodarilo vyrobit, preskakuji jeji "
                      "pouziti (#1) - tohle by spadlo na 0x00705D48"));
  // The null object at the top was skipped without a line; the missing raster is what gets logged.
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(DetourDecisions, EnvmapRebuildRunsOnAUsableDeviceAndSwallowsAFault) {
  int runs = 0;
  auto rebuild = [&] { return ++runs, 5u; };
  EXPECT_EQ(c::EnvMapRebuild(rebuild), 5u);  // no device counts as usable
  // With no current device there is nothing to ask, so the device is not queried before the
  // rebuild runs.
  EXPECT_TRUE(device.calls.empty());
  g_currentDevice = 0x03000000;
  EXPECT_EQ(c::EnvMapRebuild(rebuild), 5u);
  device.tcl = render::kD3dErrDeviceLost;
  EXPECT_EQ(c::EnvMapRebuild(rebuild), 0u);
  // The lost device kept the rebuild from running at all: the count still stands at the two
  // earlier runs.
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: envmap_null_raster - grafické zařízení není použitelné, přeskakuji obnovu "
                      "odrazových textur (#1) - jinak by se uložily prázdné odkazy a příští průchod by spadl na "
                      "0x00706890"));
  device.tcl = render::kD3dOk;
  // Five faults on a healthy device all answer 0, but the log stops after three lines, so a fault
  // repeating on each frame cannot flood it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c::EnvMapRebuild([]() -> uint32_t { throw std::runtime_error("fault"); }), 0u);
  }
  EXPECT_EQ(log.Count("obnova odrazových textur spadla i při zdravém zařízení; zachyceno, odrazy tenhle snímek "
                      "nebudou"),
            3);
}

TEST_F(DetourDecisions, AnimAssocVehicleAndTexFindSkipWhatWouldCrash) {
  EXPECT_TRUE(c::AnimAssocCallsGame(0x02000000));
  EXPECT_FALSE(c::AnimAssocCallsGame(0));
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: animassoc_noclump_crash - postava nema telo, ruseni jejich animacnich vazeb "
                      "preskakuji (#1) - tohle by spadlo na 0x004D6C0A"));

  constexpr uint32_t kVehicle = 0x02000400;
  EXPECT_FALSE(c::VehicleFadeCallsGame(0));
  // The vehicle exists but its word at 0x18 is null. The logged number is #1, so the null vehicle
  // before it was not counted.
  EXPECT_FALSE(c::VehicleFadeCallsGame(kVehicle));
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: vehicle_noclump_alpha - skipped fade for vehicle 02000400 with NULL RwObject (#1)"));
  sim.PokeValue<uint32_t>(kVehicle + 0x18, 0x02000800);
  EXPECT_TRUE(c::VehicleFadeCallsGame(kVehicle));

  sim.Poke(0x02000900, "", 1);
  // 42 characters long: the log line is expected to carry the first 32 and end in "that_ru".
  const std::string longName = "a_very_long_texture_name_that_runs_past_32";
  sim.Poke(0x02000A00, longName.c_str(), longName.size() + 1);
  // A dictionary that is present goes to the game even with a null name; the decision rests on the
  // dictionary alone.
  EXPECT_TRUE(c::TexFindCallsGame(0x02000000, 0));
  EXPECT_FALSE(c::TexFindCallsGame(0, 0x02000900));
  EXPECT_FALSE(c::TexFindCallsGame(0, 0));
  EXPECT_FALSE(c::TexFindCallsGame(0, 0x02000A00));
  const std::string text = "GtaPatches: texfind_nulldict_crash - hra hleda texturu '%s' v prazdnem slovniku, odpovidam "
                           "\"nenalezeno\" (#%u) - tohle by spadlo na 0x007F39FB";
  // Fills the template with a name and a running number. The three skips above share one counter,
  // so their order fixes the numbers 1 to 3.
  auto line = [&](const std::string& name, int n) {
    std::string t = text;
    t.replace(t.find("%s"), 2, name);
    t.replace(t.find("%u"), 2, std::to_string(n));
    return t;
  };
  EXPECT_TRUE(log.Has(core::kLogWrn, line("(bez jmena)", 1)));
  EXPECT_TRUE(log.Has(core::kLogWrn, line("(bez jmena)", 2)));
  EXPECT_TRUE(log.Has(core::kLogWrn, line("a_very_long_texture_name_that_ru", 3)));
}

// Drives the vertex buffer replacement over a hand-built list of free nodes. A call prunes that
// list and checks the device, then either calls the game or answers with the spare buffer or null
// in `kOut`.
class DynVb : public DetourDecisions {
 protected:
  static constexpr uint32_t kDevice = 0x03000000, kOut = 0x02008000;
  DynVb() { sim.Map(c::kDynVbList & ~0xFFFu, 0x1000); }
  // A node: size, two buffer words, a spare word, next.
  void Node(uint32_t at, uint32_t size, uint32_t b1, uint32_t b2, uint32_t next) {
    sim.Object(at, 20).U32(0, size).U32(4, b1).U32(8, b2).U32(16, next);
  }
  int32_t Create(uint32_t size, int* gameCalls = nullptr) {
    // The lambda is the game's routine: it answers 1 and counts its runs when given a counter. The
    // final `true` says a trampoline exists.
    return c::CreateDynamicVertexBuffer(size, kOut, [=] { return gameCalls ? ++*gameCalls, 1 : 1; }, true);
  }
  uint32_t Out() { return sim.PeekValue<uint32_t>(kOut); }
};

TEST_F(DynVb, PruningUnlinksOnlyNodesWithoutBuffers) {
  Node(0x02000000, 100, 0, 0, 0x02000100);   // pruned (the head)
  Node(0x02000100, 200, 0x7, 0, 0x02000200);  // kept
  Node(0x02000200, 300, 0, 0, 0x02000300);    // pruned
  Node(0x02000300, 400, 0, 0x9, 0);           // kept
  sim.PokeValue<uint32_t>(c::kDynVbList, 0x02000000);
  int game = 0;
  EXPECT_EQ(Create(64, &game), 1);
  EXPECT_EQ(game, 1);
  // The pruned node was the head, so the list's own head word had to change; for the third node it
  // is the next pointer of the kept node before it.
  EXPECT_EQ(sim.PeekValue<uint32_t>(c::kDynVbList), 0x02000100u);
  EXPECT_EQ(sim.PeekValue<uint32_t>(0x02000100 + 16), 0x02000300u);
  EXPECT_EQ(sim.PeekValue<uint32_t>(0x02000300 + 16), 0u);
  EXPECT_EQ(log.Count("vyrazuji volny vertex-buffer uzel bez bufferu"), 2);
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: rwdynvb_nullbuffer_crash - vyrazuji volny vertex-buffer uzel bez bufferu "
                      "(velikost 300, #2) - RW by na nem spadl na 0x007F5A3A"));
}

TEST_F(DynVb, PruningStopsAtTheWalkLimitOrAFault) {
  // A kept node pointing at itself: the walk ends after 8192 steps.
  Node(0x02000000, 1, 0x7, 0x7, 0x02000000);
  sim.PokeValue<uint32_t>(c::kDynVbList, 0x02000000);
  EXPECT_EQ(Create(64), 1);
  // A chain into an unmapped node: the walk ends there, the call goes on.
  Node(0x02000000, 1, 0, 0, 0x0F000000);
  EXPECT_EQ(Create(64), 1);
  // The first node was unlinked before the walk reached the unmapped one, so the head now holds
  // the unmapped address. The fault ends the pruning but does not undo it.
  EXPECT_EQ(sim.PeekValue<uint32_t>(c::kDynVbList), 0x0F000000u);
  EXPECT_EQ(log.Count("vyrazuji volny"), 1);
}

TEST_F(DynVb, ALostDeviceGetsTheSpareWithAReferenceOfItsOwn) {
  sim.PokeValue<uint32_t>(c::kRwD3d9Device, kDevice);
  // The healthy call has to come first: the spare is made while the device works, since a lost one
  // is answered from what already exists.
  EXPECT_EQ(Create(64), 1);  // healthy: the spare is made, the game called
  const uintptr_t spare = c::SpareVertexBuffer();
  ASSERT_NE(spare, 0u);
  EXPECT_EQ(device.calls.back(), "create 03000000 2097152 8 0 2");
  EXPECT_EQ(c::SpareVertexBufferDevice(), kDevice);

  device.tcl = render::kD3dErrDeviceLost;
  int game = 0;
  // Exactly the spare's size, the largest request it can serve.
  EXPECT_EQ(Create(0x200000, &game), 1);
  EXPECT_EQ(game, 0);
  EXPECT_EQ(Out(), static_cast<uint32_t>(spare));
  EXPECT_EQ(device.refs[spare], 2);  // ours and the one the game will Release
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: rwdynvb_nullbuffer_crash - zarizeni je ztracene, misto vertex bufferu (2097152 B) "
                      "davam nahradni v systemove pameti (#1); borderless_fullscreen=1 by tohle obeslo"));

  // One byte more than the spare holds. The answer is 0 with a null buffer, and the spare gains no
  // reference because it was not handed out.
  EXPECT_EQ(Create(0x200001, &game), 0);
  EXPECT_EQ(Out(), 0u);
  EXPECT_EQ(device.refs[spare], 2);
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: rwdynvb_nullbuffer_crash - zarizeni je ztracene a nahradni buffer je moc maly "
                      "(pozadavek 2097153 B); vracim NULL a volajici na nem NEJSPIS spadne na 0x007F5C0E (#1)"));
}

TEST_F(DynVb, ALostDeviceWithoutASpareAnswersNull) {
  sim.PokeValue<uint32_t>(c::kRwD3d9Device, kDevice);
  // Filled with a nonzero value so that the zero below shows the output was written, not just left
  // alone.
  sim.PokeValue<uint32_t>(kOut, 0xFFFFFFFF);
  device.tcl = render::kD3dErrDeviceNotReset;
  EXPECT_EQ(Create(16), 0);
  EXPECT_EQ(Out(), 0u);
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: rwdynvb_nullbuffer_crash - zarizeni je ztracene a nahradni buffer jeste nevznikl "
                      "(pozadavek 16 B); vracim NULL a volajici na nem NEJSPIS spadne na 0x007F5C0E (#1)"));
}

TEST_F(DynVb, ASpareOfAnotherDeviceIsReleasedAndRemade) {
  sim.PokeValue<uint32_t>(c::kRwD3d9Device, kDevice);
  Create(64);
  const uintptr_t first = c::SpareVertexBuffer();
  sim.PokeValue<uint32_t>(c::kRwD3d9Device, kDevice + 0x1000);
  Create(64);
  // The spare was never handed out on the healthy device, so its creation reference was the one to
  // drop, and releasing it brings the count to zero.
  EXPECT_EQ(device.refs[first], 0);
  EXPECT_NE(c::SpareVertexBuffer(), first);
  EXPECT_EQ(c::SpareVertexBufferDevice(), kDevice + 0x1000);
}

TEST_F(DynVb, AFaultingOrAbsentDeviceCountsAsUsable) {
  int game = 0;
  EXPECT_EQ(Create(64, &game), 1);  // no device at all
  sim.PokeValue<uint32_t>(c::kRwD3d9Device, kDevice);
  // The device query now throws. A state that cannot be read is treated as usable, so the game's
  // routine still runs.
  device.tclFaults = true;
  EXPECT_EQ(Create(64, &game), 1);
  EXPECT_EQ(game, 2);
  // The lambda would answer 1, so the 0 shows that it is not called when there is no trampoline.
  EXPECT_EQ(c::CreateDynamicVertexBuffer(64, kOut, [] { return 1; }, false), 0);  // no trampoline
}

}  // namespace
}  // namespace qv::test
