// The outfit manager against a scripted game: the clothes command's ops, the
// status report, the tick's pacing, the re-dress cap, the 16 clothes clones
// with their recycling, the fingerprint, dropped peers, the deferral line and
// the back-off of a failed peer build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "clothes/clothes_fakes.h"
#include "world/clothes/clothes_manager.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"
#include "support/log_capture.h"

namespace {

using namespace qv::gta;
using qv::test::FakeClothesGame;

// One clothes command on the wire.
class Cmd {
 public:
  // The op is the first byte and each chained call appends after it, so the order of the calls is
  // the order of the fields on the wire. Handling a command reads the stream forward, so a test
  // builds a new Cmd for each send.
  explicit Cmd(uint8_t op) { bs.Write(op); }
  Cmd& u8(uint8_t v) { return bs.Write(v), *this; }
  Cmd& u16(uint16_t v) { return bs.Write(v), *this; }
  Cmd& f32(float v) { return bs.Write(v), *this; }
  Cmd& str(const std::string& s) {
    qv::network::WriteString8(&bs, s);
    return *this;
  }
  RakNet::BitStream bs;
};

// Commands go in through OnClothesRpc and the work they request is done by a later Tick, so a test
// sends, calls Pass and then looks at the fake game. The ops used are 0 set part, 1 clear part, 6
// body stats for the local player, and 3, 4, 7 for the same on a peer, with 5 for a peer that is
// gone. Part 255 in a clear means all parts.
class OutfitsTest : public ::testing::Test {
 protected:
  FakeClothesGame game;
  ClothesManager mgr{game};
  qv::test::LogCapture log;
  void SetUp() override { mgr.Init(); }
  void Send(Cmd& c) { mgr.OnClothesRpc(c.bs); }
  void SetPart(uint8_t part, const std::string& tex, const std::string& model) {
    Cmd c(0);
    c.u8(part).str(tex).str(model);
    Send(c);
  }
  void PeerPart(uint16_t player, uint8_t part, const std::string& tex, const std::string& model) {
    Cmd c(3);
    c.u16(player).u8(part).str(tex).str(model);
    Send(c);
  }
  // The clock moves by exactly one tick interval, so each Pass lets the manager do its work once;
  // calling Tick again without moving the clock would do nothing.
  void Pass() {
    game.now += 250;
    mgr.Tick();
  }
};

// Parts run from 0 to 17, so 18 is the first one refused. Names may hold letters, digits, hyphens
// and underscores, but no space or dot. Refused commands leave the mask alone: of the three for
// part 2 just the last sets bit 2, giving 0x00000004.
TEST_F(OutfitsTest, SetPartChecksItsNames) {
  struct Case {
    uint8_t part;
    std::string tex, model;
    bool accepted;
  };
  for (const Case& c : {Case{18, "VEST", "VEST", false}, Case{2, "JEANS DENIM", "JEANS", false},
                        Case{2, "JEANS.DENIM", "JEANS", false}, Case{2, "JEANS-DENIM_2", "JEANS", true}}) {
    SetPart(c.part, c.tex, c.model);
    const std::string tail = "part " + std::to_string(c.part) + " tex='" + c.tex + "'";
    EXPECT_EQ(log.Count("rejected " + tail), c.accepted ? 0u : 1u) << c.tex;
  }
  EXPECT_EQ(mgr.LocalMask(), 1u << 2);
  EXPECT_EQ(log.Count("ClothesManager: prijata cast 2 tex='JEANS-DENIM_2' model='JEANS' -> maska 0x00000004"), 1u);
  // A 32-character name fails the read: nothing at all happens.
  const size_t lines = log.Messages().size();
  SetPart(3, std::string(32, 'A'), "SNEAKER");
  EXPECT_EQ(log.Messages().size(), lines);
  EXPECT_EQ(mgr.LocalMask(), 1u << 2);
}

// The fake's NameKey sets the lowest bit of its result, so it can't return 0. A texture key of 0
// therefore means that the manager dropped the texture, while the model's key is kept.
TEST_F(OutfitsTest, BodySkinTextureShowsTheBareBody) {
  SetPart(0, "PLAYER_TORSO", "VEST");
  EXPECT_EQ(mgr.LocalOutfit()[0].textureKey, 0u);
  EXPECT_NE(mgr.LocalOutfit()[0].modelKey, 0u);
  EXPECT_EQ(log.Count("cast 0 dostala 'PLAYER_TORSO', coz je kuze tela"), 1u);
}

// The whole name has to match: torso, legs, feet or foot, alone or after player_ with an
// underscore, in any case. One letter more or less makes it an ordinary texture.
TEST(BodySkinTexture, OnlyTheSkinNamesInAnyCase) {
  const struct {
    const char* name;
    bool skin;
  } cases[] = {
      {"torso", true},        {"PLAYER_TORSO", true}, {"Legs", true},          {"player_legs", true},
      {"FEET", true},         {"foot", true},         {"player_Feet", true},   {"", false},
      {"tors", false},        {"torsoo", false},      {"player_torso2", false}, {"player_leg", false},
      {"xfeet", false},       {"foo", false},         {"player-torso", false}, {"VEST", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::gta::IsBodySkinTexture(c.name), c.skin) << c.name;
}

// A rebuild is requested only by a command that changes the outfit. Clearing an empty outfit and
// repeating the names already worn change nothing; clearing a worn part does.
TEST_F(OutfitsTest, SameNamesAndEmptyClearRequestNothing) {
  Cmd clearAll(1);
  clearAll.u8(255);
  Send(clearAll);
  EXPECT_FALSE(mgr.RebuildRequested());
  SetPart(4, "WATCH", "WATCH");
  EXPECT_TRUE(mgr.RebuildRequested());
  game.canRebuild = true;
  game.pedModel = 0;
  Pass();  // built
  // The request must be gone before the same names are sent again, or the next check could not
  // tell an old request from a new one.
  ASSERT_FALSE(mgr.RebuildRequested());
  SetPart(4, "WATCH", "WATCH");
  EXPECT_FALSE(mgr.RebuildRequested());
  Cmd clearAgain(1);
  clearAgain.u8(255);
  Send(clearAgain);
  EXPECT_TRUE(mgr.RebuildRequested());
  EXPECT_EQ(mgr.LocalMask(), 0u);
}

// Values are held to 0..1000, so -5 becomes 0 and 2000 becomes 1000. NaN needs its own handling,
// since every ordered comparison with it is false and a plain clamp may let it through. The local
// values reach the game's stats during the command itself, without a tick.
TEST_F(OutfitsTest, BodyStatsClampedAndNaNIsZero) {
  struct Case {
    float fat, muscle, wantFat, wantMuscle;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{-5, 2000, 0, 1000}, Case{nan, 300, 0, 300}, Case{250, nan, 250, 0}}) {
    Cmd local(6);
    local.f32(c.fat).f32(c.muscle);
    Send(local);
    EXPECT_EQ(mgr.LocalFat(), c.wantFat);
    EXPECT_EQ(mgr.LocalMuscle(), c.wantMuscle);
    EXPECT_EQ(game.statFat, c.wantFat);
    Cmd peer(7);
    peer.u16(9).f32(c.fat).f32(c.muscle);
    Send(peer);
    EXPECT_EQ(mgr.Peers().at(9).fat, c.wantFat);
    EXPECT_EQ(mgr.Peers().at(9).muscle, c.wantMuscle);
  }
}

// Ids must be below 1024, so 1023 is the last one kept. The body stats op can create a peer as
// well and needs the same check as the part op.
TEST_F(OutfitsTest, PeerIdsPastSampsRangeAreDropped) {
  PeerPart(1024, 2, "JEANS", "JEANS");
  Cmd body(7);
  body.u16(1024).f32(1).f32(1);
  Send(body);
  EXPECT_TRUE(mgr.Peers().empty());
  PeerPart(1023, 2, "JEANS", "JEANS");
  ASSERT_EQ(mgr.Peers().size(), 1u);
  // The id sent here, 2047, is 1023 with one higher bit set. Cutting it to ten bits would hit
  // player 1023, whose mask must survive both the clear and the removal.
  Cmd clear(4);
  clear.u16(1024 + 1023).u8(255);  // would alias nothing, and touches nothing
  Send(clear);
  Cmd gone(5);
  gone.u16(1024 + 1023);
  Send(gone);
  EXPECT_EQ(mgr.Peers().at(1023).mask, 1u << 2);
}

// The status byte comes first, then the mask with its lowest byte first: 0x00020011 is sent as 11
// 00 02 00.
TEST(OutfitsReport, EventNineCarriesTheStatusAndTheMask) {
  EXPECT_EQ(qv::network::WireByte(qv::network::ClientEvent::ClothesStatusReport), 9);
  EXPECT_EQ(ClothesStatusPayload(4, 0x00020011u), (std::vector<uint8_t>{4, 0x11, 0x00, 0x02, 0x00}));
}

// The setting has to be in place before Init, which the fixture would already have run, so this
// test builds its own manager. Three commands bring one report, and none of them reaches the
// outfit.
TEST(OutfitsDisabled, OneStatusThreeReportThenNone) {
  FakeClothesGame game;
  game.settings["clothes"] = false;
  ClothesManager mgr(game);
  mgr.Init();
  for (int i = 0; i < 3; ++i) {
    Cmd c(0);
    c.u8(1).str("HEAD").str("HEAD");
    mgr.OnClothesRpc(c.bs);
  }
  EXPECT_EQ(game.reports, (std::vector<std::pair<uint8_t, uint32_t>>{{3, 0}}));
  EXPECT_EQ(mgr.LocalMask(), 0u);
}

// The first Tick works at once; the next is 100 ms later and is skipped, although a rebuild is
// waiting. At 250 ms the pending change is built. With the clone setting off, the build goes
// through model 0, which is why model0Builds is counted.
TEST_F(OutfitsTest, TicksRunEvery250Ms) {
  game.settings["clothes_local_clone"] = false;
  SetPart(4, "WATCH", "WATCH");
  mgr.Tick();
  EXPECT_EQ(game.model0Builds, 1);
  SetPart(4, "WATCH2", "WATCH");
  game.now += 100;
  mgr.Tick();
  EXPECT_EQ(game.model0Builds, 1);
  game.now += 150;
  mgr.Tick();
  EXPECT_EQ(game.model0Builds, 2);
  EXPECT_EQ(game.reports.back(), (std::pair<uint8_t, uint32_t>{0, 1u << 4}));
}

// With the clone setting at its default the outfit is built into a model of its own, 20000, the
// fake's first id, and model 0 is not touched. The clone is bound to player 0, the local id in the
// fake, and status 0 is reported with the mask.
TEST_F(OutfitsTest, LocalCloneRoadBindsRedressesAndReports) {
  SetPart(4, "WATCH", "WATCH");
  Pass();
  EXPECT_EQ(game.model0Builds, 0);
  EXPECT_EQ(game.bound[0], 20000);
  EXPECT_EQ(game.redressed, std::vector<uint16_t>{0});
  EXPECT_EQ(game.reports, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 1u << 4}}));
  // A failed re-dress asks the server for SetPlayerSkin, every time.
  game.reinstanceOk = false;
  for (const char* tex : {"WATCH2", "WATCH3"}) {
    SetPart(4, tex, "WATCH");
    Pass();
  }
  EXPECT_EQ(game.reports.size(), 3u);
  EXPECT_EQ(game.reports.back(), (std::pair<uint8_t, uint32_t>{4, 1u << 4}));
  // An emptied outfit only marks the clone built: nothing is sent.
  Cmd clear(1);
  clear.u8(255);
  Send(clear);
  Pass();
  EXPECT_EQ(game.reports.size(), 3u);
  EXPECT_FALSE(mgr.RebuildRequested());
  // Three builds for three outfits: the cleared one finished its request without building a model.
  EXPECT_EQ(game.modelBuilds, 3);
}

