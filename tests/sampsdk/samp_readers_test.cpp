// The guarded readers over each build's layout on a simulated samp.dll.
#include <gtest/gtest.h>

#include <string>

#include "samp/samp_offsets.h"
#include "samp/samp_readers.h"
#include "platform/game_memory.h"
#include "support/sim_memory.h"
#include "support/sim_samp_dll.h"

namespace {

using kx::sdk::SampVersion;
using qv::test::ScopedMemBinding;
using qv::test::SimMemory;
using qv::test::SimSampDll;

class Readers : public ::testing::TestWithParam<SampVersion> {
 protected:
  Readers() : bind_(mem_), samp_(mem_, GetParam()), img_(samp_.Image()) {}

  bool Ready() const { return kx::sdk::IsLocalPlayerReadyIn(img_); }
  uint16_t Id() const { return kx::sdk::LocalPlayerIdIn(img_); }
  std::string Name() const { return kx::sdk::LocalPlayerNameIn(img_); }
  uint32_t Pool() const { return kx::sdk::PlayerPoolIn(img_); }
  void ExpectNothingAvailable() const {
    EXPECT_EQ(Pool(), 0u);
    EXPECT_EQ(Id(), 0xFFFF);
    EXPECT_EQ(Name(), "");
    EXPECT_FALSE(Ready());
  }

