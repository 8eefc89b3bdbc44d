// pednobody_crash: the retry, the substitutes and the limits around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fixes/ped_body/ped_nobody_fix.h"
#include "pedfix/pedfix_fixture.h"

namespace qv::test {
namespace {

namespace p = fixes::pedbody;

// Ends just before the model number, so Note() and the tests can append the id directly.
constexpr const char* kNoteHead = "GtaPatches: pednobody_crash - postava bez tela, model ";

class PedNoBody : public PedFixFixture {
 protected:
  // The detour around the game's creation.
  void Run(uint32_t entity) {
    // The creation goes in as a callable because OnCreateRwObject may need it several times for
    // one ped: the plain run, the retry after a streamer request, then one run per candidate.
    p::OnCreateRwObject(entity, [&] { Create(entity); });
  }
  std::string Note(int model, const char* why, int n) {
    // `n` is a running number shared by models and reasons: in the first test model 106 is refused
    // with #1, then model 105 with #2 for another reason.
    return std::string(kNoteHead) + std::to_string(model) + ", nezkousim: " + why + " (#" + std::to_string(n) + ")";
  }
};

// Two limits are told apart here. At 6999 the window opened at 5000 still blocks model 106. At
// 9500 the window of 7000 is long over (2500 ms), so only the once-per-model rule can refuse 105.
TEST_F(PedNoBody, ALoadingRetryMendsThePedAndTheStreamerIsAskedOncePerWindow) {
  struct Case {
    uint32_t at;
    uint16_t model;
    bool retried;
  };
  // One retry in 2000 ms for all peds together; a model is retried once ever.
  const Case cases[] = {
      {5000, 105, true},   // the first retry
      {6999, 106, false},  // 1999 ms later: "strop pokusu"
      {7000, 106, true},   // 2000 ms later
      {9500, 105, false},  // tried before: never again
  };
  uint32_t address = 0x01000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    tick = c.at;
    // Candidate models are requested through the same fake once the retry fails, so the count may
    // rise by more than one. The first call made by this run sits at index `before` and has to be
    // the ped's own model.
    const size_t before = request.CallCount();
    Run(Ped(address += 0x1000, c.model));
    EXPECT_EQ(request.CallCount() > before, c.retried);
    if (c.retried) {
      EXPECT_EQ(std::get<0>(request.Calls()[before]), c.model);
    }
  }
  EXPECT_EQ(Wrn(Note(106, "strop pokusu na streamer, zkusim to u dalsi postavy", 1)), 1) << LogText();
  EXPECT_EQ(Wrn(Note(105, "uz jsme to na nem zkouseli", 2)), 1) << LogText();
  EXPECT_TRUE(p::ModelRetried(105));
  // Being refused by the window at 6999 did not use up model 106's single retry; it was marked
  // only when the request really went out at 7000.
  EXPECT_TRUE(p::ModelRetried(106));
}

TEST_F(PedNoBody, AModelThatLoadsOnRetryGetsItsBodyAndNoSubstitute) {
  const uint32_t ped = Ped(0x01000000, 105);
  // The model becomes loadable only as a result of the request. The first creation therefore still
  // fails and the one after the retry succeeds.
  request.Does([&](int32_t model, int32_t) { loadable.insert(model); });
  Run(ped);
  EXPECT_NE(Body(ped), 0u);
  EXPECT_EQ(Model(ped), 105);
  EXPECT_EQ(Requested(), (std::vector<int32_t>{105}));
  EXPECT_EQ(std::get<1>(request.Calls()[0]), 26) << "the game's streaming flags for our requests";
  EXPECT_EQ(loadAll.CallCount(), 1u);
  EXPECT_TRUE(p::PedSubstitutions().empty());
  // A successful retry is silent: neither a warning nor a stored substitution is left behind.
  EXPECT_EQ(log.lines.size(), 0u) << LogText();
}

TEST_F(PedNoBody, AFailedModelGetsTheFirstCandidateThatLoadsAndLaterPedsGetItWithoutARetry) {
  loadable = {9};  // 7 fails too, 9 makes a body
  Run(Ped(0x01000000, 105));
  // The search stops at the first body: after the own retry (105) come 7 and 9, while the later
  // candidates 26, 23 and 0 are not requested.
  EXPECT_EQ(Requested(), (std::vector<int32_t>{105, 7, 9}));
  ASSERT_EQ(p::PedSubstitutions().size(), 1u);
  EXPECT_EQ(p::PedSubstitutions()[0].model, 105);
  EXPECT_EQ(p::PedSubstitutions()[0].substitute, 9);
  EXPECT_EQ(Wrn("GtaPatches: pednobody_crash - model 105 nejde nacist; postavy s nim ted dostavaji model 9. "
                      "Bez tela by hra spadla na 0x004D68BA nebo na nekterem z ~60 dalsich mist"),
            1)
      << LogText();

  // Later peds of that model: model 9 at once, no streamer request; the line at #1, #2 and #250.
  uint32_t address = 0x01100000;
  // 250 steps of 10 ms make 2500 ms, more than the 2000 ms window. An open window must not bring
  // the streamer back for a model that already has a substitute.
  for (int i = 0; i < 250; ++i) {
    tick += 10;
    const uint32_t ped = Ped(address += 0x1000, 105);
    Run(ped);
    ASSERT_EQ(Model(ped), 9);
    ASSERT_NE(Body(ped), 0u);
  }
  // Still the 105, 7 and 9 of the first ped.
  EXPECT_EQ(request.CallCount(), 3u);
  const char* used = "GtaPatches: pednobody_crash - model 105 nejde nacist, postava dostala nahradni model 9 (uz po ";
  EXPECT_EQ(Wrn(used), 3) << LogText();
  for (const char* n : {"(uz po 1.)", "(uz po 2.)", "(uz po 250.)"}) EXPECT_EQ(log.Count(n), 1) << n;
}

TEST_F(PedNoBody, TheFailedModelItselfIsNoCandidateAndNoCandidateLeavesThePedWithItsOwnModel) {
  Run(Ped(0x01000000, 7));
  // Model 7 heads the candidate list, yet it appears once: that is its own retry, and the search
  // skips it and goes on with 9.
  EXPECT_EQ(Requested(), (std::vector<int32_t>{7, 9, 26, 23, 0}));
  // The search puts candidate models on the ped while it tries them, so the original id has to be
  // restored when none gives a body.
  EXPECT_EQ(Model(0x01000000), 7) << "its own model back, without a body";
  EXPECT_EQ(Body(0x01000000), 0u);
  EXPECT_TRUE(p::PedSubstitutions().empty());
  EXPECT_EQ(Wrn("GtaPatches: pednobody_crash - model 7 nejde nacist a nezabral ani zadny nahradni; postava "
                      "zustava bez tela (#1). Tohle je pricina padu na 0x004D68BA a dalsich ~60 mistech"),
            1)
      << LogText();
}

TEST_F(PedNoBody, WithSixteenSubstitutionsStoredNoSearchIsMade) {
  // Only candidate 7 loads, so the models 200 to 215 each fail their own retry and store one
  // substitution, which fills the sixteen places.
  loadable = {7};
  uint32_t address = 0x01000000;
  for (uint16_t model = 200; model < 216; ++model) {
    // Exactly the window length, the shortest step at which the next model is allowed its retry.
    // With less, the model would be refused and nothing stored.
    tick += 2000;
    Run(Ped(address += 0x1000, model));
  }
  ASSERT_EQ(p::PedSubstitutions().size(), 16u);
  tick += 2000;
  const size_t before = request.CallCount();
  const uint32_t ped = Ped(address += 0x1000, 300);
  Run(ped);
  // Exactly one request more. Candidate 7 would load, so a search would have shown up both in the
  // requests and in the ped's model.
  EXPECT_EQ(Requested().size(), before + 1);
  EXPECT_EQ(Requested().back(), 300) << "the model's own retry, no candidate";
  EXPECT_EQ(Model(ped), 300);
  EXPECT_EQ(Body(ped), 0u);
  EXPECT_EQ(p::PedSubstitutions().size(), 16u);
}

TEST_F(PedNoBody, WhatIsNotABodilessPedOrHasNoModelInfoIsLeftToTheGame) {
  struct Case {
    const char* name;
    uint16_t model;
    uint8_t type;
    uint32_t body;
    const char* note;  // nullptr: nothing said
  };
  const Case cases[] = {
      {"a vehicle", 105, 0x02, 0, nullptr},
      {"a ped with a body", 105, 0x83, 0x0B0D1000, nullptr},
      {"a model past the table", 20000, 0x03, 0, "index mimo tabulku model info"},
      {"a model past the table", 65535, 0x03, 0, "index mimo tabulku model info"},
      {"an empty model-info slot", 50, 0x03, 0, "slot v tabulce model info je prazdny"},
      {"an unreadable model-info slot", 60, 0x03, 0, "tabulku model info nejde precist"},
  };
  // The table holds one 4-byte pointer per model id. Slot 50 reads as null and slot 60 faults on
  // reading, and the two have to be reported with different notes.
  sim.PokeValue<uint32_t>(kSimModelInfos + 4 * 50, 0);
  sim.InjectFault(kSimModelInfos + 4 * 60, 4);
  // The words just past the table fault: a model id past it must not read them.
  sim.Map(kSimModelInfos + 4 * 20000, 0x10);
  // These 16 bytes cover the ids 20000 to 20003. Reading the table before the range check would
  // raise the fault count for id 20000.
  sim.InjectFault(kSimModelInfos + 4 * 20000, 0x10);
  uint32_t address = 0x01000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per row, so that the count of 1 below belongs to this row; two rows expect the same
    // note.
    log.lines.clear();
    // A faulting read is survived, as the slot 60 row shows, so the fault counter is what reveals
    // a read that should not have happened.
    const uint64_t faults = sim.FaultCount();
    const uint32_t ped = Ped(address += 0x1000, c.model);
    // Overwrites what Ped() set up, so a single helper serves vehicles, peds with a body and peds
    // without one.
    sim.PokeValue<uint8_t>(ped + 0x36, c.type);
    sim.PokeValue<uint32_t>(ped + 0x18, c.body);
    Run(ped);
    EXPECT_EQ(request.CallCount(), 0u);
    EXPECT_EQ(setModel.CallCount(), 0u);
    if (c.note == nullptr) {
      EXPECT_TRUE(log.lines.empty()) << LogText();
    } else {
      EXPECT_EQ(log.Count(c.note), 1) << LogText();
    }
    if (c.model >= 20000) {
      EXPECT_EQ(sim.FaultCount(), faults) << "no read of the table";
    }
  }
}