// The ped is dressed with 500 vertices and then shows up with a new clump of 400, 300 and 200. The
// first two losses lead to a new build, the third does not, so the count is 1 + 2 = 3. The cap
// keeps the manager from rebuilding forever against a game that undoes its work.
TEST_F(OutfitsTest, LostOutfitRedressedTwiceThenLeftAlone) {
  game.settings["clothes_local_clone"] = false;
  SetPart(4, "WATCH", "WATCH");
  Pass();
  ASSERT_EQ(game.model0Builds, 1);
  // Each time the ped comes back re-instanced with fewer vertices than it was dressed with.
  for (int round = 0; round < 3; ++round) {
    game.pedProbe = qv::test::FullProbe(0x300u + round, 400 - 100 * round);
    Pass();
  }
  EXPECT_EQ(game.model0Builds, 3);
  EXPECT_EQ(log.Count("telo se po obleceni znovu srazilo na stockove"), 1u);
  EXPECT_EQ(log.Count("He lost the outfit - dressing him again."), 3u);
}

// The first Pass logs and the thirteenth is exactly 3000 ms later, still silent; the fourteenth,
// at 3250 ms, logs again. The request stays pending all the while and nothing is reported.
TEST_F(OutfitsTest, DeferralLoggedAtMostEveryThreeSeconds) {
  game.canRebuild = false;
  SetPart(4, "WATCH", "WATCH");
  for (int i = 0; i < 13; ++i) Pass();  // up to 3000 ms after the first line
  EXPECT_EQ(log.Count("rebuild deferred one tick"), 1u);
  Pass();
  EXPECT_EQ(log.Count("rebuild deferred one tick"), 2u);
  EXPECT_TRUE(mgr.RebuildRequested());
  EXPECT_TRUE(game.reports.empty());
}

