// The bridge as pages see it: the real script and C++-built delivery calls
// run in jsdom under node; navigations the pages made come back through
// OnBeforeBrowse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/fake_cef.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/osr_client.h"

namespace qv::test {
namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out;
}

std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// JSON texts the server may send: each must reach the page's handler as is.
const std::vector<std::pair<std::string, std::string>> kDeliveries = {
    {"apostrophe", "{\"t\":\"it's\"}"},
    {"backslash", "{\"t\":\"a\\\\b\\\"c\"}"},
    {"line feed", "{\"t\":\"a\nb\"}"},
    {"carriage return", "{\"t\":\"a\rb\"}"},
    {"line separator", "{\"t\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"}"},
    {"control byte", "{\"t\":\"a\x01" "b\x1F\"}"},
    {"e acute", "{\"t\":\"caf\xC3\xA9\"}"},
    {"breakout attempt", "');window.qv._deliver('pwned');//\\'"},
    {"empty", ""},
};

// The bytes every client of this test draws for its token.
constexpr uint8_t kTokenSeed = 0x3C;
const char* const kToken = "3c3d3e3f404142434445464748494a4b";

// A client whose token is kToken.
CefRefPtr<ui::OsrClient> TokenClient(std::function<void(const std::string&)> onMessage, core::LineSink& sink) {
  FakeOs os;
  for (int i = 0; i < 16; ++i) os.randomScript.push_back(static_cast<uint8_t>(kTokenSeed + i));
  platform::ScopedOsBinding bind(os);
  return new ui::OsrClient(1, 1, std::move(onMessage), sink);
}

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempFolder>();
    TempFolder* dir = dir_.get();
    const std::string script = dir->File("bridge.js"), calls = dir->File("calls.txt"), out = dir->File("out.txt");
    WriteWholeFile(script, ui::BridgeScriptFor(kToken));
    std::string lines;
    for (const auto& d : kDeliveries) lines += Hex(ui::BuildDeliveryCall(d.second)) + "\n";
    WriteWholeFile(calls, lines);
    setenv("NODE_PATH", "/usr/share/nodejs", 1);
    const std::string cmd = std::string(QV_NODE) + " '" + QV_BRIDGE_HARNESS + "' '" + script + "' '" + calls +
                            "' '" + out + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) nodeOutput_.append(buf, n);
    nodeStatus_ = pclose(p);
    std::istringstream in(ReadWholeFile(out));
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) results_[line.substr(0, tab)] = Unhex(line.substr(tab + 1));
    }
  }

  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override { ASSERT_EQ(nodeStatus_, 0) << nodeOutput_; }

  static std::string At(const std::string& key) {
    const auto it = results_.find(key);
    EXPECT_NE(it, results_.end()) << key;
    return it == results_.end() ? std::string() : it->second;
  }

  // What the plug-in's owner gets for a navigation the page made.
  static std::vector<std::string> Received(const std::string& url) {
    FakeCef cef;
    RecordingSink sink;
    std::vector<std::string> got;
    CefRefPtr<ui::OsrClient> client = TokenClient([&](const std::string& m) { got.push_back(m); }, sink);
    EXPECT_EQ(client->BridgeToken(), kToken);
    CefRefPtr<FakeRequest> request = new FakeRequest(url);
    EXPECT_TRUE(client->OnBeforeBrowse(nullptr, nullptr, request.get(), false, false)) << url;
    return got;
  }

  static inline std::unique_ptr<TempFolder> dir_;
  static inline std::map<std::string, std::string> results_;
  static inline std::string nodeOutput_;
  static inline int nodeStatus_ = -1;
};

// One node run (loading jsdom costs seconds), so the checks share one case.
TEST_F(BridgeTest, PagesAndPlugInUnderstandEachOther) {
  {
    SCOPED_TRACE("falsy data becomes an empty object");
    for (int i : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(At("emit." + std::to_string(i) + ".label"));
      EXPECT_EQ(Received(At("emit." + std::to_string(i) + ".url")),
                (std::vector<std::string>{"{\"name\":\"n\",\"data\":{}}"}));
    }
  }
  for (int i = 0; results_.count("emit." + std::to_string(i) + ".url") != 0; ++i) {
    const std::string k = "emit." + std::to_string(i);
    SCOPED_TRACE(At(k + ".label"));
    // The plug-in gets JSON.stringify's text of what the page emitted.
    EXPECT_EQ(Received(At(k + ".url")), (std::vector<std::string>{At(k + ".expected")}));
    // One hidden iframe on the root element, gone after a tick.
    EXPECT_EQ(At(k + ".count"), "1");
    EXPECT_EQ(At(k + ".display"), "none");
    EXPECT_EQ(At(k + ".parent"), "root");
    EXPECT_EQ(At(k + ".url").rfind(std::string("qv://event/") + kToken + "/", 0), 0u);
    EXPECT_EQ(At(k + ".left"), "0");
  }
  EXPECT_EQ(At("own.kept"), "yes");
  EXPECT_EQ(At("throwing.next"), "x");
  EXPECT_EQ(At("reinject.next"), "x|y");
  for (size_t i = 0; i < kDeliveries.size(); ++i) {
    SCOPED_TRACE(kDeliveries[i].first);
    EXPECT_EQ(Hex(At("deliver." + std::to_string(i))), Hex(kDeliveries[i].second));
  }
}

}  // namespace
}  // namespace qv::test
