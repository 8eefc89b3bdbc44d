// The local-network rule itself: every row of the shared host table through
// ClassifyHost and through a URL, the range table against the download
// check's addresses, and the host mapping's own steps.
#include <gtest/gtest.h>

#include <string>

#include "platform/http/host_mapping.h"
#include "platform/http/http_get.h"
#include "platform/http/local_address.h"
#include "support/local_host_cases.h"

namespace qv::test {
namespace {

using platform::ClassifyHost;
using platform::HostReach;

std::string Shown(std::string_view host) {
  std::string out;
  for (unsigned char c : host) {
    char buf[8];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(LocalAddressRule, EveryTableRowThroughClassifyHostAndAUrl) {
  for (const LocalHostCase& c : kLocalHostCases) {
    const HostReach reach = ClassifyHost(c.host);
    const std::string url = "https://" + std::string(c.host) + "/path?secret=1";
    const char* refusal = platform::LocalNetworkRefusal(url, "");
    switch (c.verdict) {
      case HostVerdict::kLocal:
        EXPECT_EQ(reach, HostReach::Local) << Shown(c.host) << " - " << c.why;
        break;
      case HostVerdict::kRefused:
        EXPECT_TRUE(reach == HostReach::Malformed || reach == HostReach::Unmappable) << Shown(c.host) << " - " << c.why;
        break;
      case HostVerdict::kPublic:
        EXPECT_EQ(reach, HostReach::Public) << Shown(c.host) << " - " << c.why;
        break;
    }
    EXPECT_EQ(refusal == nullptr, c.verdict == HostVerdict::kPublic) << Shown(c.host) << " - " << c.why;
  }
}

TEST(LocalAddressRule, RefusalsNameWhatWasWrong) {
  EXPECT_STREQ(platform::LocalNetworkRefusal("https://\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA6.1/", ""),
               "host is on the player's own machine or network");
  EXPECT_STREQ(platform::LocalNetworkRefusal("https://256.1/", ""), "host is not a valid address");
  // A browser drops tabs and line breaks anywhere in a URL, the slashes too.
  EXPECT_STREQ(platform::LocalNetworkRefusal("http:/\t/localhost/", ""), "host is on the player's own machine or network");
  EXPECT_STREQ(platform::LocalNetworkRefusal("https://a\xEF\xBF\xBD.example/", ""),
               "host holds characters no browser maps (disallowed or not UTF-8)");
  // The player's list names a host as the URL spells it; a mapped spelling
  // of a listed host is not that host.
  EXPECT_EQ(platform::LocalNetworkRefusal("https://localhost:8080/", "localhost"), nullptr);
  EXPECT_NE(platform::LocalNetworkRefusal("https://\xE2\x84\x93ocalhost/", "localhost"), nullptr);
  EXPECT_NE(platform::LocalNetworkRefusal("https://a\xEF\xBF\xBD.example/", "a\xEF\xBF\xBD.example"), nullptr);
}

// A host is read only within its own bytes: an escape cut off by the host's
// end is malformed, whatever follows it where the host was cut from.
TEST(LocalAddressRule, AnEscapeCutOffByTheHostsEndIsMalformed) {
  const std::string_view cutFrom = "cdn%41.example";
  EXPECT_EQ(ClassifyHost(cutFrom.substr(0, 5)), HostReach::Malformed);  // "cdn%4"
  EXPECT_EQ(ClassifyHost(cutFrom.substr(0, 4)), HostReach::Malformed);  // "cdn%"
  EXPECT_EQ(ClassifyHost(cutFrom), HostReach::Public);                  // "cdnA.example"
}

// The host ends where a browser ends it: a user part after '\', '?', '#'
// or '/' is no user part; tabs and line breaks anywhere before are dropped,
// and nothing after the host (however long) changes the answer.
TEST(LocalAddressRule, TheHostEndsWhereTheBrowserEndsIt) {
  const std::string longPath = "/" + std::string(4096, 'a') + "\t@x";
  const struct {
    std::string url;
    bool refused;
  } cases[] = {
      {"https://127.0.0.1\\@cdn.example/", true},
      {"https://127.0.0.1?@cdn.example/", true},
      {"https://127.0.0.1#@cdn.example/", true},
      {"https://127.0.0.1/@cdn.example/", true},
      {"https://cdn.example@127.0.0.1/", true},
      {"https://cdn.example\\@127.0.0.1/", false},
      {"https:\\\\/127.0.0.1/", true},
      {"https:127.0.0.1", true},
      {"https://127.0.0.\t1" + longPath, true},
      {"https://cdn.example" + longPath, false},
      {"https://cdn.example/\n@127.0.0.1", false},
      {"https://cdn.exa\tmple@127.0.0.1/", true},
      {"https://cdn.example?\t@127.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::LocalNetworkRefusal(c.url, "") != nullptr, c.refused) << Shown(c.url);
}

// The sub-request hooks' question, read as a browser reads the URL.
TEST(LocalAddressRule, SchemesThatNameAHost) {
  const struct {
    const char* url;
    bool namesAHost;
  } cases[] = {
      {"https://cdn.test/", true},       {"HTTP://cdn.test/", true},     {"ws://cdn.test/", true},
      {"WsS://cdn.test/", true},         {"ftp://cdn.test/", true},      {"ht\ttps://cdn.test/", true},
      {" https://cdn.test/", true},      {"\x01\x1F https://x/", true}, {"h\nt\rtp://x/", true},
      {"data:text/html,x", false},       {"blob:https://cdn.test/1", false}, {"about:blank", false},
      {"javascript:alert(1)", false},    {"h ttps://cdn.test/", false},  {"httpx://cdn.test/", false},
      {"no scheme at all", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::UrlNamesAHost(c.url), c.namesAHost) << Shown(c.url);
}

// The download check reads resolved addresses through the same table.
TEST(LocalAddressRule, DownloadsUseTheSameRanges) {
  for (const LocalHostCase& c : kLocalHostCases) {
    const std::string_view h = c.host;
    core::HttpAddress a;
    unsigned b[4];
    char tail;
    if (std::sscanf(std::string(h).c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) continue;
    for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<uint8_t>(b[i]);
    EXPECT_EQ(core::IsLocalNetworkAddress(a), c.verdict == HostVerdict::kLocal) << h;
    core::HttpAddress mapped;  // the same as ::ffff:a.b.c.d
    mapped.v6 = true;
    mapped.bytes[10] = mapped.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) mapped.bytes[12 + i] = a.bytes[i];
    EXPECT_EQ(core::IsLocalNetworkAddress(mapped), c.verdict == HostVerdict::kLocal) << h;
  }
}

TEST(HostMapping, FoldsRemovesAndRefuses) {
  const struct {
    const char* in;
    platform::HostMapResult result;
    const char* out;
  } cases[] = {
      {"Example.COM", platform::HostMapResult::kOk, "example.com"},
      {"a\xC2\xAD" "b\xE2\x80\x8B" "c", platform::HostMapResult::kOk, "abc"},                 // soft hyphen, ZWSP
      {"\xEF\xBC\xA1\xE3\x80\x82\xEF\xBD\x82", platform::HostMapResult::kOk, "a.b"},          // full-width A, 。, b
      {"\xC3\x9C" "ber", platform::HostMapResult::kOk, "\xC3\xBC" "ber"},                    // Ü -> ü
      {"\xC3\x9F", platform::HostMapResult::kOk, "\xC3\x9F"},                                // ß kept
      {"\xE2\x91\xB4", platform::HostMapResult::kOk, "(1)"},                                 // ⑴
      {"\xC7\x84", platform::HostMapResult::kOk, "d\xC5\xBE"},                               // Ǆ -> dž
      {"a\xEF\xBF\xBD", platform::HostMapResult::kDisallowed, ""},                           // U+FFFD
      {"\xF4\x8F\xBF\xBF", platform::HostMapResult::kDisallowed, ""},                        // U+10FFFF
      {"a\xC0\x80", platform::HostMapResult::kBadUtf8, ""},                                  // overlong NUL
      {"127\xE0\x80\xAE" "1", platform::HostMapResult::kBadUtf8, ""},                        // overlong '.' in 3 bytes
      {"127\xF0\x80\x80\xAE" "1", platform::HostMapResult::kBadUtf8, ""},                    // overlong '.' in 4 bytes
      {"\xE0\xA0\x80", platform::HostMapResult::kOk, "\xE0\xA0\x80"},                        // U+0800, the first 3-byte
      {"\xF4\x90\x80\x80", platform::HostMapResult::kBadUtf8, ""},                           // past U+10FFFF
      {"\xE2\x91", platform::HostMapResult::kBadUtf8, ""},                                   // cut short
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(platform::MapHostUts46(c.in, &out), c.result) << Shown(c.in);
    if (c.result == platform::HostMapResult::kOk) {
      EXPECT_EQ(out, c.out) << Shown(c.in);
    }
  }
  EXPECT_STRNE(platform::HostMappingUnicodeVersion(), "");
}

}  // namespace
}  // namespace qv::test
