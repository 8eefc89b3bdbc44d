// The crash fixes' sites, bytes, routines and data against a copy typed out
// separately: a slip in either shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/rw/game_addresses.h"
#include "fixes/crash/crash_fix_layout.h"
#include "world/clothes/clothes_layout.h"

namespace qv::fixes::crash {
namespace {

using platform::CallConv;
using Bytes = std::vector<uint8_t>;

// The expected bytes sit in a vector of their own, so comparing against it catches a wrong length
// as well as a wrong byte.
struct TypedSite {
  uint32_t address;
  Bytes bytes;
};
// The first entry of `sites` must be the five-byte call at `site`: the redirect test decodes its
// displacement from bytes 1 to 4 of that entry. Further entries are other places the row expects
// to find unchanged, such as the callee's first bytes.
struct TypedRedirect {
  std::string id;
  uint32_t site;
  uint32_t callee;
  std::vector<TypedSite> sites;
};

// Copies exactly `length` bytes out of the table's storage. A table row whose length is off by one
// therefore fails the vector comparison even when its leading bytes agree.
Bytes Of(const VerifiedSite& s) { return Bytes(s.bytes, s.bytes + s.length); }

TEST(CrashFixTables, RedirectRowsMatchTheTypedCopy) {
  const std::vector<TypedRedirect> typed = {
      {"pedskel_hitcol_crash", 0x4C7364, 0x4C6D90,
       {{0x4C7364, {0xE8, 0x27, 0xFA, 0xFF, 0xFF}},
        {0x4C6DB5, {0xE8, 0x86, 0xDC, 0x26, 0x00}},
        {0x734A40, {0x51, 0x8B, 0x4C, 0x24, 0x08, 0x8D, 0x44, 0x24, 0x00}}}},
      {"pedtask_nulltask_crash", 0x5E5E7E, 0x6819D0,
       {{0x5E5E7E, {0xE8, 0x4D, 0xBB, 0x09, 0x00}}, {0x6819D0, {0x33, 0xC0, 0x83, 0x3C, 0x81, 0x00, 0x75, 0x20}}}},
      {"animblock_missing_crash", 0x48C3A4, 0x4D3940, {{0x48C3A4, {0xE8, 0x97, 0x75, 0x04, 0x00}}, {0x4D3940, {0xE9}}}},
      {"pedanim_noclump_crash", 0x685815, 0x4D4610,
       {{0x685815, {0xE8, 0xF6, 0xED, 0xE4, 0xFF}}, {0x4D4610, {0x83, 0xEC, 0x14, 0x8B, 0x4C, 0x24, 0x18}}}},
      {"texread_nulllock_crash", 0x4CDCD9, 0x7EC9D0, {{0x4CDCD9, {0xE8, 0xF2, 0xEC, 0x31, 0x00}}}},
      {"cutscene_txd_parent", 0x5373A0, 0x4C75A0,
       {{0x5373A0, {0xE8, 0xFB, 0x01, 0xF9, 0xFF}},
        {0x4C7510, {0xA1, 0x88, 0xE6, 0xB4, 0x00}},
        {0x731720, {0x56, 0x57, 0xE8, 0x69, 0x23, 0x0C, 0x00}},
        {0x7F34D0, {0x8B, 0x0D, 0x24, 0x7B, 0xC9, 0x00}}}},
  };
  // This must be fatal: the loop below indexes `kRedirects` by the typed copy's size and would run
  // past a shorter table. It also means a redirect added to the table needs a typed row here, in
  // the same position.
  ASSERT_EQ(std::size(kRedirects), typed.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    const RedirectRow& r = kRedirects[i];
    SCOPED_TRACE(typed[i].id);
    EXPECT_EQ(r.id, typed[i].id);
    EXPECT_EQ(r.site, typed[i].site);
    EXPECT_EQ(r.callee, typed[i].callee);
    // Fatal for the same reason, one level down: the inner loop takes its bound from the table and
    // indexes the typed sites with it.
    ASSERT_EQ(r.sites.size(), typed[i].sites.size());
    for (size_t k = 0; k < r.sites.size(); ++k) {
      EXPECT_EQ(r.sites[k].address, typed[i].sites[k].address);
      EXPECT_EQ(Of(r.sites[k]), typed[i].sites[k].bytes);
    }
    // The stock call at the site reaches the callee.
    const Bytes& call = typed[i].sites[0].bytes;
    // The displacement is stored low byte first. The top byte is cast before the shift because a
    // backward call has 0xFF there, which does not fit a signed int shifted by 24.
    const uint32_t rel = call[1] | call[2] << 8 | call[3] << 16 | static_cast<uint32_t>(call[4]) << 24;
    // The displacement counts from the end of the five-byte call, and unsigned wraparound handles
    // backward calls. For the first row, 0x4C7364 + 5 + 0xFFFFFA27 wraps to 0x4C6D90; for the
    // second, 0x5E5E7E + 5 + 0x9BB4D gives 0x6819D0.
    EXPECT_EQ(r.site + 5 + rel, r.callee);
  }
}

TEST(CrashFixTables, DetourSitesMatchTheTypedCopy) {
  // Spans let site arrays of different lengths share one row type. Each is paired by hand with its
  // typed copy, in the order the array declares its sites, since the loop compares them by index.
  const std::vector<std::pair<std::span<const VerifiedSite>, std::vector<TypedSite>>> rows = {
      {kColShadowSites,
       {{0x710310, {0x6A, 0xFF, 0x68, 0xD8, 0x8B, 0x84, 0x00}},
        {0x70FAE0, {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x68, 0xB8, 0x8B, 0x84, 0x00}},
        {0x535300, {0x8A, 0x41, 0x36, 0x24, 0x07, 0x3C, 0x02}}}},
      {kEnvMapUseSites,
       {{0x705D20, {0x83, 0xEC, 0x54, 0x8B, 0x01}},
        {0x705D45, {0x8B, 0x68, 0x60, 0x8B, 0x5D, 0x0C}},
        {0x70694A, {0x89, 0x41, 0x60}}}},
      {kEnvMapRebuildSites, {{0x706870, {0x83, 0xEC, 0x08, 0x53, 0x55}}, {0x706890, {0x8B, 0x59, 0x0C}}}},
      {kAnimAssocSites, {{0x4D6C00, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x0D, 0x78, 0xF8, 0xB5, 0x00}}}},
      {kVehicleFadeSites, {{0x6D2980, {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x18, 0x50, 0xE8, 0x94, 0x01, 0x06, 0x00}}}},
      {kTexFindSites, {{0x7F39F0, {0x8B, 0x44, 0x24, 0x04, 0x53, 0x83, 0xC0, 0x08}}}},
      {kDynVbSites, {{0x7F5A00, {0xA1, 0x8C, 0x7B, 0xC9, 0x00, 0x53, 0x8B, 0x5C, 0x24, 0x08}}}},
  };
  for (const auto& [sites, typed] : rows) {
    // Guards the indexing of `typed` below. A failure leaves the whole test, so the rows after it
    // are not compared in that run.
    ASSERT_EQ(sites.size(), typed.size());
    for (size_t k = 0; k < sites.size(); ++k) {
      // The rows carry no name, so the address identifies a failure. It is printed in decimal:
      // 0x710310 shows as 7406352.
      SCOPED_TRACE(typed[k].address);
      EXPECT_EQ(sites[k].address, typed[k].address);
      EXPECT_EQ(Of(sites[k]), typed[k].bytes);
    }
  }
}

TEST(CrashFixTables, RoutinesHaveTheirAddressesAndConventions) {
  const CallConv S = CallConv::kCdecl, F = CallConv::kFastcall;
  // Each row pairs what the declaration says with what was typed. The convention matters as much
  // as the address: a wrong one would put arguments in the wrong place or leave the stack
  // unbalanced at the call.
  struct Row {
    uint32_t address, expected;
    CallConv convention, expectedConvention;
  };
  const Row rows[] = {
      {kBuildHitColModel.Address(), 0x4C6D90, kBuildHitColModel.kConvention, F},
      {kClumpSkinnedAtomic.Address(), 0x734A40, kClumpSkinnedAtomic.kConvention, S},
      {kActiveTask.Address(), 0x6819D0, kActiveTask.kConvention, F},
      {kFindAnimBlock.Address(), 0x4D3940, kFindAnimBlock.kConvention, S},
      {kBlendAnimation.Address(), 0x4D4610, kBlendAnimation.kConvention, S},
      {kStreamRead.Address(), 0x7EC9D0, kStreamRead.kConvention, S},
      {kSearchVehicleDictionary.Address(), 0x4C75A0, kSearchVehicleDictionary.kConvention, F},
      {kSetTextureFindCallback.Address(), 0x7F34D0, kSetTextureFindCallback.kConvention, S},
      {kVehicleTextureFind.Address(), 0x4C7510, kVehicleTextureFind.kConvention, S},
      {kChainTextureFind.Address(), 0x731720, kChainTextureFind.kConvention, S},
      // Thiscall with EDX = 0, declared as fastcall (object, 0).
      {kCameraLookMode.Address(), 0x50AE90, kCameraLookMode.kConvention, F},
      {kEntityColModel.Address(), 0x535300, kEntityColModel.kConvention, F},
      {kRadarSinCos.Address(), 0x583670, kRadarSinCos.kConvention, S},
      {kColShadowRegister.Address(), 0x710310, kColShadowRegister.kConvention, S},
      {kColShadowUse.Address(), 0x70FAE0, kColShadowUse.kConvention, S},
      {kEnvMapUse.Address(), 0x705D20, kEnvMapUse.kConvention, F},
      {kEnvMapRebuild.Address(), 0x706870, kEnvMapRebuild.kConvention, F},
      {kClearAnimAssociations.Address(), 0x4D6C00, kClearAnimAssociations.kConvention, S},
      {kVehicleFade.Address(), 0x6D2980, kVehicleFade.kConvention, F},
      {kRwTexDictionaryFindNamedTexture.Address(), 0x7F39F0, kRwTexDictionaryFindNamedTexture.kConvention, S},
      {kCreateDynamicVertexBuffer.Address(), 0x7F5A00, kCreateDynamicVertexBuffer.kConvention, S},
  };
  for (const Row& r : rows) {
    // Names the failing routine by its typed address, in decimal, because a row has no text label.
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(r.address, r.expected);
    EXPECT_EQ(r.convention, r.expectedConvention);
  }
}

TEST(CrashFixTables, DataAddressesAndOffsets) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {kMenuActive, 0xBA67A1},   {kTheCamera, 0xB6F028},        {kActiveCamIndex, 0xB6F081},
      {kCamTargets, 0xB6F3B8},   {kCamStride, 568},             {kDynVbList, 0xC97B8C},
      {kModelInfoTable, 0xA9B0C8}, {kRwD3d9Device, 0xC97C28},   {kColModelData, 0x2C},
      {kEntityModel, 0x22},      {kEntityRwObject, 0x18},       {kColShadowTriCount, 0x20},
      {kColShadowVertCount, 0x24}, {kColShadowVerts, 0x28},     {kColShadowTris, 0x2C},
      {kEnvMapRaster, 0x60},     {kDynVbNodeNext, 16},          {kSpareVertexBufferBytes, 0x200000},
      {kScratchBytes, 65536},    {kDummyAnimBlockBytes, 64},    {kDynVbWalkLimit, 8192},
  };
  // A failure prints the two values but not the constant's name, so look the expected value up in
  // the rows above.
  for (const auto& [actual, expected] : rows) EXPECT_EQ(actual, expected);
  // Argument words by operation slot. These are callee-cleans routines, so the count decides how
  // much an operation pops: slot 6 with 3 arguments must drop 12 bytes. The array needs an entry
  // for each slot up to `kDummyTaskOps`.
  const int ops[] = {1, 0, 0, 0, 0, 1, 3, 1};
  for (size_t i = 0; i < kDummyTaskOps; ++i) EXPECT_EQ(kDummyTaskOpArgs[i], ops[i]) << i;
}

// Compares addresses of objects, not their values. Two separate declarations holding the same
// number would pass a value check and could later drift apart; they fail here at once.
TEST(CrashFixTables, FoldedAddressesHaveOneDeclarationEach) {
  // One object each: the other names are using-declarations of the game-call layer's.
  EXPECT_EQ(&assets::rw::GameAddresses::kModelInfoTable, &gta::layout::kModelInfoTable);
  EXPECT_EQ(&gta::clothes_layout::kModelInfoTable, &gta::layout::kModelInfoTable);
  // The unqualified name is looked up from the crash fixes' namespace, so this checks that their
  // own spelling leads to the shared object too.
  EXPECT_EQ(&kModelInfoTable, &gta::layout::kModelInfoTable);
  EXPECT_EQ(&kRwD3d9Device, &gta::layout::kRwD3d9Device);
  EXPECT_EQ(&assets::rw::routines::kSearchVehicleDictionary, &gta::routines::kSearchVehicleDictionary);
  EXPECT_EQ(&kSetTextureFindCallback, &assets::rw::routines::kSetTextureFindCallback);
}

}  // namespace
}  // namespace qv::fixes::crash