TEST_F(PedNoBody, ACreationNestedInTheRetryRunsThePlainGamePath) {
  const uint32_t outer = Ped(0x01000000, 105);
  const uint32_t inner = Ped(0x01001000, 140);
  int nested = 0;
  p::OnCreateRwObject(outer, [&] {
    Create(outer);
    // The first, plain creation runs before any request and does not nest. Each later one raises
    // `nested`, but the inner creation starts only in the first of them, during the retry.
    if (request.CallCount() != 0 && nested++ == 0) p::OnCreateRwObject(inner, [&] { Create(inner); });
  });
  EXPECT_EQ(nested, 6) << "the retry and the five candidates each ran the creation";
  EXPECT_EQ(Body(inner), 0u);
  // The inner ped stays without a body, but its model keeps its one retry for a later creation
  // outside the nesting.
  EXPECT_FALSE(p::ModelRetried(140));
  for (int32_t id : Requested()) EXPECT_NE(id, 140);
  EXPECT_EQ(log.Count("model 140"), 0) << LogText();
}

TEST_F(PedNoBody, TheRetryWindowIsMeasuredAcrossATickWrapAndATickOfZeroCounts) {
  struct Case {
    uint32_t first, second;
    bool secondRetried;
  };
  // 0xFFFFFF00 + 1999 wraps to 1743, so an ordinary "greater than" on ticks would misjudge it,
  // while the unsigned difference is still 1999. In the last row the stored 1 makes 2001 exactly
  // 2000 ms later.
  const Case cases[] = {
      {0xFFFFFF00u, 0xFFFFFF00u + 1999u, false},  // 1999 ms, wrapped
      {0xFFFFFF00u, 0xFFFFFF00u + 2000u, true},   // 2000 ms, wrapped
      {0, 1998, false},                           // stored as 1: still inside the window
      {0, 2001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // The window and the retried models outlive a single creation. Without the reset, 105 would
    // count as already tried from the second row on.
    p::ResetPedNoBodyForTest();
    loadable.clear();
    const size_t before = request.CallCount();
    tick = c.first;
    Run(Ped(0x01000000, 105));
    tick = c.second;
    Run(Ped(0x01001000, 106));
    const std::vector<int32_t> ids = Requested();
    // The request log is not cleared between rows, so the search starts at `before`; an earlier
    // row's request for 106 would otherwise count here.
    const bool retried = std::count(ids.begin() + static_cast<long>(before), ids.end(), 106) != 0;
    EXPECT_EQ(retried, c.secondRetried);
  }
}

TEST_F(PedNoBody, InstallChecksTheBytesAndHooksTheCreation) {
  // This is the last of the 14 prologue bytes from 0x533D30, so a comparison that stops short
  // would miss it.
  sim.Poke(0x533D3D, {0x01});  // one byte of the prologue differs
  EXPECT_FALSE(p::InstallPedNoBodyFix());
  EXPECT_EQ(Wrn("GtaPatches: pednobody_crash - bajty hry nesedi s 1.0 US na 0x533D30, patch nenainstalovan"), 1);
  EXPECT_TRUE(hooks.Records().empty());

  sim.Poke(0x533D3D, {0x00});
  ASSERT_TRUE(p::InstallPedNoBodyFix());
  ASSERT_EQ(hooks.Records().size(), 1u);
  EXPECT_EQ(hooks.Records()[0].name, std::string("pednobody_crash"));
  EXPECT_EQ(p::PedTrampoline(p::PedDetour::kCreateRwObject), 0x533D30u + kPedTrampolineBias);
  EXPECT_TRUE(p::InstallPedNoBodyFix()) << "installed: nothing more to do";
  // The second install reports success without adding another hook record.
  EXPECT_EQ(hooks.Records().size(), 1u);
  EXPECT_TRUE(p::UninstallPedNoBodyFix());
  EXPECT_TRUE(hooks.Records().empty());
  // The trampoline address is cleared together with the hook, so no stale address is left to call
  // through.
  EXPECT_EQ(p::PedTrampoline(p::PedDetour::kCreateRwObject), 0u);
}

}  // namespace
}  // namespace qv::test
