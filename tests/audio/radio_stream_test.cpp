// A live station's request through our own client, on a scripted transport:
// what the worker is told for each way a walk ends, and the response it is
// handed to decode.
#include "render/audio/radio_stream_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_checkpoint_port.h"
#include "support/scripted_http_transport.h"

namespace qv::render {
namespace {

using test::ScriptedTransport;
using test::V4;
using LandingKind = StreamLanding::Kind;

// Keeps what the transport was asked for after the client let it go.
class WatchedTransport : public ScriptedTransport {
 public:
  explicit WatchedTransport(std::vector<std::string>* record) : record_(record) {}
  ~WatchedTransport() override { *record_ = calls; }

 private:
  std::vector<std::string>* record_;
};

TEST(RadioStreamClient, EachEndOfTheWalkTellsTheWorkerWhetherToRetry) {
  test::ScopedCheckpointPort checkpoint(47300);
  struct Case {
    const char* name;
    std::vector<int32_t> statuses;
    std::vector<std::string> locations;
    std::vector<core::HttpAddress> addresses;  // every hop
    bool sendOk;
    LandingKind kind;
    const char* url;  // kOk
    const char* why;  // otherwise
  } cases[] = {
      {"plays", {302, 200}, {"https://cdn.example/live.mp3?key=1"}, {V4(93, 184, 216, 34)}, true, LandingKind::kOk,
       "https://cdn.example/live.mp3?key=1", ""},
      // Refused for good: the log names the host, never the query.
      {"redirected to the router", {302}, {"http://192.168.1.1/admin?pw=1"}, {V4(93, 184, 216, 34)}, true,
       LandingKind::kRefused, "", "'192.168.1.1': host is on the player's own machine or network"},
      {"a name on the LAN", {200}, {}, {V4(10, 1, 2, 3)}, true, LandingKind::kRefused, "",
       "'radio.example': resolves to a local network address"},
      {"a redirect to another scheme", {302}, {"file:///c:/x"}, {V4(93, 184, 216, 34)}, true, LandingKind::kRefused, "",
       "'radio.example': malformed redirect"},
      // Network failures: tried again.
      {"no answer", {200}, {}, {V4(93, 184, 216, 34)}, false, LandingKind::kFailed, "",
       "request failed (host unreachable / TLS / timeout)"},
      {"not found", {404}, {}, {V4(93, 184, 216, 34)}, true, LandingKind::kFailed, "", "HTTP 404"},
      {"a redirect without a target", {302}, {}, {V4(93, 184, 216, 34)}, true, LandingKind::kFailed, "", "HTTP 302"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> calls;
    auto t = std::make_unique<WatchedTransport>(&calls);
    t->statuses.assign(c.statuses.begin(), c.statuses.end());
    t->locations.assign(c.locations.begin(), c.locations.end());
    t->addresses = c.addresses;
    t->sendOk = c.sendOk;
    StreamLanding l = OpenStream(std::move(t), "http://radio.example/live", "", std::make_shared<SourceCancel>());
    EXPECT_EQ(l.kind, c.kind) << c.name;
    EXPECT_EQ(l.url, c.url) << c.name;
    EXPECT_EQ(l.why, c.why) << c.name;
    EXPECT_EQ(l.body != nullptr, c.kind == LandingKind::kOk) << c.name;
    if (l.body) {
      EXPECT_EQ(l.body->Url(), c.url) << c.name;
    }
    l.body.reset();
    // Every request closed once the landing's response is let go, none before.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), std::count(calls.begin(), calls.end(), "crack"))
        << c.name;
  }
}

// The landing's response is the decoder's: read as it arrives, with the
// length and type the server sent, open until the decoder lets go, and a
// cancel from another thread aborts it.
TEST(RadioStreamClient, TheLandingsResponseIsReadThroughOurOwnConnection) {
  test::ScopedCheckpointPort checkpoint(47300);
  std::vector<std::string> calls;
  auto t = std::make_unique<WatchedTransport>(&calls);
  WatchedTransport* wire = t.get();
  wire->addresses = {V4(93, 184, 216, 34)};
  wire->contentLength = 7;
  wire->contentType = "audio/mpeg";
  wire->chunks = {{4, "ID3x"}, {3, "abc"}};
  auto cancel = std::make_shared<SourceCancel>();
  StreamLanding l = OpenStream(std::move(t), "http://radio.example/live", "", cancel);
  ASSERT_EQ(l.kind, LandingKind::kOk);
  ASSERT_TRUE(l.body);
  EXPECT_EQ(l.body->Length(), 7);
  EXPECT_EQ(l.body->ContentType(), "audio/mpeg");
  EXPECT_FALSE(wire->Called("close")) << "the landing's response was closed before it was read";
  std::string read;
  uint8_t buffer[16];
  uint32_t got = 0;
  ASSERT_TRUE(l.body->Read(buffer, 2, &got));
  read.append(reinterpret_cast<char*>(buffer), got);
  for (int i = 0; i < 4 && got != 0; ++i) {
    ASSERT_TRUE(l.body->Read(buffer, sizeof buffer, &got));
    read.append(reinterpret_cast<char*>(buffer), got);
  }
  EXPECT_EQ(got, 0u) << "the end of the body reads as nothing";
  EXPECT_EQ(read.substr(0, 2), "ID");
  EXPECT_EQ(wire->cracked.size(), 1u) << "one request";
  EXPECT_FALSE(wire->Called("abort"));
  cancel->Cancel();
  EXPECT_TRUE(wire->Called("abort")) << "a cancel does not reach the open response";
  l.body.reset();
  EXPECT_EQ(calls.back(), "close");

  // No length or type sent: unknown, not zero.
  auto live = std::make_unique<ScriptedTransport>();
  live->addresses = {V4(93, 184, 216, 34)};
  StreamLanding l2 = OpenStream(std::move(live), "http://radio.example/live", "", std::make_shared<SourceCancel>());
  ASSERT_TRUE(l2.body);
  EXPECT_EQ(l2.body->Length(), -1);
  EXPECT_EQ(l2.body->ContentType(), "");
}

TEST(RadioStreamClient, ACancelledWalkSendsNothing) {
  test::ScopedCheckpointPort checkpoint(47300);
  std::vector<std::string> calls;
  auto cancel = std::make_shared<SourceCancel>();
  cancel->Cancel();
  const StreamLanding l = OpenStream(std::make_unique<WatchedTransport>(&calls), "http://radio.example/live", "", cancel);
  EXPECT_EQ(l.kind, LandingKind::kFailed);
  EXPECT_EQ(l.why, "cancelled");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "send"), 0);
}

}  // namespace
}  // namespace qv::render