// The local clone and players 1 to 15 fill the sixteen slots, so player 16 can be served only by
// taking a slot from another peer. The local player's clone is not given away.
TEST_F(OutfitsTest, SixteenClonesRecycledByLeastRecentUse) {
  SetPart(4, "WATCH", "WATCH");
  Pass();  // the local clone takes one of the 16
  ASSERT_EQ(mgr.LocalClone(), 20000);
  for (uint16_t p = 1; p <= 15; ++p) {
    PeerPart(p, 2, "JEANS", "JEANS");
    Pass();
  }
  EXPECT_EQ(game.clonesCreated, 16);
  // A clear of no part only refreshes the use. Players 1 and 2 tie on the
  // oldest use: the first in map order gives way.
  const auto touch = [&](uint16_t p) {
    Cmd c(4);
    c.u16(p).u8(20);
    Send(c);
  };
  // The clock moves before each group of touches, which makes players 1 and 2 equally old and the
  // others newer. Player 2 is touched before player 1 so that the order of the commands can't be
  // what settles the tie.
  game.now += 1000;
  touch(2);
  touch(1);
  game.now += 1000;
  for (uint16_t p = 3; p <= 15; ++p) touch(p);
  PeerPart(16, 2, "JEANS", "JEANS");
  Pass();
  EXPECT_EQ(game.clonesCreated, 16);
  // The player who lost the slot is kept with no clone and a rebuild pending, so the outfit is not
  // forgotten and can be built again later.
  EXPECT_EQ(mgr.Peers().at(1).cloneId, -1);
  EXPECT_TRUE(mgr.Peers().at(1).rebuild);
  EXPECT_GT(mgr.Peers().at(2).cloneId, 0);
  EXPECT_GT(mgr.Peers().at(16).cloneId, 0);
  EXPECT_EQ(log.Count("16 clothes model slots in use - recycling player 1's"), 1u);
  EXPECT_EQ(mgr.LocalClone(), 20000);
}

