// The layer's game addresses, offsets and routine rows against a copy typed
// out separately: a slip in either shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_routines.h"

namespace {

namespace A = qv::assets::rw::GameAddresses;
namespace R = qv::assets::rw::routines;
using qv::platform::CallConv;

// Each pair holds the layer's constant first and the value typed here second. Addresses, field
// offsets, entry sizes and counts share one list because the comparison is the same plain 32-bit
// one for each of them.
TEST(RwTables, DataAddressesAndOffsets) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {A::kModelInfoTable, 0xA9B0C8}, {A::kStreamingTable, 0x8E4CC0}, {A::kStreamingEntrySize, 20},
      {A::kTxdPoolPtr, 0xC8800C},     {A::kTxdEntrySize, 12},         {A::kCurrentModelId, 0xB71840},
      {A::kInfoRefCount, 0x08},       {A::kInfoTxdSlot, 0x0A},        {A::kInfoObjectInfo, 0x10},
      {A::kInfoFlags, 0x12},          {A::kInfoColModel, 0x14},       {A::kInfoRwObject, 0x1C},
      {A::kVehicleInfoStructure, 0x5C}, {A::kVirtualGetModelType, 4}, {A::kVirtualSetClump, 16},
      {A::kColModelSize, 48},         {A::kColSlot, 0x28},            {A::kColFlag, 0x29},
      {A::kColData, 0x2C},            {A::kColDataTriangleCount, 0x04}, {A::kColDataLineCount, 0x06},
      {A::kColDataLines, 0x10},       {A::kColDataTriangles, 0x18},   {A::kTriangleSize, 8},
      {A::kTriangleLight, 7},         {A::kLineSize, 32},             {A::kLineStartZ, 8},
      {A::kTexRaster, 0x00},          {A::kTexDictionary, 0x04},      {A::kTexLink, 0x08},
      {A::kTexName, 0x10},            {A::kDictTextureList, 0x08},    {A::kEntityModel, 0x22},
      {A::kModelIdCount, 20000},      {A::kScratchModelInfoSize, 256}, {A::kColSlotCustom, 169},
      {A::kDefaultLight, 0x1C},       {A::kMainCamera, 0xC1703C},     {A::kRwD3d9Device, 0xC97C28},
      {A::kCameraFrame, 0x04},        {A::kCameraViewWindow, 0x68},   {A::kFrameModelling, 0x10},
      {A::kMatrixBytes, 64},          {A::kAtomicBoundingSphere, 0x1C},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each wrong
  // row. A failure prints the two values but not the constant's name, so look for the expected
  // value in the list above.
  for (const auto& [actual, expected] : rows) EXPECT_EQ(actual, expected);
}

// A routine added to kAllRoutines, moved to another address or given another convention fails here
// until the same change is made by hand in this map.
TEST(RwTables, EveryRoutineHasItsAddressAndConvention) {
  const CallConv S = CallConv::kCdecl, M = CallConv::kThiscall, F = CallConv::kFastcall;
  // Keyed by address, so the order of rows in kAllRoutines does not matter. The convention decides
  // where arguments travel and who pops the stack, which is why it is checked along with the
  // address.
  const std::map<uint32_t, CallConv> expected = {
      {0x7ECEF0, S}, {0x7ED2D0, S}, {0x7ECE20, S}, {0x804C30, S}, {0x74B420, S}, {0x74A310, S}, {0x7498E0, S},
      {0x749B70, S}, {0x7F3600, S}, {0x7F36A0, S}, {0x7F39F0, S}, {0x7F3980, S}, {0x7F3A90, S}, {0x7F3A70, S},
      {0x7F34F0, S}, {0x7F34D0, S}, {0x4C75A0, F}, {0x7FB230, S}, {0x7FB020, S}, {0x7FB2D0, S}, {0x7FAEC0, S},
      {0x731C80, S}, {0x7319C0, S}, {0x731A00, S}, {0x731A30, S}, {0x408340, S}, {0x41B350, S}, {0x4C5400, S},
      {0x4087E0, S}, {0x40EA10, S}, {0x4089A0, S}, {0x4C95C0, M}, {0x4C7410, M}, {0x4C9580, S}, {0x537150, S},
      {0x537580, S}, {0x537EE0, S}, {0x537CE0, S}, {0x4C4BC0, M}, {0x5B2C20, S}, {0x5DB650, S}, {0x72F420, S},
      {0x4C7340, M}, {0x6E3D10, M}, {0x6A3440, M}, {0x6CE2B0, M}, {0x6C4530, M}, {0x6CABB0, M}, {0x6B7050, M},
      {0x6A65D0, M}, {0x6C7FB0, M}, {0x6CDCA0, M}, {0x6B89B0, M}, {0x6CF1A0, M}, {0x6F1140, M}, {0x6B8970, M},
      {0x6D6A40, M}, {0x6A0770, M}, {0x6B1880, M}, {0x6B4410, M}, {0x6A4400, M}, {0x6AF1D0, M}, {0x6AF250, M},
      {0x6AAB50, M}, {0x6C9260, M}, {0x6C94A0, M}, {0x5A81E0, S}, {0x7EE4F0, S}, {0x7EE4B0, S}, {0x7EE410, S},
      {0x7EE1D0, S}, {0x7EE2A0, S}, {0x7F0410, S}, {0x7F05A0, S}, {0x7F0910, S}, {0x7F0990, S}, {0x749B20, S},
      {0x72FB30, S}, {0x734650, S}, {0x735D90, S}, {0x735D30, S},
  };
  std::map<uint32_t, CallConv> actual;
  for (const auto& row : R::kAllRoutines) {
    // emplace drops a second row with the same address and reports false. Without this check a
    // duplicate would go unnoticed, since the map would still hold one entry for it and could
    // equal the expected one.
    EXPECT_TRUE(actual.emplace(row.address, row.convention).second) << std::hex << row.address << " listed twice";
    EXPECT_NE(std::string(row.name), "");
  }
  // Map equality covers missing rows, extra rows and wrong conventions in one comparison.
  EXPECT_EQ(actual, expected);
}

}  // namespace
