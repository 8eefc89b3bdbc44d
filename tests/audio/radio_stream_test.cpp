// A live station's request through our own client, on a scripted transport:
// what the worker is told for each way a walk ends.
#include "render/audio/radio_stream_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_http_transport.h"

namespace qv::render {
namespace {

using test::ScriptedTransport;
using test::V4;
using LandingKind = StreamLanding::Kind;

TEST(RadioStreamClient, EachEndOfTheWalkTellsTheWorkerWhetherToRetry) {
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
    ScriptedTransport t;
    t.statuses.assign(c.statuses.begin(), c.statuses.end());
    t.locations.assign(c.locations.begin(), c.locations.end());
    t.addresses = c.addresses;
    t.sendOk = c.sendOk;
    SourceCancel cancel;
    const StreamLanding l = LandStream(t, "http://radio.example/live", "", cancel);
    EXPECT_EQ(l.kind, c.kind) << c.name;
    EXPECT_EQ(l.url, c.url) << c.name;
    EXPECT_EQ(l.why, c.why) << c.name;
  }
}

TEST(RadioStreamClient, ACancelledWalkSendsNothing) {
  ScriptedTransport t;
  SourceCancel cancel;
  cancel.Cancel();
  const StreamLanding l = LandStream(t, "http://radio.example/live", "", cancel);
  EXPECT_EQ(l.kind, LandingKind::kFailed);
  EXPECT_EQ(l.why, "cancelled");
  EXPECT_FALSE(t.Called("send"));
}

}  // namespace
}  // namespace qv::render