// Two changes between passes that end at the outfit already built leave the same fingerprint, so
// the work is skipped. The match counts only while the clone still has its clump: once that is
// gone, the same outfit is built again.
TEST_F(OutfitsTest, SameFingerprintIsNotRebuilt) {
  PeerPart(5, 2, "JEANS", "JEANS");
  Pass();
  ASSERT_EQ(game.modelBuilds, 1);
  PeerPart(5, 2, "JEANS2", "JEANS");
  PeerPart(5, 2, "JEANS", "JEANS");
  Pass();
  EXPECT_EQ(game.modelBuilds, 1);
  game.clumps.clear();  // the game dropped the clone's art
  PeerPart(5, 2, "JEANS2", "JEANS");
  PeerPart(5, 2, "JEANS", "JEANS");
  Pass();
  EXPECT_EQ(game.modelBuilds, 2);
}

// An emptied peer is removed at the next tick and not in the command. Its clone is unbound from
// the player and put on the free list, from which the next peer takes it before a new model is
// created.
TEST_F(OutfitsTest, EmptiedPeerDroppedAndItsCloneFreed) {
  game.peerPeds[5] = 0x8000;
  PeerPart(5, 2, "JEANS", "JEANS");
  Pass();
  EXPECT_EQ(game.bound[5], 20000);
  EXPECT_EQ(log.Count("peer 5 built into clone 20000 - clump 0x200 300 vert(s) 4 mat(s), mask 0x00000004"), 1u);
  EXPECT_EQ(game.redressed, std::vector<uint16_t>{5});
  Cmd clear(4);
  clear.u16(5).u8(255);
  Send(clear);
  Pass();
  EXPECT_TRUE(mgr.Peers().empty());
  EXPECT_EQ(mgr.FreeClones(), std::vector<int32_t>{20000});
  EXPECT_EQ(game.unbound, std::vector<uint16_t>{5});
  // The next peer reuses it.
  PeerPart(6, 2, "JEANS", "JEANS");
  Pass();
  EXPECT_EQ(mgr.Peers().at(6).cloneId, 20000);
  EXPECT_EQ(game.clonesCreated, 1);
}

