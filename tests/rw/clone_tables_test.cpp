// The per-class rebuild routines, the bracket rows, the special-behaviour
// models and the clone copy sizes against a copy typed out separately.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "assets/apply_request.h"
#include "assets/rw/clone_models.h"
#include "assets/rw/model_id_brackets.h"
#include "assets/rw/vehicle_refresh.h"

namespace {

using namespace qv::assets::rw;

// The tuple holds fix, setupSuspension and setModelWithNodes in that order, and 0 means the class
// has no such routine. Class 5 has only the last one.
TEST(CloneTables, ClassRoutines) {
  const std::map<uint32_t, std::tuple<uint32_t, uint32_t, uint32_t>> expected = {
      {0, {0x6A3440, 0x6A65D0, 0}},        {1, {0x6A3440, 0x6C7FB0, 0}}, {2, {0x6CE2B0, 0x6CDCA0, 0}},
      {3, {0x6C4530, 0x6A65D0, 0}},        {4, {0x6CABB0, 0x6A65D0, 0}}, {5, {0, 0, 0x6F1140}},
      {9, {0x6B7050, 0x6B89B0, 0x6B8970}}, {10, {0x6B7050, 0x6B89B0, 0x6B8970}}, {11, {0x6A3440, 0x6CF1A0, 0}}};
  // The loop also covers classes missing from the map, such as 6 to 8 and 12 to 15, which must
  // give no value at all.
  for (uint32_t c = 0; c < 16; ++c) {
    const auto r = ClassRoutines(c);
    const auto it = expected.find(c);
    ASSERT_EQ(r.has_value(), it != expected.end()) << c;
    if (r) {
      EXPECT_EQ(std::make_tuple(r->fix, r->setupSuspension, r->setModelWithNodes), it->second) << c;
    }
  }
}

TEST(CloneTables, BracketRowsAndTheirStackArguments) {
  const std::tuple<uint32_t, std::string, int> expected[] = {
      {0x6B1880, "Auto::ProcessCtl", 0}, {0x6B4410, "SetTowLink", 2},      {0x6A4400, "BreakTowLink", 0},
      {0x6AF1D0, "GetTowHitchPos", 3},   {0x6AF250, "GetTowBarPos", 3},    {0x6AAB50, "Auto::PreRender", 0},
      {0x6C9260, "Plane::ProcessCtl", 0}, {0x6C94A0, "Plane::PreRender", 0}};
  for (size_t i = 0; i < kBracketRows.size(); ++i)
    EXPECT_EQ(std::make_tuple(kBracketRows[i].address, std::string(kBracketRows[i].label), kBracketArgs[i]),
              expected[i]);
  // The named index must still point at the plane row; reordering the rows without changing the
  // constant fails here.
  EXPECT_EQ(std::string(kBracketRows[kBracketPlaneProcessControl].label), "Plane::ProcessCtl");
}

TEST(CloneTables, SpecialModelsAndCopySizes) {
  const int32_t special[] = {403, 406, 407, 416, 420, 427, 432, 433, 438, 443, 476, 486, 490, 511, 513,
                             514, 515, 520, 524, 525, 528, 530, 531, 564, 592, 596, 597, 598, 599, 601};
  int count = 0;
  // Scanning the whole id range catches an extra model, which checking the list alone would miss.
  // The count of 30 and the 30 listed ids together fix the exact set.
  for (int32_t m = 0; m < 20000; ++m) count += qv::assets::IsSpecialVehicleModel(m);
  EXPECT_EQ(count, 30);
  for (int32_t m : special) EXPECT_TRUE(qv::assets::IsSpecialVehicleModel(m)) << m;
  // Types without a known layout, here 2, -1 and 9, give a size of 0.
  const std::pair<int32_t, uint32_t> byType[] = {{6, 776}, {7, 68}, {4, 40}, {1, 36}, {3, 36},
                                                 {5, 36},  {8, 36}, {2, 0},  {-1, 0}, {9, 0}};
  for (const auto& [type, size] : byType) EXPECT_EQ(CloneCopySizeOfType(type), size) << type;
  // The ids sit on range edges: 400 and 611 get the vehicle size while 612 falls back to 36, and
  // 311 gets 68 while 312 gets 36.
  const std::pair<uint32_t, uint32_t> byId[] = {{400, 776}, {611, 776}, {0, 68},    {311, 68},  {321, 40},
                                                {372, 40},  {312, 36},  {373, 36},  {612, 36},  {19999, 36}};
  for (const auto& [id, size] : byId) EXPECT_EQ(CloneCopySizeOfId(id), size) << id;
}

}  // namespace
