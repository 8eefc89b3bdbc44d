// The host rule and its mapping table against a WHATWG URL parser's own
// answers (node's `new URL()`, labelled at configure time).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "http/whatwg_oracle.h"
#include "platform/http/host_mapping.h"
#include "platform/http/local_address.h"

namespace qv::test::whatwg {
namespace {

using platform::ClassifyHost;
using platform::HostReach;

TEST(WhatwgOracle, EverySeedIsReadAsTheParserReadsIt) {
  int local = 0, elsewhere = 0;
  for (const OracleSeed& s : kOracleSeeds) {
    const HostReach reach = ClassifyHost(s.host);
    if (s.verdict == kLocal) {
      ++local;
      EXPECT_NE(reach, HostReach::Public) << s.host;
    } else if (s.verdict == kElsewhere) {
      ++elsewhere;
      EXPECT_EQ(reach, HostReach::Public) << s.host;
    }
  }
  EXPECT_GT(local, 1000);
  EXPECT_GT(elsewhere, 1000);
}

// The parser's mapping, code point by code point, against our table: what it
// removes we remove, what it maps to ASCII we map to the same text.
TEST(WhatwgOracle, TheMappingTableAgreesWithTheParser) {
  std::string out;
  for (uint32_t c : kOracleIgnored) {
    std::string in = "a";
    AppendUtf8(&in, c);
    in += "b";
    ASSERT_EQ(platform::MapHostUts46(in, &out), platform::HostMapResult::kOk) << std::hex << c;
    EXPECT_EQ(out, "ab") << std::hex << c;
  }
  for (const OracleMapping& m : kOracleToAscii) {
    std::string in;
    AppendUtf8(&in, m.codePoint);
    ASSERT_EQ(platform::MapHostUts46(in, &out), platform::HostMapResult::kOk) << std::hex << m.codePoint;
    EXPECT_EQ(out, m.ascii) << std::hex << m.codePoint;
  }
}

// What the fuzz target does, a fixed number of times: local seeds stay
// refused through the changes the parser ignores.
TEST(WhatwgOracle, ChangedLocalSeedsStayRefused) {
  std::mt19937 random(80);
  uint8_t ops[30];
  for (const OracleSeed& s : kOracleSeeds) {
    if (s.verdict != kLocal) continue;
    for (int round = 0; round < 8; ++round) {
      for (uint8_t& b : ops) b = static_cast<uint8_t>(random());
      const std::string host = Mutate(s, ops, sizeof ops);
      ASSERT_NE(ClassifyHost(host), HostReach::Public) << s.host << " became " << host;
    }
  }
}

}  // namespace
}  // namespace qv::test::whatwg
