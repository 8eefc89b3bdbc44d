#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/settings/config.h"
#include "support/log_capture.h"
#include "ui/nui/nui_manager.h"

namespace qv::test {
namespace {

using ui::NuiManager;

struct UrlCase {
  const char* name;
  std::string url;
  const char* insecure;
  const char* hosts;
  const char* reason;  // null: accepted
};

class ServerUrlTest : public ::testing::TestWithParam<UrlCase> {
 protected:
  ServerUrlTest() { ui::ResetServerUrlRefusalLines(); }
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
    EXPECT_TRUE(lines.empty());
    return;
  }
  std::string shown = c.url.substr(0, 180);
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  ASSERT_EQ(lines.size(), 1u);
  // The reason is cut at 60 bytes like the URL at 180.
  EXPECT_EQ(lines[0], "[WRN]NuiManager: refused a server URL - " + std::string(c.reason).substr(0, 60) + " (" + shown + ")");
}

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
                "host is not in nui_allowed_hosts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerUrlWho, NullWhoIsShownAsNui) {
  LogCapture log;
  EXPECT_FALSE(NuiManager::CheckServerUrl("", nullptr));
  EXPECT_EQ(log.Count("[WRN]NUI: refused a server URL - empty ()"), 1u);
}

TEST(ServerUrlFlood, RefusalLinesAreRateLimitedButEveryUrlIsRefused) {
  ui::ResetServerUrlRefusalLines();
  LogCapture log;
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(NuiManager::CheckServerUrl("ftp://flood.test/", "NuiManager"));
  EXPECT_GE(log.Messages().size(), 1u);
  EXPECT_LE(log.Messages().size(), 40u);
}

struct RectCase {
  const char* name;
  float in[4];
  float out[4];
};

class SanitizeRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(SanitizeRectTest, RectangleEndsInsideTheViewport) {
  float x = GetParam().in[0], y = GetParam().in[1], w = GetParam().in[2], h = GetParam().in[3];
  NuiManager::SanitizeRect(x, y, w, h);
  EXPECT_FLOAT_EQ(x, GetParam().out[0]);
  EXPECT_FLOAT_EQ(y, GetParam().out[1]);
  EXPECT_FLOAT_EQ(w, GetParam().out[2]);
  EXPECT_FLOAT_EQ(h, GetParam().out[3]);
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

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
