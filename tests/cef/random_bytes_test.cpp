/*
 * Draws random bytes through the real platform layer and checks that two 16-byte draws differ from
 * each other and from zeros, then that a one-megabyte request succeeds and is not all zero.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/os_env.h"

namespace qv::test {
namespace {

TEST(RealRandomBytes, FillsTheBufferWithFreshBytesEachCall) {
  std::array<uint8_t, 16> a{}, b{};
  ASSERT_TRUE(platform::RealOs().RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::RealOs().RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<uint8_t, 16>{}));
  std::vector<uint8_t> big(1 << 20, 0);  // more than one system call may give
  ASSERT_TRUE(platform::RealOs().RandomBytes(big.data(), big.size()));
  EXPECT_NE(std::count(big.begin(), big.end(), 0), static_cast<long>(big.size()));
}

}  // namespace
}  // namespace qv::test
