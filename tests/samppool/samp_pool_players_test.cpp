// Remote players' peds, the local player's name and id, over every build.
#include <gtest/gtest.h>

#include "samp_pool_fixture.h"

namespace qv::test {
namespace {

using namespace qv::network;

// Checks what SampPool says about players: the game ped of a remote player, the player that owns a
// ped, and the local player's name and id. Each test lays out a build through Start, plants player
// records, names or id words in the simulated pool, then compares the answers, the log text and
// the change counter. Several tests alter memory between calls on one pool, so the order of their
// steps matters. All but the 0.3.DL-R1 test, which has its own class, run for each version number.
class SampPoolPlayers : public SampPoolFixture, public ::testing::TestWithParam<uint8_t> {};
class SampPoolDl : public SampPoolFixture, public ::testing::Test {};

// 0.3.DL-R1's local player is read by the SA:MP layer's reader, in whichever
// of the two layouts on record holds it; here the one SampPool's row lacks.
TEST_F(SampPoolDl, TheLocalPlayerIsReadInTheLayoutThatHoldsIt) {
  SampPool& pool = Start(kPoolDL);
  const uint32_t players = pool.GetPlayerPool();
  ASSERT_NE(players, 0u);
  // Twelve bytes cover the eleven characters and the terminator. The id planted next sits four
  // bytes before the name.
  mem_.Poke(players + 0x2F20, "Layout_Zero", 12);
  sim_->SetLocalId(0x2F1C, 23);
  EXPECT_EQ(pool.GetLocalPlayerName(), "Layout_Zero");
  EXPECT_EQ(pool.GetLocalPlayerId(), 23);
  EXPECT_EQ(log_.Count("local name not found"), 0u);
}

TEST_P(SampPoolPlayers, RemotePedChainAndEachReasonItFails) {
  SampPool& pool = Start(GetParam());
  const uint32_t ped = sim_->AddPed();
  sim_->AddRemotePlayer(10, ped);
  EXPECT_EQ(pool.GetRemotePlayerPed(10), ped);
  // Asked before the other players are given the same ped, since a ped shared by two players
  // matches neither.
  EXPECT_EQ(pool.FindPlayerIdByPed(ped), 10);

  sim_->AddRemotePlayer(11, ped, true, /*streamed=*/false);
  EXPECT_EQ(pool.GetRemotePlayerPed(11), 0u);
  // AddRemotePlayer returns the player's remote record; clearing its pointer to the SA:MP ped
  // breaks the chain at the first hop.
  const uint32_t hop1 = sim_->AddRemotePlayer(12, ped);
  mem_.PokeValue<uint32_t>(hop1 + sim_->Layout().remoteToPlayerPed, 0);
  EXPECT_EQ(pool.GetRemotePlayerPed(12), 0u);
  sim_->AddRemotePlayer(13, 0);
  EXPECT_EQ(pool.GetRemotePlayerPed(13), 0u);
  const uint32_t notGame = sim_->Alloc(0x100);
  // The object is readable, but its first word is not a gta_sa vtable, so it must fail the vtable
  // gate before its type matters.
  mem_.PokeValue<uint32_t>(notGame, 0x10001000);
  sim_->AddRemotePlayer(14, notGame);
  EXPECT_EQ(pool.GetRemotePlayerPed(14), 0u);
  // A vehicle passes the vtable gate and is stopped only by the type gate.
  sim_->AddRemotePlayer(15, sim_->AddVehicle(400));
  EXPECT_EQ(pool.GetRemotePlayerPed(15), 0u);
  // The same failure as player 13, planted again to bring the number of logged failures to six.
  sim_->AddRemotePlayer(16, 0);
  EXPECT_EQ(pool.GetRemotePlayerPed(16), 0u);
  const uint32_t seventh = sim_->AddRemotePlayer(18, ped);
  mem_.PokeValue<uint32_t>(seventh + sim_->Layout().remoteToPlayerPed, 0);
  EXPECT_EQ(pool.GetRemotePlayerPed(18), 0u);  // a 7th failure: not logged
  sim_->AddRemotePlayer(17, ped, /*listed=*/false);
  EXPECT_EQ(pool.GetRemotePlayerPed(17), 0u);
  EXPECT_EQ(pool.GetRemotePlayerPed(1004), 0u);

  EXPECT_EQ(log_.Count("[INF]SampPool: no ped for this remote player - not streamed in yet (CPlayerPed+0x1DD is null) - NORMAL"), 1u);
  EXPECT_EQ(log_.Count("[WRN]SampPool: no ped for this remote player - hop 1 failed (CRemotePlayer->CPlayerPed) - UNEXPECTED"), 1u);
  EXPECT_EQ(log_.Count("[WRN]SampPool: no ped for this remote player - hop 3 failed (SA:MP ped->GTA CPed) - UNEXPECTED"), 2u);
  EXPECT_EQ(log_.Count("the vtable gate (not a gta_sa object)"), 1u);
  EXPECT_EQ(log_.Count("the m_nType gate (not a CPed)"), 1u);
  // Players 11 to 16 give one line each: 1 not streamed in, 1 at hop 1, 2 at hop 3, 1 at the
  // vtable gate and 1 at the type gate. Player 18 would have been the seventh.
  EXPECT_EQ(log_.Count("SampPool: no ped for this remote player"), 6u);
  EXPECT_EQ(log_.Count(std::string("[") + SampPoolVersionName(GetParam()) + "]"), 6u);
}

TEST_P(SampPoolPlayers, TwoPlayersOnOnePedMatchNeither) {
  SampPool& pool = Start(GetParam());
  const uint32_t ped = sim_->AddPed();
  sim_->AddRemotePlayer(3, ped);
  // The ids lie far apart, so the search must go on past its first match to notice the second.
  // Both players still count as listed.
  sim_->AddRemotePlayer(700, ped);
  EXPECT_EQ(pool.FindPlayerIdByPed(ped), -1);
  EXPECT_EQ(pool.FindPlayerIdByPed(0), -1);
  EXPECT_EQ(pool.CountListedPlayers(), 2);
}

struct NameCase {
  const char* label;
  std::string name;
  uint32_t capacity;  // 0: derived
  bool found;
};

TEST_P(SampPoolPlayers, LocalNameInlineOnTheHeapOrByTheScanAndItsRefusals) {
  SampPool& pool = Start(GetParam());
  const uint32_t row = sim_->Layout().localName;
  // The cases sit on the limits. Fifteen characters are the most an MSVC string keeps inline, so
  // 16 move to the heap, and its capacity is never below 15, which makes 14 implausible. Names of
  // 24 characters pass and 25 do not.
  const NameCase cases[] = {
      {"inline 15", "Abcdefghijklmno", 0, true},
      {"heap 16", "Abcdefghijklmnop", 0, true},
      {"heap 24", "A23456789012345678901234", 0, true},
      {"capacity 14", "Short", 14, false},
      {"length 25", "A234567890123456789012345", 0, false},
      {"control byte", std::string("Bad\x01Name"), 0, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    sim_->SetLocalName(row, c.name, c.capacity);
    EXPECT_EQ(pool.GetLocalPlayerName(), c.found ? c.name : "");
  }
  // Three of the six cases are refused, yet the warning appears once.
  EXPECT_EQ(log_.Count("[WRN]SampPool: local name not found - pool=0x"), 1u);  // once per process

  // A new SampPool has learned nothing from the names read above, so it has to find this one by
  // searching.
  SampPool& fresh = Start(GetParam());
  // A build whose own offset is 0x2F20 gets the name at 0x30, the others at 0x3A.
  sim_->SetLocalName(row == 0x2F20 ? 0x30 : 0x3A, "Scanned_Name");  // not at the row's offset
  EXPECT_EQ(fresh.GetLocalPlayerName(), "Scanned_Name");
}

TEST_P(SampPoolPlayers, LocalIdIsProvisionalOnAnEmptyServerAndReDerivedWhenSomeoneJoins) {
  SampPool& pool = Start(GetParam());
  const SimPoolLayout& l = sim_->Layout();
  sim_->SetLocalName(l.localName, "Me");
  sim_->SetLocalId(l.localId, 5);
  EXPECT_EQ(pool.GetLocalPlayerId(), 5);
  EXPECT_EQ(log_.Count(" - PROVISIONAL, the server is empty"), 1u);
  EXPECT_EQ(pool.localIdChanges(), 0u);  // the first id is no change

  // The order matters: id 5 was accepted while nobody else was listed, and the arrival of player 9
  // is what makes the pool derive the id again and pick up 6.
  sim_->AddRemotePlayer(9, sim_->AddPed());
  sim_->SetLocalId(l.localId, 6);
  EXPECT_EQ(pool.GetLocalPlayerId(), 6);
  EXPECT_EQ(log_.Count("[INF]SampPool: another player joined - re-deriving the local player id"), 1u);
  EXPECT_EQ(log_.Count("[INF]SampPool: local player id changed 5 -> 6 (reconnect?)"), 1u);
  EXPECT_EQ(pool.localIdChanges(), 1u);
  // Asking again with nothing changed must not count as another change.
  EXPECT_EQ(pool.GetLocalPlayerId(), 6);
  EXPECT_EQ(pool.localIdChanges(), 1u);
}

TEST_P(SampPoolPlayers, AnOffsetClaimingARemotePlayersIdIsDiscarded) {
  SampPool& pool = Start(GetParam());
  const SimPoolLayout& l = sim_->Layout();
  sim_->SetLocalName(l.localName, "Me");
  sim_->AddRemotePlayer(9, sim_->AddPed());
  sim_->SetLocalId(l.localId, 9);  // the row's offset names a listed remote player
  const int id = pool.GetLocalPlayerId();
  EXPECT_NE(id, 9);
  // Another offset may still yield some id in this layout, so either outcome is accepted. The
  // warning is due only when no id was found.
  if (id < 0) {
    EXPECT_EQ(log_.Count("[WRN]SampPool: could not determine the local player id ("), 1u);
  }

  SampPool& again = Start(GetParam());
  sim_->SetLocalName(sim_->Layout().localName, "Me");
  sim_->AddRemotePlayer(9, sim_->AddPed());
  sim_->SetLocalId(sim_->Layout().localId, 3);
  // Here the id is accepted first and contradicted afterwards, unlike the half above, where the
  // claim was wrong from the start.
  ASSERT_EQ(again.GetLocalPlayerId(), 3);
  sim_->SetListed(3, 1);  // id 3 becomes a remote player's (listed): the offset is wrong
  EXPECT_EQ(again.GetLocalPlayerId(), -1);
  EXPECT_EQ(log_.Count("claims we are player 3, but that id belongs to a connected remote player"), 1u);
  // Losing an accepted id, 3 to -1, counts as a change, though gaining the first one does not.
  EXPECT_EQ(again.localIdChanges(), 1u);
}

TEST_P(SampPoolPlayers, APeerHeardUnderAnotherNameMarksTheIdRemote) {
  SampPool& pool = Start(GetParam());
  sim_->SetLocalName(sim_->Layout().localName, "Me");
  // Neither 42 nor 43 is listed in the pool, so only the peer view can decide. Player 43 is heard
  // under our own name and is therefore not taken for someone else.
  settings_.livePeers[42] = "Someone";
  settings_.livePeers[43] = "Me";
  EXPECT_TRUE(pool.IsIdOfRemotePlayer(42));
  EXPECT_FALSE(pool.IsIdOfRemotePlayer(43));
  // Ids run from 0 to 1003; the first one past the end and a negative one are both answered with
  // false.
  EXPECT_FALSE(pool.IsIdOfRemotePlayer(1004));
  EXPECT_FALSE(pool.IsIdOfRemotePlayer(-1));
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, SampPoolPlayers, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           std::string name = SampPoolVersionName(info.param);
                           // Dots and dashes are not allowed in googletest parameter names, so
                           // both turn into underscores.
                           for (char& c : name)
                             if (c == '.' || c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace qv::test
