// What each redirect's replacement decides, over the simulated game with the
// callee handed in as a recording callable.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "crashfix/crashfix_fixture.h"
#include "fixes/crash/redirect_fixes.h"

namespace qv::test {
namespace {

namespace c = fixes::crash;

// The scratch and dummy addresses are only handed in and compared, so a test can tell by value
// which one came back.
constexpr uint32_t kScratch = 0x00DA1000;
constexpr uint32_t kDummy = 0x00DA0000;
constexpr uint32_t kClump = 0x02100000;
constexpr uint32_t kInfo = 0x02200000;

// Maps the memory the replacements read: a clump, the model info table with 20000 four-byte slots,
// and a page for names. An address outside the mapped ranges serves as a bad pointer in the tests.
class RedirectDecisions : public CrashFixFixture {
 protected:
  RedirectDecisions() {
    sim.Map(kClump, 0x100);
    sim.Map(c::kModelInfoTable, 20000 * 4);
    sim.Map(0x02300000, 0x1000);
  }
  // Each call writes to the same address, so only the latest name exists at a time and a logged
  // name must have been copied by then. The extra byte is the terminator, which makes Name("") a
  // valid pointer to an empty string, distinct from a null name.
  uint32_t Name(const std::string& s) {
    sim.Poke(0x02300000, s.c_str(), s.size() + 1);
    return 0x02300000;
  }
};

// Texture pixels read into the scratch buffer: the chunks asked for and what
// the stream answers.
struct ReadCase {
  const char* name;
  uint32_t length;
  std::vector<uint32_t> answers;  // per call; past the end: what was asked
  std::vector<uint32_t> asked;
  uint32_t total;
};

// A null destination selects the chunked path, which must still consume the stream so that what
// follows is read from the right place. 200000 bytes are three chunks of 65536 and a rest of 3392.
// A short answer does not end the loop: after 65536 and 1000 it asks once more, gets 0 and returns
// 66536.
TEST_F(RedirectDecisions, TexreadWithoutADestinationReadsIntoScratchInChunks) {
  const ReadCase cases[] = {
      {"all delivered", 200000, {}, {65536, 65536, 65536, 3392}, 200000},
      {"early end", 200000, {65536, 1000, 0}, {65536, 65536, 65536}, 66536},
      // More than a chunk asked for (an error's -1 among them) ends the loop and is not counted.
      {"over-long", 200000, {65536, 0xFFFFFFFFu}, {65536, 65536}, 65536},
      {"over by one", 70000, {65537}, {65536}, 0},
  };
  for (const ReadCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    std::vector<uint32_t> asked;
    const uint32_t got = c::ReadTexturePixels(
        0x7700, 0, rc.length,
        [&](uint32_t stream, uint32_t buffer, uint32_t n) {
          EXPECT_EQ(stream, 0x7700u);
          EXPECT_EQ(buffer, kScratch);
          const size_t i = asked.size();
          asked.push_back(n);
          // Once the scripted answers run out, the stream delivers exactly what was asked, so an
          // empty list means a full read.
          return i < rc.answers.size() ? rc.answers[i] : n;
        },
        kScratch);
    EXPECT_EQ(asked, rc.asked);
    EXPECT_EQ(got, rc.total);
  }
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: texread_nulllock_crash - RwRasterLock selhal (zarizeni ztracene), 200000 B pixelu "
                      "textury ctu do kose misto na NULL (#1) - textura zustane cerna, hra by jinak spadla na "
                      "0x007ECABB"));
}

// With a destination the call goes through once and whole, even though 300000 is well above the
// chunk size, and the callee's answer is returned unchanged.
TEST_F(RedirectDecisions, TexreadWithADestinationPassesThrough) {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> calls;
  const uint32_t got = c::ReadTexturePixels(
      1, 0x4000, 300000,
      [&](uint32_t s, uint32_t b, uint32_t n) {
        calls.emplace_back(s, b, n);
        return 1234u;
      },
      kScratch);
  EXPECT_EQ(got, 1234u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(1u, 0x4000u, 300000u));
  EXPECT_TRUE(log.lines.empty());
}

// The counter advances on silent calls too, so the fifth line carries #500 and not #5. Out of 500
// calls, numbers 1 to 4 and 500 are written, which gives the five lines checked at the end.
TEST_F(RedirectDecisions, LimiterLogsTheFirstFourThenEvery500th) {
  for (int i = 0; i < 500; ++i) EXPECT_EQ(c::PedActiveTask([] { return 0u; }, kDummy), kDummy);
  const std::string text =
      "GtaPatches: pedtask_nulltask_crash - ped has no active task, answered with a dummy of type -1 instead of NULL "
      "(#%) - this would have crashed at 0x005E5E85";
  auto line = [&](int n) {
    std::string t = text;
    t.replace(t.find('%'), 1, std::to_string(n));
    return t;
  };
  for (int n : {1, 2, 3, 4, 500}) EXPECT_TRUE(log.Has(core::kLogWrn, line(n))) << n;
  EXPECT_FALSE(log.Has(core::kLogWrn, line(5)));
  EXPECT_EQ(log.lines.size(), 5u);
}