  SimMemory mem_;
  ScopedMemBinding bind_;
  SimSampDll samp_;
  kx::sdk::SampImage img_;
};

TEST_P(Readers, JoinedPlayerIsReadThroughTheBuildsOffsets) {
  EXPECT_EQ(kx::sdk::SampInfoIn(img_), SimSampDll::kNetGame);
  EXPECT_EQ(kx::sdk::RakClientSlotIn(img_), SimSampDll::kNetGame + samp_.Offsets().rakClientSlot);
  const uint32_t rpc = GetParam() == SampVersion::R4_2 ? 0 : SimSampDll::kBase + samp_.Offsets().handleRpcPacket;
  EXPECT_EQ(kx::sdk::HandleRpcPacketAddressIn(img_), rpc);
  EXPECT_EQ(Pool(), SimSampDll::kPlayerPool);
  EXPECT_EQ(Id(), 7);
  EXPECT_EQ(Name(), "Tester");
  EXPECT_TRUE(Ready());
  EXPECT_EQ(mem_.FaultCount(), 0u);
}

TEST_P(Readers, GameStateMustBeJoined) {
  samp_.SetGameState(13);
  EXPECT_FALSE(Ready());
  EXPECT_EQ(Id(), 7);  // the pool is there all the same
  samp_.SetGameState(14);
  EXPECT_TRUE(Ready());
  samp_.SetLocalPlayer(0);
  EXPECT_FALSE(Ready());
}

TEST_P(Readers, NullPointersOnTheWayMeanNotAvailable) {
  samp_.SetNetGame(0);
  EXPECT_EQ(kx::sdk::SampInfoIn(img_), 0u);
  EXPECT_EQ(kx::sdk::RakClientSlotIn(img_), 0u);
  ExpectNothingAvailable();
  samp_.SetNetGame(SimSampDll::kNetGame);
  samp_.SetPools(0);
  ExpectNothingAvailable();
  samp_.SetPools(SimSampDll::kPools);
  samp_.SetPlayerPool(0);
  ExpectNothingAvailable();
  EXPECT_EQ(mem_.FaultCount(), 0u);
}

TEST_P(Readers, UnreadableHopIsNotFollowed) {
  // The pools block behind a guard page, then in memory that is not there.
  mem_.SetPageProtection(SimSampDll::kPools, 0x1000, qv::platform::kPageReadWrite | qv::platform::kPageGuard);
  ExpectNothingAvailable();
  EXPECT_NE(mem_.PageProtection(SimSampDll::kPools) & qv::platform::kPageGuard, 0u) << "the guard page was touched";
  samp_.SetPools(0x5A000000);
  ExpectNothingAvailable();
  EXPECT_EQ(mem_.FaultCount(), 0u);
}

TEST_P(Readers, ReadStraddlingIntoANoAccessPageIsNotAvailable) {
  // The player-pool pointer's four bytes start two bytes before a no-access page.
  constexpr uint32_t kPage = 0x31000000;
  mem_.Map(kPage, 0x2000);
  const uint32_t pools = kPage + 0x1000 - 2 - samp_.Record().playerPool;
  mem_.PokeValue<uint32_t>(pools + samp_.Record().playerPool, SimSampDll::kPlayerPool);
  mem_.SetPageProtection(kPage + 0x1000, 0x1000, qv::platform::kPageNoAccess);
  samp_.SetPools(pools);
  ExpectNothingAvailable();
  EXPECT_EQ(mem_.FaultCount(), 0u) << "a read was tried across the page";
  mem_.SetPageProtection(kPage + 0x1000, 0x1000, qv::platform::kPageReadOnly);
  EXPECT_EQ(Pool(), SimSampDll::kPlayerPool);
}

TEST_P(Readers, NameIsABoundedCopyInTheBuildsLayout) {
  const std::string n15 = "Abcdefghijklmno", n16 = "Abcdefghijklmnop", n24(24, 'x');
  samp_.SetLocalPlayerName(n15);
  EXPECT_EQ(Name(), n15);
  samp_.SetLocalPlayerName(n16);
  EXPECT_EQ(Name(), n16);
  samp_.SetLocalPlayerName(n24);
  EXPECT_EQ(Name(), n24);
  samp_.SetLocalPlayerName(std::string(40, 'L'));
  EXPECT_EQ(Name(), std::string(24, 'L'));
  samp_.SetLocalPlayerName("");
  EXPECT_EQ(Name(), "");
}

TEST_P(Readers, NameNextToAnUnreadablePageReadsOnlyWhatIsThere) {
  if (kx::sdk::NameIsStringObject(GetParam())) {
    // A long name behind a null or unreadable text pointer.
    samp_.SetLocalPlayerName(std::string(20, 'n'));
    const uint32_t at = SimSampDll::kPlayerPool + samp_.Record().localPlayerName;
    mem_.PokeValue<uint32_t>(at, 0);
    EXPECT_EQ(Name(), "");
    mem_.PokeValue<uint32_t>(at, 0x5B000000);
    EXPECT_EQ(Name(), "");
    // Text that ends at a page whose neighbour cannot be read.
    mem_.Map(0x32000000, 0x2000);
    mem_.SetPageProtection(0x32001000, 0x1000, qv::platform::kPageNoAccess);
    mem_.Poke(0x32001000 - 6, "Short", 6);
    mem_.PokeValue<uint32_t>(at, 0x32001000 - 6);
    EXPECT_EQ(Name(), "Short");
  } else {
    // A player pool whose readable memory ends right after a short name.
    constexpr uint32_t kPageEnd = 0x33004000;
    const uint32_t pool = kPageEnd - 6 - samp_.Record().localPlayerName;
    mem_.Map(pool & ~0xFFFu, kPageEnd - (pool & ~0xFFFu) + 0x1000);
    mem_.SetPageProtection(kPageEnd, 0x1000, qv::platform::kPageNoAccess);
    mem_.Poke(kPageEnd - 6, "Short", 6);
    samp_.SetPlayerPool(pool);
    EXPECT_EQ(Name(), "Short");
  }
  EXPECT_EQ(mem_.FaultCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachBuild, Readers,
                         ::testing::Values(SampVersion::R1, SampVersion::R2, SampVersion::DL_R1, SampVersion::R3,
                                           SampVersion::R4, SampVersion::R4_2, SampVersion::R5),
                         [](const auto& info) { return "v" + std::to_string(static_cast<uint32_t>(info.param)); });

// 0.3.DL-R1 has two layouts of the local id and name on record: the reader
// takes the one that reads as a printable name with an id in range.
TEST(DlReaders, TheLocalPlayerComesFromWhicheverLayoutReadsPlausibly) {
  SimMemory mem;
  ScopedMemBinding bind(mem);
  SimSampDll samp(mem, SampVersion::DL_R1);
  const kx::sdk::SampImage img = samp.Image();
  // The first layout holds the player: it is preferred.
  EXPECT_EQ(kx::sdk::LocalPlayerIdIn(img), 7);
  EXPECT_EQ(kx::sdk::LocalPlayerNameIn(img), "Tester");
  // Only the second one (a string object at +0x6, the id at +0x0) does.
  samp.SetLocalPlayerName("");
  struct {
    char text[16] = "Other";
    uint32_t length = 5, capacity = 15;
  } object;
  mem.Poke(SimSampDll::kPlayerPool + 0x6, &object, 24);
  mem.PokeValue<uint16_t>(SimSampDll::kPlayerPool + 0x0, 12);
  EXPECT_EQ(kx::sdk::LocalPlayerIdIn(img), 12);
  EXPECT_EQ(kx::sdk::LocalPlayerNameIn(img), "Other");
  // An id out of range or a header that disagrees with its text is no reading.
  mem.PokeValue<uint16_t>(SimSampDll::kPlayerPool + 0x0, 1004);
  EXPECT_EQ(kx::sdk::LocalPlayerIdIn(img), 0xFFFF);
  mem.PokeValue<uint16_t>(SimSampDll::kPlayerPool + 0x0, 12);
  mem.PokeValue<uint32_t>(SimSampDll::kPlayerPool + 0x6 + 16, 9);
  EXPECT_EQ(kx::sdk::LocalPlayerNameIn(img), "");
}

}  // namespace
