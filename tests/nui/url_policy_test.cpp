/*
 * Checks what a server may ask of the browser layers: which URLs it may open and where a rectangle
 * ends up. Each URL case writes its two settings to the shared Config, calls CheckServerUrl and
 * compares both the verdict and the logged line. The settings and the limit on refusal lines
 * outlive a single test, so the URL fixture resets the limit before each case and puts the
 * settings back afterwards. The rectangle cases need no such care, as SanitizeRect works only on
 * the four values passed in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/settings/config.h"
#include "support/log_capture.h"
#include "ui/nui/nui_manager.h"

namespace qv::test {
namespace {

using ui::NuiManager;

// The name becomes part of the generated test name, so it must be unique and made of letters,
// digits or underscores. The settings are strings because that is how Config takes them.
struct UrlCase {
  const char* name;
  std::string url;
  const char* insecure;
  const char* hosts;
  const char* reason;  // null: accepted
};

class ServerUrlTest : public ::testing::TestWithParam<UrlCase> {
 protected:
  // Without this, refusals from earlier cases would count towards the line limit, and a later case
  // could find its expected line missing.
  ServerUrlTest() { ui::ResetServerUrlRefusalLines(); }
  // Config is a single instance shared by the whole process, so a host list left here would change
  // the verdicts of other tests.
  ~ServerUrlTest() override {
    core::Config::Instance().Set(ui::kNuiAllowInsecureKey, "0");
    core::Config::Instance().Set(ui::kNuiAllowedHostsKey, "");
  }
  LogCapture log_;
};

TEST_P(ServerUrlTest, VerdictAndItsLine) {
  const UrlCase& c = GetParam();
  core::Config::Instance().Set(ui::kNuiAllowInsecureKey, c.insecure);
  core::Config::Instance().Set(ui::kNuiAllowedHostsKey, c.hosts);
  EXPECT_EQ(NuiManager::CheckServerUrl(c.url, "NuiManager"), c.reason == nullptr);
  const auto lines = log_.Messages();
  if (c.reason == nullptr) {
    // An accepted URL must leave no line at all, not merely no refusal.
    EXPECT_TRUE(lines.empty());
    return;
  }
  std::string shown = c.url.substr(0, 180);
  for (char& ch : shown) {
    // The cast matters where char is signed: the bytes of the FullWidth case would be negative,
    // count as below 0x20 and wrongly become spaces.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  // Exactly one line per refusal. The reason for plain http is 66 bytes long, so its line ends at
  // "for LAN te".
  ASSERT_EQ(lines.size(), 1u);
  // The reason is cut at 60 bytes like the URL at 180.
  EXPECT_EQ(lines[0], "[WRN]NuiManager: refused a server URL - " + std::string(c.reason).substr(0, 60) + " (" + shown + ")");
}

// Expected for every spelling of a local address, which shows that the host is turned into a
// number before its range is tested: 0x7f000001, 2130706433, 0177.0.0.1 and 127.1 all mean
// 127.0.0.1.
constexpr const char* kLocal = "host is on the player's own machine or network";
// The prefix is 20 bytes, so this is exactly 2048, the longest URL accepted; one more "a" makes it
// 2049 and refused.
const std::string kLong = "https://example.com/" + std::string(2048 - 20, 'a');

INSTANTIATE_TEST_SUITE_P(
    Urls, ServerUrlTest,
    ::testing::Values(
        UrlCase{"Empty", "", "0", "", "empty"},
        UrlCase{"Exactly2048", kLong, "0", "", nullptr},
        UrlCase{"Over2048", kLong + "a", "0", "", "absurdly long"},
        UrlCase{"Tab", "https://a.test/\tx", "0", "", "contains control characters"},
        UrlCase{"Del", "https://a.test/\x7F", "0", "", "contains control characters"},
        UrlCase{"Ftp", "ftp://a.test/", "1", "", "only http(s) URLs may be opened by a server"},
        UrlCase{"HttpRefused", "http://a.test/", "0", "",
                "plain http is refused (set nui_allow_insecure = 1 for LAN testing)"},
        UrlCase{"HttpAllowed", "HTTP://a.test/", "1", "", nullptr},
        UrlCase{"AnyHostWithEmptyList", "https://anything.test/x", "0", "", nullptr},
        UrlCase{"NoSubdomainMatch", "https://sub.example.com/", "0", " Example.COM ,foo",
                "host is not in nui_allowed_hosts"},
        UrlCase{"UserPortAndCase", "HTTPS://user:pw@EXAMPLE.com:8443/x", "0", " Example.COM ,foo", nullptr},
        UrlCase{"SecondEntry", "https://foo?x", "0", " Example.COM ,foo", nullptr},
        UrlCase{"LocalHostAlways", "https://qv.local/index.html", "0", "example.com", nullptr},
        UrlCase{"BackslashBypass", "https://evil.example\\@allowed.example/", "0", "allowed.example",
                "contains a backslash"},
        UrlCase{"TwoAtSigns", "https://a@b@example.com/", "0", "example.com", "host is not in nui_allowed_hosts"},
        UrlCase{"TwoAtSignsAcrossThePort", "https://u:@example.com:84@evil.example/", "0", "example.com",
                "host is not in nui_allowed_hosts"},
        UrlCase{"EmptyHostAgainstStrayComma", "https:///evil.example/", "0", "example.com,",
                "host is not in nui_allowed_hosts"},
        // The player's own machine and network, in every spelling a browser loads.
        UrlCase{"Loopback", "https://127.0.0.1/", "0", "", kLocal},
        UrlCase{"LocalhostName", "https://localhost/", "0", "", kLocal},
        UrlCase{"LocalhostTrailingDot", "https://LocalHost./x", "0", "", kLocal},
        UrlCase{"LocalhostSubdomain", "https://a.localhost/", "0", "", kLocal},
        UrlCase{"HexWhole", "https://0x7f000001/", "0", "", kLocal},
        UrlCase{"HexUpper", "https://0X7F000001/", "0", "", kLocal},
        UrlCase{"DecimalWhole", "https://2130706433/", "0", "", kLocal},
        UrlCase{"Octal", "https://0177.0.0.1/", "0", "", kLocal},
        UrlCase{"Shortened", "https://127.1/", "0", "", kLocal},
        UrlCase{"HexShortened", "https://0x7f.1/", "0", "", kLocal},
        UrlCase{"TrailingDot", "https://127.0.0.1./", "0", "", kLocal},
        UrlCase{"V6Loopback", "https://[::1]/", "0", "", kLocal},
        UrlCase{"V6Mapped", "https://[::ffff:127.0.0.1]/", "0", "", kLocal},
        UrlCase{"V6MappedHex", "https://[::FFFF:7f00:1]:8443/", "0", "", kLocal},
        UrlCase{"V6LinkLocal", "https://[fe80::1]/", "0", "", kLocal},
        UrlCase{"V6UniqueLocal", "https://[fd12:3456::1]/", "0", "", kLocal},
        UrlCase{"V6Unspecified", "https://[::]/", "0", "", kLocal},
        UrlCase{"Router", "https://192.168.1.1/", "0", "", kLocal},
        UrlCase{"TenWithPort", "https://10.0.0.1:8443/", "0", "", kLocal},
        UrlCase{"LinkLocal", "https://169.254.169.254/latest", "0", "", kLocal},
        UrlCase{"Rfc1918Middle", "https://172.16.0.1/", "0", "", kLocal},
        UrlCase{"Rfc1918MiddleTop", "https://172.31.255.255/", "0", "", kLocal},
        UrlCase{"Unspecified", "https://0.0.0.0/", "0", "", kLocal},
        UrlCase{"Zero", "https://0/", "0", "", kLocal},
        UrlCase{"PercentEncoded", "https://%31%32%37.0.0.1/", "0", "", kLocal},
        UrlCase{"FullWidth", "https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82" "0.0.1/", "0", "", kLocal},
        UrlCase{"BehindUserInfo", "https://a@b@127.0.0.1/", "0", "", kLocal},
        UrlCase{"ExtraSlashes", "https:////127.0.0.1/", "0", "", kLocal},
        UrlCase{"PlainHttpLan", "http://192.168.0.10/", "1", "", kLocal},
        UrlCase{"NotANumber", "https://256.0.0.1/", "0", "", "host is not a valid address"},
        UrlCase{"FiveParts", "https://1.2.3.4.5/", "0", "", "host is not a valid address"},
        UrlCase{"BadOctal", "https://08.0.0.1/", "0", "", "host is not a valid address"},
        UrlCase{"BadV6", "https://[::1::2]/", "0", "", "host is not a valid address"},
        UrlCase{"NoHost", "https://", "0", "", "host is not a valid address"},
        // Neighbours that are elsewhere.
        UrlCase{"Public", "https://8.8.8.8/", "0", "", nullptr},
        UrlCase{"NextTo172Private", "https://172.32.0.1/", "0", "", nullptr},
        UrlCase{"NextTo192Private", "https://192.169.0.1/", "0", "", nullptr},
        UrlCase{"V6Public", "https://[2001:db8::1]/", "0", "", nullptr},
        UrlCase{"NameStartingLocalhost", "https://localhost.example/", "0", "", nullptr},
        UrlCase{"NameStartingWithAnAddress", "https://127.0.0.1.example/", "0", "", nullptr},
        // Named exactly by the player.
        UrlCase{"ListedRouter", "https://192.168.1.1/", "0", "192.168.1.1", nullptr},
        UrlCase{"ListedRouterOtherSpelling", "https://0xc0a80101/", "0", "192.168.1.1", kLocal},
        UrlCase{"ListedLocalhost", "https://LOCALHOST:8080/", "0", "example.com, localhost", nullptr},
        UrlCase{"ListedV6", "https://[::1]:8443/", "0", "[::1]", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerUrlWho, NullWhoIsShownAsNui) {
  LogCapture log;
  // Covers two edges at once: a null caller name is replaced in the line's prefix, and an empty
  // URL leaves the brackets empty.
  EXPECT_FALSE(NuiManager::CheckServerUrl("", nullptr));
  EXPECT_EQ(log.Count("[WRN]NUI: refused a server URL - empty ()"), 1u);
}

TEST(ServerUrlFlood, RefusalLinesAreRateLimitedButEveryUrlIsRefused) {
  ui::ResetServerUrlRefusalLines();
  LogCapture log;
  // The verdict must not depend on whether a line is still allowed, so it is checked on each of
  // the 1000 calls.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(NuiManager::CheckServerUrl("ftp://flood.test/", "NuiManager"));
  EXPECT_GE(log.Messages().size(), 1u);
  // Only a range is pinned, 1 to 40 lines for 1000 refusals, so the limiter can be tuned within it
  // without touching this test.
  EXPECT_LE(log.Messages().size(), 40u);
}

// Both arrays hold x, y, width and height as fractions of the viewport.
struct RectCase {
  const char* name;
  float in[4];
  float out[4];
};

class SanitizeRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(SanitizeRectTest, RectangleEndsInsideTheViewport) {
  // SanitizeRect changes its arguments in place, and the parameter is const, so it gets copies.
  float x = GetParam().in[0], y = GetParam().in[1], w = GetParam().in[2], h = GetParam().in[3];
  NuiManager::SanitizeRect(x, y, w, h);
  EXPECT_FLOAT_EQ(x, GetParam().out[0]);
  EXPECT_FLOAT_EQ(y, GetParam().out[1]);
  EXPECT_FLOAT_EQ(w, GetParam().out[2]);
  EXPECT_FLOAT_EQ(h, GetParam().out[3]);
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One value that is NaN, infinite or as large as a million either way discards the whole rectangle
// for the full viewport. Anything smaller is clamped: 999999 becomes x = 0.99, leaving a width of
// 1 - 0.99. That width is written as a subtraction because in float it differs from 0.01f by more
// than EXPECT_FLOAT_EQ allows. Overhang cuts 0.9 to 1 - 0.5 = 0.5, a negative position moves to 0
// with its size kept, and 0.001 is raised to 0.01.
INSTANTIATE_TEST_SUITE_P(
    Rects, SanitizeRectTest,
    ::testing::Values(RectCase{"NaN", {kNan, 0.1f, 0.5f, 0.5f}, {0, 0, 1, 1}},
                      RectCase{"PlusInf", {0.1f, 0.1f, kInf, 0.5f}, {0, 0, 1, 1}},
                      RectCase{"MinusInf", {0.1f, -kInf, 0.5f, 0.5f}, {0, 0, 1, 1}},
                      RectCase{"Million", {0.1f, 0.1f, 0.5f, 1e6f}, {0, 0, 1, 1}},
                      RectCase{"MinusMillion", {-1e6f, 0.1f, 0.5f, 0.5f}, {0, 0, 1, 1}},
                      RectCase{"FarRight", {999999.0f, 0.0f, 0.5f, 0.5f}, {0.99f, 0, 1.0f - 0.99f, 0.5f}},
                      RectCase{"Overhang", {0.5f, 0.5f, 0.9f, 0.9f}, {0.5f, 0.5f, 0.5f, 0.5f}},
                      RectCase{"Negative", {-0.2f, -0.2f, 0.5f, 0.5f}, {0, 0, 0.5f, 0.5f}},
                      RectCase{"Tiny", {0.1f, 0.1f, 0.001f, 0.001f}, {0.1f, 0.1f, 0.01f, 0.01f}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
