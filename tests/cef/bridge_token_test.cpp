// Only the page's own script may speak for it: a bridge navigation is
// delivered only with the client's token, whichever frame makes it.
#include <gtest/gtest.h>

#include "support/fake_cef.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/osr_client.h"

namespace qv::test {
namespace {

using ui::OsrClient;

// Members are built in declaration order, so bind_ receives a finished os_ and is destroyed before
// it.
class BridgeTokenTest : public ::testing::Test {
 protected:
  BridgeTokenTest() {
    // The script holds 0xA0 to 0xBF, enough for two 16-byte tokens: one client takes a0 to af, the
    // next b0 to bf.
    for (int i = 0; i < 32; ++i) os_.randomScript.push_back(static_cast<uint8_t>(0xA0 + i));
  }
  CefRefPtr<OsrClient> NewClient() {
    return new OsrClient(1, 1, [this](const std::string& m) { delivered_.push_back(m); }, sink_);
  }
  // The result is CEF's own answer: true cancels the navigation. No browser is passed, so the
  // client has to decide from the frame and the request.
  bool Browse(OsrClient& client, const std::string& url, bool mainFrame) {
    CefRefPtr<FakeFrame> frame = new FakeFrame(mainFrame, "https://a.test/");
    CefRefPtr<FakeRequest> request = new FakeRequest(url);
    return client.OnBeforeBrowse(nullptr, frame.get(), request.get(), false, false);
  }

  FakeOs os_;
  platform::ScopedOsBinding bind_{os_};
  FakeCef cef_;
  RecordingSink sink_;
  std::vector<std::string> delivered_;
};

TEST_F(BridgeTokenTest, TokenIsDrawnFromTheSystemSourcePerClient) {
  // Declarators are initialised left to right, so first draws the earlier 16 bytes.
  CefRefPtr<OsrClient> first = NewClient(), second = NewClient();
  EXPECT_EQ(first->BridgeToken(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(second->BridgeToken(), "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
}

TEST_F(BridgeTokenTest, OwnTokenFromTheHiddenChildFrameIsDelivered) {
  CefRefPtr<OsrClient> client = NewClient();
  // The payload arrives percent-decoded: %7B%22 becomes {". The navigation is cancelled even
  // though its message is delivered.
  EXPECT_TRUE(Browse(*client, "qv://event/" + std::string(client->BridgeToken()) + "/%7B%22name%22%3A%22x%22%7D", false));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"{\"name\":\"x\"}"}));
}

TEST_F(BridgeTokenTest, MessagesWithoutTheRightTokenAreCancelledAndDropped) {
  CefRefPtr<OsrClient> client = NewClient(), other = NewClient();
  std::string wrong(client->BridgeToken());
  // One hex digit changes and the length stays, so only a comparison of the whole token catches
  // it.
  wrong[5] = wrong[5] == '0' ? '1' : '0';
  // In order: no token, one wrong digit, another client's valid token, and the right token cut to
  // 31 of its 32 characters.
  const std::string urls[] = {"qv://event/%7B%7D", "qv://event/" + wrong + "/%7B%7D",
                              "qv://event/" + std::string(other->BridgeToken()) + "/%7B%7D",
                              "qv://event/" + std::string(client->BridgeToken().substr(0, 31)) + "/%7B%7D"};
  int attempts = 0;
  for (const std::string& url : urls) {
    for (bool mainFrame : {true, false}) {
      EXPECT_TRUE(Browse(*client, url, mainFrame)) << url;
      ++attempts;
    }
  }
  EXPECT_TRUE(delivered_.empty());
  // Rate-limited: a page cannot flood the log.
  for (int i = 0; i < 200; ++i) Browse(*client, urls[0], false);
  const int lines = sink_.Count("CefBackend: dropped a page message without this page's bridge token");
  EXPECT_GE(lines, 1);
  // Four URLs in two frames make 8 attempts, so 208 drops may log at most 5 + 2 + 1 = 8 lines.
  EXPECT_LE(lines, 5 + (attempts + 200) / 100 + 1);
}

TEST_F(BridgeTokenTest, ClientWithoutRandomBytesDeliversNothing) {
  // Set before the client is made, so its token draw fails.
  os_.failRandom = true;
  CefRefPtr<OsrClient> client = NewClient();
  EXPECT_EQ(client->BridgeToken(), "");
  // The token part is empty here and would equal the client's empty token in a plain comparison;
  // the message must still be dropped.
  EXPECT_TRUE(Browse(*client, "qv://event//%7B%7D", false));
  EXPECT_TRUE(Browse(*client, "qv://event/%7B%7D", false));
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace qv::test