// Any nonzero task is returned as it is, without being replaced or logged.
TEST_F(RedirectDecisions, PedtaskPassesARealTaskThrough) {
  EXPECT_EQ(c::PedActiveTask([] { return 0x0BEEF000u; }, kDummy), 0x0BEEF000u);
  EXPECT_TRUE(log.lines.empty());
}

// The first callable looks for a skinned atomic and the second builds the model. A search that
// finds nothing, a search that throws and an unreadable clump all answer 0 without building, and
// each writes one line.
TEST_F(RedirectDecisions, PedskelBuildsOnlyForAClumpWithASkinnedAtomic) {
  int builds = 0;
  auto build = [&] {
    ++builds;
    return 0x77u;
  };
  EXPECT_EQ(c::PedSkelHitCol(kInfo, kClump, [](uint32_t) { return 0x1u; }, build), 0x77u);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(c::PedSkelHitCol(kInfo, kClump, [](uint32_t) { return 0u; }, build), 0u);
  EXPECT_EQ(c::PedSkelHitCol(kInfo, kClump, [](uint32_t) -> uint32_t { throw std::runtime_error("fault"); }, build), 0u);
  int probes = 0;
  // The search would answer yes here, so the zero can only come from checking the clump first.
  // Running it on an unmapped clump would read through a bad pointer.
  EXPECT_EQ(c::PedSkelHitCol(kInfo, 0x09000000 /* unmapped */, [&](uint32_t) { return ++probes, 1u; }, build), 0u);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(log.lines.size(), 3u);
}

// The model number is found backwards, by looking for the info pointer in the table. Slot 315
// holds kInfo + 315, which is 0x0220013B in the message. The cast remark depends on the model
// number: 315 gets it and 320 does not.
TEST_F(RedirectDecisions, PedskelNamesTheModelAndMarksCastSlots) {
  struct Case {
    int32_t model;
    bool cast;
  };
  for (const Case& k : {Case{315, true}, Case{320, false}, Case{312, true}, Case{311, false}}) {
    sim.PokeValue<uint32_t>(c::kModelInfoTable + 4 * static_cast<uint32_t>(k.model), kInfo + static_cast<uint32_t>(k.model));
  }
  for (const Case& k : {Case{315, true}, Case{320, false}}) {
    c::PedSkelHitCol(kInfo + static_cast<uint32_t>(k.model), kClump, [](uint32_t) { return 0u; }, [] { return 1u; });
  }
  const std::string head = "GtaPatches: pedskel_hitcol_crash - model ";
  const std::string mid = " was handed a clump (0x02100000) with no skinned atomic, so it has no bone hierarchy; "
                          "skipped building its hit col model (#";
  const std::string tail = ") - this would have crashed at 0x007C51A8";
  const std::string cast =
      " - THIS IS A CUTSCENE CAST SLOT; if it is an actor rather than a prop, its clump arrived WITHOUT A SKELETON";
  EXPECT_TRUE(log.Has(core::kLogWrn, head + "315 (info 0x0220013B)" + mid + "1" + tail + cast));
  EXPECT_TRUE(log.Has(core::kLogWrn, head + "320 (info 0x02200140)" + mid + "2" + tail));

  // A fault at slot 100 makes the lookup answer -1 although the match sits in slot 315, so the log
  // path cannot crash on a damaged table. A pointer that no slot holds gives the same -1.
  sim.InjectFault(c::kModelInfoTable + 4 * 100);
  EXPECT_EQ(c::FindModelId(kInfo + 315), -1);
  sim.ClearFaults();
  EXPECT_EQ(c::FindModelId(kInfo + 315), 315);
  EXPECT_EQ(c::FindModelId(0x0DDD0000), -1);
}

// A found block passes through and takes no number, so the first miss is #1. A null name and an
// empty one are both logged with the same placeholder text, and both still get the dummy.
TEST_F(RedirectDecisions, AnimblockAnswersTheDummyAndNamesTheBlock) {
  EXPECT_EQ(c::AnimBlockByName(Name("ped"), [] { return 0x0A000000u; }, kDummy), 0x0A000000u);
  EXPECT_EQ(c::AnimBlockByName(Name("skate"), [] { return 0u; }, kDummy), kDummy);
  EXPECT_EQ(c::AnimBlockByName(0, [] { return 0u; }, kDummy), kDummy);
  EXPECT_EQ(c::AnimBlockByName(Name(""), [] { return 0u; }, kDummy), kDummy);
  const std::string text = "GtaPatches: animblock_missing_crash - animacni blok '%s' v teto hre neni, odpovidam "
                           "atrapou misto NULL (#%u) - tohle by spadlo na 0x0048C3A9";
  auto line = [&](const std::string& name, int n) {
    std::string t = text;
    t.replace(t.find("%s"), 2, name);
    t.replace(t.find("%u"), 2, std::to_string(n));
    return t;
  };
  EXPECT_TRUE(log.Has(core::kLogWrn, line("skate", 1)));
  EXPECT_TRUE(log.Has(core::kLogWrn, line("(bez jmena)", 2)));
  EXPECT_TRUE(log.Has(core::kLogWrn, line("(bez jmena)", 3)));
}

