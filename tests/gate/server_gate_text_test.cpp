// Text rules of the server gate: every byte here comes from the command line
// or the settings file.
#include <gtest/gtest.h>

#include <string>

#include "core/gate/server_gate.h"

namespace {

using qv::core::ServerGate;

// An octet has one to three digits, is at most 255 and has no leading zero except as a plain 0.
// Leading zeros are refused because some parsers read them as octal: 0177.0.0.1 would then mean
// 127.0.0.1. Blanks are not trimmed here, so callers have to do that first.
TEST(GateText, Ipv4LiteralNeedsFourDecimalOctets) {
  struct Case {
    const char* text;
    bool literal;
  } cases[] = {
      {"127.0.0.1", true},    {"0.0.0.0", true},     {"255.255.255.255", true}, {"10.20.30.40", true},
      {"", false},            {"1.2.3", false},      {"1.2.3.4.5", false},      {"256.1.1.1", false},
      {"1.2.3.999", false},   {"1..2.3", false},     {".1.2.3", false},         {"1.2.3.4.", false},
      {"01.2.3.4", false},    {"0177.0.0.1", false}, {"1.2.3.4a", false},       {"1234.1.1.1", false},
      {"1.2.3.-4", false},    {" 1.2.3.4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerGate::IsIpv4Literal(c.text), c.literal) << c.text;
}

// A host that begins with 127. is local only if all of it is a valid IPv4 literal. A prefix test
// alone would wave through 127.0.0.1.evil.net, which its owner can point at any machine.
TEST(GateText, LocalHostIsOnlyLoopback) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"localhost", true},        {"LOCALHOST", true},         {"LocalHost", true},    {"::1", true},
      {"127.0.0.1", true},        {"127.0.0.5", true},         {"127.255.255.255", true},
      {"127.example.net", false},  // a DNS name, not loopback
      {"127.0.0.1.evil.net", false}, {"127.", false},          {"128.0.0.1", false},   {"localhost.net", false},
      {"", false},                {"127.0.0.256", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerGate::IsLocalHost(c.host), c.local) << c.host;
}

// The value runs up to the next blank. One that starts with a dash is taken as the next flag, so
// "-h -p 7777" gives no host instead of the host "-p". A missing flag and a missing value both
// come back as an empty string.
TEST(GateText, FindArgNeedsBlankOnBothSidesOfTheFlag) {
  struct Case {
    const char* line;
    const char* flag;
    const char* value;
  } cases[] = {
      {"gta_sa.exe -c -h 1.2.3.4 -p 7777", "-h", "1.2.3.4"},
      {"gta_sa.exe -c -h 1.2.3.4 -p 7777", "-p", "7777"},
      {"-h host", "-h", "host"},                       // flag starts the line
      {"gta_sa.exe\t-h\t\thost\t-p 1", "-h", "host"},  // tabs count as blanks
      {"gta_sa.exe -hx 1.2.3.4", "-h", ""},            // not followed by a blank
      {"gta_sa.exe x-h 1.2.3.4", "-h", ""},            // not preceded by a blank
      {"gta_sa.exe -h", "-h", ""},                     // at the end: no blank behind it
      {"gta_sa.exe -hx a -h b", "-h", "b"},            // search goes on past a non-match
      {"gta_sa.exe -h -p 7777", "-h", ""},             // value that is a flag
      {"gta_sa.exe -h   ", "-h", ""},                  // nothing after the blanks
      {"C:\\g-h\\gta_sa.exe -h srv", "-h", "srv"},
      {"gta_sa.exe -n name", "-h", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerGate::FindArg(c.line, c.flag), c.value) << c.line;
}

// A port that is missing or not a number becomes 0, which the gate treats as any port. Blanks
// around both parts are trimmed.
TEST(GateText, SplitHostPort) {
  struct Case {
    const char* entry;
    const char* host;
    int port;
  } cases[] = {
      {"srv.example:7777", "srv.example", 7777},
      {" 1.2.3.4 : 7778 ", "1.2.3.4", 7778},
      {"srv.example", "srv.example", 0},
      {"srv:abc", "srv", 0},
      {"srv:99999999999", "srv", 2147483647},  // clamped, never overflows
      {":7777", "", 7777},
  };
  for (const Case& c : cases) {
    std::string host;
    // Starting from -1 shows that the function writes the port even when the entry has none.
    int port = -1;
    ServerGate::SplitHostPort(c.entry, &host, &port);
    EXPECT_EQ(host, c.host) << c.entry;
    EXPECT_EQ(port, c.port) << c.entry;
  }
}

// The text is split at commas and each piece at its equals sign. Pieces with no equals sign, no
// host or no address are dropped one by one, so a damaged entry does not cost the ones after it.
TEST(GateText, ParsePairsKeepsOnlyCompletePairs) {
  auto pairs = ServerGate::ParsePairs(" a.example = 1.2.3.4 ,broken,=5.6.7.8,b.example=, c.example=9.9.9.9,,");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].host, "a.example");
  EXPECT_EQ(pairs[0].ip, "1.2.3.4");
  EXPECT_EQ(pairs[1].host, "c.example");
  EXPECT_EQ(pairs[1].ip, "9.9.9.9");
}

