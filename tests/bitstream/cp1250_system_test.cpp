// The table that stands in off Windows must say what Windows says.
#include <gtest/gtest.h>

#include <string>

#include "wire/cp1250.h"

namespace {

TEST(Cp1250, TableAgreesWithTheSystemForEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    std::string system;
    ASSERT_TRUE(qv::network::ConvertCp1250ToUtf8(one, system)) << b;
    EXPECT_EQ(system, qv::network::Cp1250ToUtf8FromTable(one)) << "byte 0x" << std::hex << b;
    all += one;
  }
  std::string system;
  ASSERT_TRUE(qv::network::ConvertCp1250ToUtf8(all, system));
  EXPECT_EQ(system, qv::network::Cp1250ToUtf8FromTable(all));
}

}  // namespace
