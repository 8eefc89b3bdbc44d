// The fixes' addresses, conventions and limits against a copy typed apart from them.
#include <gtest/gtest.h>

#include <vector>

#include "assets/rw/clone_models.h"
#include "fixes/ped_body/ped_body_layout.h"
#include "world/clothes/clothes_manager.h"

namespace qv::test {
namespace {

namespace p = fixes::pedbody;
using platform::CallConv;

// The expected values are typed as plain numbers, so a production constant that changes by
// accident fails here instead of moving the tests along with it.
TEST(PedFixConstants, AddressesAndConventionsAreTheDecidedOnes) {
  struct Row {
    uint32_t address, expected;
  };
  // The two ends of the slot read differ by 0x20, the 32 bytes of the rewrite.
  const Row rows[] = {
      {p::kCreateRwObject.Address(), 0x533D30}, {p::kBuildClothesPiece.Address(), 0x5A6040},
      {p::kClothesTxdLookup.Address(), 0x5A5F70}, {p::kRebuildPlayer.Address(), 0x5A82C0},
      {p::kTxdSlotReadSite, 0x5A60EA},          {p::kTxdSlotReadEnd, 0x5A610A},
      {p::kTxdLoadStates, 0x946750},            {p::kTxdPoolPtr, 0xC8800C},
      {p::kPlayerImgEntries, 0xBC12C8},         {p::kPlayerImgValue, 0xBC12F8},
      {p::kRwD3d9Device, 0xC97C28},             {p::kModelInfoTable, 0xA9B0C8},
      // One declaration of the description, seen the same from every user.
      {p::kLastModel0Description, 0xBC1C78},    {gta::kLastModel0Description, 0xBC1C78},
  };
  for (const Row& r : rows) EXPECT_EQ(r.address, r.expected) << std::hex << r.expected;
  // Comparing the addresses shows that both names are one object, which equal values alone would
  // not prove.
  EXPECT_EQ(&p::kLastModel0Description, &gta::kLastModel0Description);
  EXPECT_EQ(p::kClothesDescriptionBytes * 1u, 120u);
  // The words are four bytes each, so 120 bytes are 30 words.
  EXPECT_EQ(assets::rw::kClothesWords * 4, 120u);
  // A detour with another convention than its target would take its arguments from the wrong place
  // or leave the stack unbalanced.
  EXPECT_EQ(decltype(p::kCreateRwObject)::kConvention, CallConv::kFastcall);
  EXPECT_EQ(decltype(p::kBuildClothesPiece)::kConvention, CallConv::kCdecl);
  EXPECT_EQ(decltype(p::kClothesTxdLookup)::kConvention, CallConv::kCdecl);
  EXPECT_EQ(decltype(p::kRebuildPlayer)::kConvention, CallConv::kCdecl);
  EXPECT_EQ(p::SetModelOnlyRoutine::kConvention, CallConv::kThiscall);
  // With 4-byte entries, slot 6 lies 24 bytes into the entity table.
  EXPECT_EQ(p::kEntitySetModelOnlySlot, 6u);
}

TEST(PedFixConstants, LimitsAndCandidates) {
  // Compared as whole vectors, so the order and the length count as well as the ids.
  EXPECT_EQ(std::vector<int32_t>(std::begin(p::kSubstituteCandidates), std::end(p::kSubstituteCandidates)),
            (std::vector<int32_t>{7, 9, 26, 23, 0}));
  EXPECT_EQ(p::kSubstitutionCap, 16u);
  EXPECT_EQ(p::kRetryWindowMs, 2000u);
  EXPECT_EQ(p::kRetryAfterFrames, 90u);
  EXPECT_EQ(p::kRebuildRetries, 5u);
  EXPECT_EQ(p::kDiagLines, 16u);
  // Valid ids therefore end at 19999.
  EXPECT_EQ(p::kModelIdCount, 20000);
}

}  // namespace
}  // namespace qv::test