// A build that fails at assembling the parts or at building the model waits
// out the same back-off before it is tried again.
TEST_F(OutfitsTest, FailedPeerBuildRetriedAfterItsBackOff) {
  for (const bool partsFault : {false, true}) {
    SCOPED_TRACE(partsFault ? "ApplyParts faults" : "the model build fails");
    const uint16_t player = partsFault ? 6 : 5;
    // The counter has to be one that also rises on failure: the fake counts ApplyParts and model
    // builds before it decides whether they succeed. The second round uses another player, so the
    // first one's finished build adds nothing.
    int& attempts = partsFault ? game.partApplies : game.modelBuilds;
    const int before = attempts;
    game.buildOk = partsFault;
    game.applyPartsOk = !partsFault;
    PeerPart(player, 2, "JEANS", "JEANS");
    Pass();
    EXPECT_EQ(attempts - before, 1);
    EXPECT_TRUE(mgr.Peers().at(player).rebuild);
    // The failed attempt starts a wait of 1 s, so three passes do nothing and the fourth tries
    // again. After the second failure the wait is 2 s: seven passes, or 1750 ms, are too early and
    // the eighth makes the third attempt.
    for (int i = 0; i < 3; ++i) Pass();  // 750 ms: still waiting
    EXPECT_EQ(attempts - before, 1);
    Pass();  // 1 s
    EXPECT_EQ(attempts - before, 2);
    for (int i = 0; i < 7; ++i) Pass();  // the wait doubled to 2 s
    EXPECT_EQ(attempts - before, 2);
    Pass();
    EXPECT_EQ(attempts - before, 3);
    // The player's next command ends the wait.
    game.buildOk = true;
    game.applyPartsOk = true;
    PeerPart(player, 3, "SHOE", "SHOE");
    Pass();
    EXPECT_EQ(attempts - before, 4);
    EXPECT_FALSE(mgr.Peers().at(player).rebuild);
  }
}