// Only the first equals sign separates key and value, so a remembered pair keeps its own. A
// comment sign cuts the value even without a blank before it, and the last line needs no line end.
// Keys are compared whole: qv_servers does not answer for qv_servers_resolved.
TEST(GateText, IniValueFirstMatchKeyIgnoresCaseValueCutAtComment) {
  const std::string ini =
      "; qv_servers=commented.example\r\n"
      "# qv_servers=also.commented\r\n"
      "no equals sign here\r\n"
      "  QV_Servers = a.example:7777 , 1.2.3.4 ; trailing note\r\n"
      "qv_servers=second.example\r\n"
      "qv_servergate=off#why\n"
      "qv_servers_resolved=a.example=1.2.3.4";
  EXPECT_EQ(ServerGate::FindIniValue(ini, "qv_servers"), "a.example:7777 , 1.2.3.4");
  EXPECT_EQ(ServerGate::FindIniValue(ini, "qv_servergate"), "off");
  EXPECT_EQ(ServerGate::FindIniValue(ini, "qv_servers_resolved"), "a.example=1.2.3.4");
  EXPECT_EQ(ServerGate::FindIniValue(ini, "missing"), "");
  EXPECT_EQ(ServerGate::FindIniValue("", "qv_servers"), "");
}

TEST(GateText, TrimAndEqualsIgnoreCase) {
  EXPECT_EQ(ServerGate::Trim(" \t\r\nab c\r\n\t "), "ab c");
  EXPECT_EQ(ServerGate::Trim(" \t "), "");
  EXPECT_TRUE(ServerGate::EqualsIgnoreCase("Srv.EXAMPLE", "srv.example"));
  // A trailing dot makes a different string; the comparison folds case and does not normalise host
  // names.
  EXPECT_FALSE(ServerGate::EqualsIgnoreCase("srv.example", "srv.example."));
  EXPECT_FALSE(ServerGate::EqualsIgnoreCase("srv", "srw"));
}

TEST(GateText, RefusalLineIsExactAndBounded) {
  EXPECT_EQ(ServerGate::RefusalLine("", 7777),
            "[RAW] ServerGate: (zadna adresa):7777 neni QV server - knihovna se vubec nenacita "
            "(klic qv_servers v qv-plugin.ini)\r\n");
  EXPECT_EQ(ServerGate::RefusalLine("9.9.9.9", 0),
            "[RAW] ServerGate: 9.9.9.9:0 neni QV server - knihovna se vubec nenacita "
            "(klic qv_servers v qv-plugin.ini)\r\n");
  // A command-line host of any length, with line breaks, yields one bounded line.
  std::string hostile(5000, 'a');
  // Both breaks sit near the start, inside the part of the host that is kept, so their replacement
  // by question marks can be seen in the result.
  hostile[10] = '\n';
  hostile[11] = '\r';
  const std::string line = ServerGate::RefusalLine(hostile, 1);
  EXPECT_EQ(line.find(std::string(qv::core::kGateLoggedHostMax + 1, 'a')), std::string::npos);
  EXPECT_NE(line.find("aa??aa"), std::string::npos);
  // The only line feed is the final one, so a host cannot forge an extra log line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The 120 leaves room for the fixed wording, the port and the line end around the shortened
  // host.
  EXPECT_LT(line.size(), qv::core::kGateLoggedHostMax + 120);
}

}  // namespace