// A name is cut to the buffer with its terminator inside it: the byte after
// the buffer is never written, whatever the name's length.
TEST_F(RedirectDecisions, GameNameStaysInsideItsBuffer) {
  const std::string longName(100, 'a');
  for (size_t size : {size_t{1}, size_t{2}, size_t{8}, size_t{65}}) {
    SCOPED_TRACE(size);
    // The three names are far too long, an exact fit with the terminator, and one character too
    // long. For a size of 8 they all come back with 7 characters; for a size of 1 all come back
    // empty.
    for (const std::string& name : {longName, std::string(size - 1, 'b'), std::string(size, 'c')}) {
      char buf[80];
      // The fill pattern makes a stray write visible. The array is larger than the biggest size
      // tried, 65, so buf[size] can be checked without leaving it.
      std::memset(buf, 0x5A, sizeof buf);
      const std::string_view got = c::GameName(Name(name), buf, size);
      EXPECT_EQ(got, name.substr(0, size - 1));
      EXPECT_EQ(buf[got.size()], '\0');
      EXPECT_EQ(buf[size], 0x5A) << "written past the buffer for a name of " << name.size();
    }
  }
  // A size of zero has no room even for the terminator, so nothing at all may be written.
  char untouched = 0x5A;
  EXPECT_TRUE(c::GameName(Name("x"), &untouched, 0).empty());
  EXPECT_EQ(untouched, 0x5A);
}

// The stock call is counted to show that a null clump never reaches it. The second and third
// arguments are the group and the animation named in the log line, 7 and 42 here.
TEST_F(RedirectDecisions, PedanimSkipsANullClumpWithoutCallingTheGame) {
  int calls = 0;
  EXPECT_EQ(c::BlendAnimation(kClump, 0, 3, [&] { return ++calls, 0x55u; }), 0x55u);
  EXPECT_EQ(c::BlendAnimation(0, 7, 42, [&] { return ++calls, 0x55u; }), 0u);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.Has(core::kLogWrn,
                      "GtaPatches: pedanim_noclump_crash - postava jeste nema telo, animaci 42 ze skupiny 7 preskakuji "
                      "(#1) - tohle by spadlo na 0x004D463C"));
}

// The order matters: the find routine has to be set once the search has run, and the result is
// what the setter returned. 4660 is 0x1234 in decimal, as std::to_string prints it.
TEST_F(RedirectDecisions, CutsceneReadSetsOurFindAfterTheVehicleLookup) {
  std::vector<std::string> order;
  const uint32_t r = c::CutsceneVehicleRead([&] { order.push_back("search"); },
                                            [&](uint32_t f) {
                                              order.push_back("set " + std::to_string(f));
                                              return 0xCA11u;
                                            },
                                            0x1234);
  EXPECT_EQ(r, 0xCA11u);
  EXPECT_EQ(order, (std::vector<std::string>{"search", "set 4660"}));
}

// The parent chain is asked only after the first lookup fails, and only a hit there is logged. A
// miss in both returns 0 silently and takes no number, so the two later hits are #1 and #2.
TEST_F(RedirectDecisions, CutsceneFindFallsBackToTheParentChain) {
  const uint32_t name = Name("wheel_rim");
  int chain = 0;
  EXPECT_EQ(c::CutsceneTextureFind(name, [](uint32_t) { return 0x70u; }, [&](uint32_t) { return ++chain, 0x80u; }), 0x70u);
  EXPECT_EQ(chain, 0);
  EXPECT_EQ(c::CutsceneTextureFind(name, [](uint32_t) { return 0u; }, [](uint32_t) { return 0u; }), 0u);
  EXPECT_TRUE(log.lines.empty());
  // Returning n + 1 proves that the chain lookup receives the same name pointer.
  EXPECT_EQ(c::CutsceneTextureFind(name, [](uint32_t) { return 0u; }, [](uint32_t n) { return n + 1; }), name + 1);
  // A null name still goes through both lookups; the log shows it as a question mark.
  EXPECT_EQ(c::CutsceneTextureFind(0, [](uint32_t) { return 0u; }, [](uint32_t) { return 9u; }), 9u);
  const std::string text = "' was not in vehicle.txd nor in the current dictionary; found it up the TXD parent chain "
                           "instead (#";
  EXPECT_TRUE(log.Has(core::kLogInf, "GtaPatches: cutscene_txd_parent - 'wheel_rim" + text +
                                         "1). Without this the material would have drawn untextured."));
  EXPECT_TRUE(log.Has(core::kLogInf, "GtaPatches: cutscene_txd_parent - '?" + text +
                                         "2). Without this the material would have drawn untextured."));
}

}  // namespace
}  // namespace qv::test