// Road 2's verdict lines from what the build through model 0 reports.
TEST(OutfitsModel0Road, VerdictLinesFollowTheTrace) {
  // Each flag shapes part of the fake build's trace: landed the word read back, modelChanged model
  // 0's clump and counts, pedMoved the ped's clump, sticks whether the descriptor keeps the keys.
  // Lines in present must be logged once and those in absent not at all; the level tags in them
  // are checked too.
  struct Case {
    const char* name;
    bool landed, built, modelChanged, pedMoved, sticks;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"built",
       true,
       true,
       true,
       true,
       true,
       {"[INF]ClothesManager:   0xBC1C78 read back as FFFFFFFF after the memset",
        "[INF]ClothesManager:   our own ConstructPedModel(0) x2: model 0 300 vert(s)/4 mat(s) -> 350 -> 360/5",
        "   (BUILT)", "after RebuildPlayer, RE-INSTANCE FORCED -> ",
        "[INF]ClothesManager: a NEW BODY was built into model 0", "[INF]ClothesManager:   part 2  asked tex",
        "[INF]ClothesManager:   body stats - CStats 0.0/0.0, descriptor 0.0/0.0"},
       {"NOTHING WAS BUILT", "DID NOT", "REFUSED", "still holds the old clump", "[WRN]"}},
      {"refused",
       false,
       false,
       false,
       false,
       false,
       {"[WRN]ClothesManager:   0xBC1C78 read back as 00000000 after the memset   <-- THE WRITE DID NOT LAND",
        "[WRN]ClothesManager:   our own ConstructPedModel(0) x2:", "   <-- REFUSED, model 0 untouched",
        "[WRN]ClothesManager: NOTHING WAS BUILT - model 0 is unchanged",
        "[WRN]ClothesManager:   part 2  asked tex", "[WRN]ClothesManager:   part 4  asked tex",
        "[WRN]ClothesManager:   body stats - CStats 50.0/0.0, descriptor 0.0/0.0   <-- THE GAME WILL REBUILD HIM"},
       {"NEW BODY", "(BUILT)", "still holds the old clump", "RE-INSTANCE FORCED"}},
      {"ped kept its clump",
       true,
       true,
       true,
       false,
       true,
       {"   (BUILT)", "[WRN]ClothesManager: the body was BUILT but the ped still holds the old clump",
        "[INF]ClothesManager: a NEW BODY was built into model 0"},
       {"NOTHING WAS BUILT", "REFUSED"}},
  };
  for (const Case& c : cases) {
    FakeClothesGame game;
    game.settings["clothes_local_clone"] = false;
    qv::test::LogCapture log;
    ClothesManager mgr(game);
    mgr.Init();
    ASSERT_TRUE(mgr.SetPart(2, "JEANS", "JEANS"));
    ASSERT_TRUE(mgr.SetPart(4, "WATCH", "WATCH"));
    // The fake hands out a copy of this trace when the build runs, so it has to be filled in
    // before RebuildLocal.
    BuildTrace& t = game.trace;
    t.lastDescriptionWord = c.landed ? 0xFFFFFFFFu : 0;
    t.model0Clump[0] = 0x200;
    t.model0Clump[1] = t.model0Clump[2] = t.model0ClumpAfterRebuild = c.modelChanged ? 0x280 : 0x200;
    t.model0Vertices[0] = 300;
    t.model0Vertices[1] = c.modelChanged ? 350 : 300;
    t.model0Vertices[2] = c.modelChanged ? 360 : 300;
    t.model0MaterialsBefore = 4;
    t.model0MaterialsAfter = c.modelChanged ? 5 : 4;
    t.built = c.built;
    t.pedClumpBefore = 0x100;
    t.pedClumpAfterRebuild = t.pedClumpFinal = c.pedMoved ? 0x180 : 0x100;
    t.reinstanceForced = c.pedMoved;
    if (c.modelChanged) game.model0Built = qv::test::FullProbe(0x280, 360, 5);
    game.descriptorSticks = c.sticks;
    // Fat of 50 in the stats against 0 in the descriptor is the mismatch that brings out the body
    // stats warning.
    if (!c.sticks) game.statFat = 50;
    mgr.RebuildLocal();
    for (const std::string& line : c.present) EXPECT_EQ(log.Count(line), 1u) << c.name << ": " << line;
    for (const std::string& line : c.absent) EXPECT_EQ(log.Count(line), 0u) << c.name << ": " << line;
    for (const char* moment : {"before the rebuild - clump", "after the rebuild  - clump", "after the restore  - clump"}) {
      EXPECT_EQ(log.Count(std::string("body    ") + moment), 1u) << c.name << moment;
      EXPECT_EQ(log.Count(std::string("model 0 ") + moment), 1u) << c.name << moment;
    }
    // Parts 2 and 4 give the mask 4 + 16 = 0x14.
    EXPECT_EQ(log.Count("applied 2 part(s) on ped 0x7000 (mask 0x00000014)"), 1u) << c.name;
    EXPECT_EQ(log.Count("ClothesManager:   part "), 2u) << c.name;
    EXPECT_EQ(log.Count("descriptor now reads 0x00000000   <-- THE WRITE DID NOT STICK"), c.sticks ? 0u : 2u) << c.name;
    // The fake's build call returns true in all three cases, so the report is status 0 each time;
    // the verdict on what was built is found in the log alone.
    EXPECT_EQ(game.reports, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 0x14}})) << c.name;
  }
}

TEST_F(OutfitsTest, LocalCloneBuildLogsItsProbeAndTextures) {
  // The probe is stored under 20000 ahead of the build because that is the id the fake gives its
  // first clone. FullProbe derives the other addresses from the clump, so 0x500 yields material
  // 0x530 and texture 0x540 in the expected line.
  game.modelProbes[20000] = qv::test::FullProbe(0x500, 900, 3);
  game.textures.geometry = true;
  game.textures.count = 1;
  game.textures.textured[0] = true;
  std::snprintf(game.textures.names[0].data(), 32, "%s", "vest");
  SetPart(0, "VEST", "VEST");
  Pass();
  EXPECT_EQ(log.Count("[INF]ClothesManager:   klon    po sestaveni - clump 0x500"), 1u);
  EXPECT_EQ(log.Count("[INF]ClothesManager:   klon    po sestaveni - mat0 0x530 tex 0x540"), 1u);
  EXPECT_EQ(log.Count("[INF]ClothesManager:   klon textury: [0]'vest'"), 1u);
}

}  // namespace
