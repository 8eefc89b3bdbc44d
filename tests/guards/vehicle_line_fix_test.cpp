// Vehicle definition lines: which get defaults appended, and what the game sees.
#include <gtest/gtest.h>

#include <string>

#include "core/guards/vehicle_line_fix.h"

namespace {

using qv::core::FixVehicleLine;
using qv::core::kVehicleLineBufferSize;

// A definition line of `n` fields: "f1, f2, …".
std::string Fields(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ", f" : "f") + std::to_string(i);
  return s;
}

std::string Fixed(const std::string& line, bool* changed = nullptr) {
  char buffer[kVehicleLineBufferSize];
  const char* out = FixVehicleLine(line.c_str(), buffer);
  if (changed) *changed = out != line.c_str();
  return out;
}

TEST(VehicleLineFix, Table) {
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {Fields(9), Fields(9)},
      {Fields(9) + ",", Fields(9) + ","},  // 9 fields: left alone, comma and all
      {Fields(10), Fields(10) + ", -1, 0.7, 0.7, -1"},
      {Fields(10) + ",", Fields(10) + ", -1, 0.7, 0.7, -1"},
      {Fields(11), Fields(11) + ", 0.7, 0.7, -1"},
      {Fields(11) + " ,\t", Fields(11) + ", 0.7, 0.7, -1"},
      {Fields(12), Fields(12) + ", 0.7, -1"},
      // The trailing comma is not a 13th field: field 13 gets its own default.
      {Fields(12) + ",", Fields(12) + ", 0.7, -1"},
      {Fields(12) + ",,", Fields(12) + ", 0.7, -1"},
      {Fields(13), Fields(13) + ", -1"},
      {Fields(13) + ",", Fields(13) + ", -1"},
      {Fields(14), Fields(14)},
      {Fields(15), Fields(15)},
      {Fields(11) + "\r\nnext, line", Fields(11) + ", 0.7, 0.7, -1"},
      {",,,,,,,,,,,,", ",,,,,,,,,,,,"},  // nothing but separators: 1 field once trimmed
      {"\r\n", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fixed(c.line), c.expected) << '"' << c.line << '"';
}

TEST(VehicleLineFix, NullAndEmptyPassThrough) {
  char buffer[kVehicleLineBufferSize];
  EXPECT_EQ(FixVehicleLine(nullptr, buffer), nullptr);
  const char* empty = "";
  EXPECT_EQ(FixVehicleLine(empty, buffer), empty);
}

TEST(VehicleLineFix, LineCapOf599Characters) {
  // An 11-field line padded in its first field to a given total length.
  auto padded = [](size_t total) {
    std::string tail = Fields(11).substr(2);  // ", f2, …, f11" after "f1"
    return std::string(total - tail.size(), 'x') + tail;
  };
  bool changed = false;
  // Room for the 14 appended characters: fixed, result exactly at the cap.
  std::string fits = padded(599 - 14);
  EXPECT_EQ(Fixed(fits, &changed), fits + ", 0.7, 0.7, -1");
  EXPECT_TRUE(changed);
  EXPECT_EQ(fits.size() + 14, 599u);
  // One character more and the defaults no longer fit: unchanged, not cut.
  std::string tight = padded(599 - 13);
  EXPECT_EQ(Fixed(tight, &changed), tight);
  EXPECT_FALSE(changed);
  // Longer than the buffer: copying it would cut the line, so it goes on as is.
  std::string longer = padded(700);
  EXPECT_EQ(Fixed(longer, &changed), longer);
  EXPECT_FALSE(changed);
  EXPECT_EQ(qv::core::CountVehicleLineFields(longer.c_str()), 0);
  EXPECT_EQ(qv::core::CountVehicleLineFields(fits.c_str()), 11);
}

}  // namespace
