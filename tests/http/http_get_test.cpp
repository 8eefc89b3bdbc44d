// The decisions and the read loop of HttpGet against a scripted transport.
#include "platform/http/http_get.h"
#include "platform/http/http_redirect_walk.h"
#include "platform/http/local_address.h"
#include "render/audio/radio_command.h"
#include "support/scripted_http_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <string>
#include <vector>

namespace qv::core {
namespace {

using test::Chunk;
using test::ScriptedTransport;
using test::V4;
using test::V6;

// Checks address and origin rules, redirects, the read loop and cancelling against scripted
// answers instead of a network. Apart from the tests that call a rule or HttpGet directly, a test
// fills a ScriptedTransport with statuses, Locations, addresses and body chunks, runs HttpGetWith,
// HttpRequestWith or FollowRedirects on it, then compares the result with the steps the transport
// recorded. The script has to be complete before the call. Each table row gets its own transport,
// so that the recorded calls and the counts taken from them belong to one run.
std::string BodyText(const HttpResult& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(HttpOrigin, LocalNetworkAddressRanges) {
  const struct {
    HttpAddress address;
    bool local;
    const char* what;
  } rows[] = {
      {V4(127, 0, 0, 1), true, "loopback"},
      {V4(10, 200, 1, 1), true, "10/8"},
      {V4(172, 16, 0, 1), true, "172.16/12 low"},
      {V4(172, 31, 255, 255), true, "172.16/12 high"},
      {V4(172, 32, 0, 1), false, "past 172.16/12"},
      {V4(192, 168, 4, 2), true, "192.168/16"},
      {V4(192, 169, 0, 1), false, "past 192.168/16"},
      {V4(169, 254, 9, 9), true, "link-local"},
      {V4(100, 64, 0, 1), true, "shared"},
      {V4(100, 128, 0, 1), false, "past shared"},
      {V4(0, 0, 0, 0), true, "unspecified"},
      {V4(8, 8, 8, 8), false, "public"},
      {V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true, "::1"},
      {V6({}), true, "::"},
      {V6({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), true, "fe80::1"},
      {V6({0xFD, 0x12}), true, "unique-local"},
      {V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 0, 1}), true, "v4 private written as v6"},
      {V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 8, 8, 4, 4}), false, "v4 public written as v6"},
      {V6({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), false, "global v6"},
  };
  for (const auto& r : rows) EXPECT_EQ(IsLocalNetworkAddress(r.address), r.local) << r.what;
}

TEST(HttpOrigin, RedirectTargetsAndOrigins) {
  const struct {
    const char* from;
    const char* location;
    const char* to;  // null: unreadable
    bool sameOrigin;
  } rows[] = {
      {"http://a.org/x/y.dff", "/z.dff", "http://a.org/z.dff", true},
      {"http://a.org/x/y.dff?q=1", "z.dff", "http://a.org/x/z.dff", true},
      {"http://a.org", "z.dff", "http://a.org/z.dff", true},
      {"http://a.org/x", "http://A.ORG:80/y", "http://A.ORG:80/y", true},
      {"http://a.org/x", "http://a.org.evil.net/y", "http://a.org.evil.net/y", false},
      {"http://a.org/x", "//b.org/y", "http://b.org/y", false},
      {"http://a.org/x", "https://a.org/y", "https://a.org/y", false},
      {"https://a.org/x", "http://a.org/y", "http://a.org/y", false},
      {"http://a.org:8080/x", "http://a.org/y", "http://a.org/y", false},
      {"http://a.org/x", "http://a.org@127.0.0.1/y", "http://a.org@127.0.0.1/y", false},
      {"http://a.org/x", "ftp://a.org/y", nullptr, false},
      {"http://a.org/x", "", nullptr, false},
      {"http://a.org/x", "/y z", nullptr, false},
  };
  for (const auto& r : rows) {
    std::string to;
    const bool ok = ResolveRedirect(r.from, r.location, &to);
    EXPECT_EQ(ok, r.to != nullptr) << r.location;
    // A row that expects no target has a null pointer in r.to, which must not be compared with a
    // string. If the resolver wrongly accepted such a row, the check above has already reported
    // it.
    if (!ok || r.to == nullptr) continue;
    EXPECT_EQ(to, r.to) << r.location;
    EXPECT_EQ(SameHttpOrigin(r.from, to), r.sameOrigin) << r.location;
  }
}

TEST(HttpGetTest, RedirectsOnTheSameHostAreFollowedOthersRefused) {
  struct Case {
    const char* name;
    // One status per request, in order. A row that ends at a redirect needs no further status,
    // because nothing more may be asked.
    std::vector<int32_t> statuses;
    // One Location per redirect answer. It may be relative: in "two hops" the "c" is resolved
    // against the URL reached by then.
    std::vector<std::string> locations;
    const char* verb;
    bool ok;
    const char* error;
    // Counts the URLs that reached the transport, the first one included. A refused target is not
    // among them, so a refusal at the first redirect gives 1. In the loop row kHttpMaxRedirects
    // redirects are followed and the redirect after those ends the walk, hence one request more
    // than the limit.
    size_t requests;
  } cases[] = {
      {"same host", {302, 200}, {"/b.dff"}, "GET", true, "", 2},
      {"two hops", {301, 307, 200}, {"/b", "c"}, "GET", true, "", 3},
      {"another host", {302}, {"http://evil.net/b"}, "GET", false, "redirect to another host refused", 1},
      {"https downgrade", {308}, {"http://a.org/b"}, "GET", false, "redirect to another host refused", 1},
      {"no location", {302}, {}, "GET", false, "HTTP 302", 1},
      {"not for a POST", {303}, {"/b"}, "POST", false, "HTTP 303", 1},
      {"unreadable", {302}, {"gopher://a.org/"}, "GET", false, "malformed redirect", 1},
      {"a loop", std::vector<int32_t>(kHttpMaxRedirects + 1, 302),
       std::vector<std::string>(kHttpMaxRedirects + 1, "/again"), "GET", false, "too many redirects",
       kHttpMaxRedirects + 1},
  };
  for (const Case& c : cases) {
    ScriptedTransport t;
    // The transport reports this scheme for the URL it cracks, so it has to agree with the https
    // URL requested below.
    t.scheme = HttpScheme::kHttps;
    t.statuses.assign(c.statuses.begin(), c.statuses.end());
    t.locations.assign(c.locations.begin(), c.locations.end());
    t.chunks.push_back({2, "ok"});
    HttpRequest request;
    request.verb = c.verb;
    const HttpResult r = HttpRequestWith(t, request, "https://a.org/a.dff", 100, 1000);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(t.cracked.size(), c.requests) << c.name;
    // Each hop is closed once, followed or refused, so the number of closes equals the number of
    // requests. A hop left open would show here as a smaller count.
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "close"), static_cast<long>(c.requests)) << c.name;
  }
  // A relative Location is resolved against the URL that sent it, not against the first one. After
  // the hop to /b/c.dff, "d.dff" becomes /b/d.dff; resolved against the start it would be /d.dff.
  ScriptedTransport t;
  t.statuses = {302, 302, 200};
  t.locations = {"/b/c.dff", "d.dff"};
  t.chunks.push_back({2, "ok"});
  EXPECT_TRUE(HttpGetWith(t, "http://a.org/a.dff", 100, 1000).ok);
  EXPECT_EQ(t.cracked, (std::vector<std::string>{"http://a.org/a.dff", "http://a.org/b/c.dff", "http://a.org/b/d.dff"}));
}

// A server's URL: its host's addresses are checked before it is asked, and
// the request itself goes only through the network checkpoint.
TEST(HttpGetTest, LocalNetworkAddressesAreRefusedWhenAsked) {
  constexpr uint16_t kCheckpoint = 47001;
  struct Case {
    const char* name;
    // Turns on both protections together. The "switched off" row reaches a loopback address with
    // no checkpoint running and still succeeds, so neither the address check nor the checkpoint
    // may be applied when this is false.
    bool refuse;
    // One local address is enough to refuse the host, wherever it stands in the list: the second
    // row has a public address first.
    std::vector<HttpAddress> addresses;
    bool resolveOk;
    uint16_t checkpoint;  // where the checkpoint listens; 0: not running
    bool proxyOk;         // whether the stack takes the proxy
    const char* error;    // "" for a success
  } cases[] = {
      {"public host", true, {V4(93, 184, 216, 34)}, true, kCheckpoint, true, ""},
      {"one local address among public ones", true, {V4(93, 184, 216, 34), V4(192, 168, 0, 1)}, true, kCheckpoint,
       true, "resolves to a local network address"},
      {"loopback", true, {V4(127, 0, 0, 1)}, true, kCheckpoint, true, "resolves to a local network address"},
      {"does not resolve", true, {}, false, kCheckpoint, true, "host not found"},
      {"no checkpoint running", true, {V4(93, 184, 216, 34)}, true, 0, true, "the network checkpoint is not running"},
      {"a stack without a proxy", true, {V4(93, 184, 216, 34)}, true, kCheckpoint, false,
       "the HTTP stack cannot use the network checkpoint"},
      {"switched off", false, {V4(127, 0, 0, 1)}, true, 0, true, ""},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so each row runs with its own checkpoint port and the next row
    // starts with a new setting.
    test::ScopedCheckpointPort port(c.checkpoint);
    ScriptedTransport t;
    t.addresses = c.addresses;
    t.resolveOk = c.resolveOk;
    t.proxyOk = c.proxyOk;
    t.chunks.push_back({2, "ok"});
    HttpRequest request;
    request.refuseLocalAddresses = c.refuse;
    const HttpResult r = HttpRequestWith(t, request, "http://a.org/a.dff", 100, 1000);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(r.ok, c.error[0] == '\0') << c.name;
    // Whatever is sent for a server's URL is sent through the checkpoint.
    if (t.Called("session")) {
      // Exactly one proxy entry is expected for a checked URL, since there is one request, and
      // none at all when the check is off.
      EXPECT_EQ(t.proxies, c.refuse ? std::vector<uint16_t>{kCheckpoint} : std::vector<uint16_t>{}) << c.name;
    }
    // A host refused before the request opens no session at all.
    if (c.error[0] != '\0') {
      // This covers the checkpoint failures as well as the address ones: when the checkpoint is
      // down or the stack will not use it, the request fails instead of going out directly.
      EXPECT_FALSE(t.Called("session")) << c.name;
    }
  }
}

// A stream's redirects, followed across hosts by our own client: each target
// meets the radio's hop rule before it is requested, every resolved address
// is checked, each request goes through the checkpoint, no body is read, and the
// caller gets the URL that answered.
TEST(FollowRedirectsTest, EveryHopIsJudgedBeforeItIsRequested) {
  const HttpAddress kPublic = V4(93, 184, 216, 34);
  const std::string kFirst = "http://radio.test/live";
  // As many redirects as the walk may follow. Rows add one more answer to it, which makes that
  // answer the first one past the limit.
  const std::vector<int32_t> fiveHops(kHttpMaxRedirects, 302);
  const std::vector<std::string> fiveAgain(kHttpMaxRedirects, "/again");
  // Takes the vector by value and returns the extended copy, so fiveHops stays unchanged and can
  // be used by several rows.
  auto then = [](std::vector<int32_t> a, int32_t b) {
    a.push_back(b);
    return a;
  };
  auto thenLocation = [](std::vector<std::string> a, const char* b) {
    a.push_back(b);
    return a;
  };
  struct Case {
    const char* name;
    std::vector<int32_t> statuses;
    // The Location with a NUL gives its length because construction from a plain literal would
    // stop at that byte: 17 bytes before it, the NUL, and 13 after it make 31.
    std::vector<std::string> locations;
    std::vector<std::vector<HttpAddress>> addresses;  // per request; the public address after them
    // Both false means the walk failed without a refusal, such as a 404, a loop or a redirect
    // without a Location. A refusal sets refused and leaves ok false.
    bool ok, refused;
    // Which URL a refusal names depends on how far the Location got. If it cannot be turned into a
    // target, this is the URL that sent it; if the target was read and then turned down, it is the
    // target. Other failures leave it empty.
    std::string url;  // the landing URL, or the refused one
    const char* error;
    size_t requests;  // URLs cracked
  } cases[] = {
      {"no redirect", {200}, {}, {}, true, false, kFirst, "", 1},
      {"to another public host", {302, 200}, {"https://cdn.test/a.mp3?k=1"}, {{kPublic}, {V4(93, 184, 216, 35)}},
       true, false, "https://cdn.test/a.mp3?k=1", "", 2},
      {"301", {301, 200}, {"/b"}, {}, true, false, "http://radio.test/b", "", 2},
      {"303", {303, 200}, {"/b"}, {}, true, false, "http://radio.test/b", "", 2},
      {"307", {307, 200}, {"/b"}, {}, true, false, "http://radio.test/b", "", 2},
      {"308", {308, 200}, {"https://cdn.test/b"}, {}, true, false, "https://cdn.test/b", "", 2},
      {"to the router", {302}, {"http://192.168.1.1/"}, {}, false, true, "http://192.168.1.1/",
       "host is on the player's own machine or network", 1},
      {"to a mapped loopback", {301}, {"http://\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA6.0.0.1/"}, {}, false, true,
       "http://\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA6.0.0.1/", "host is on the player's own machine or network", 1},
      {"to a name resolving locally", {307}, {"http://rebind.test/"}, {{kPublic}, {V4(10, 0, 0, 7)}}, false, true,
       "http://rebind.test/", "resolves to a local network address", 2},
      {"a local address after a public one", {200}, {}, {{kPublic, V4(192, 168, 0, 5)}}, false, true, kFirst,
       "resolves to a local network address", 1},
      // A Location our rule and a stack that stops at the NUL would read apart.
      {"a NUL in the Location", {302}, {std::string("https://127.0.0.1\0@192.168.1.5/", 31)}, {}, false, true, kFirst,
       "redirect with a control character", 1},
      {"a line break in the Location", {302}, {"https://cdn.test/\r\nX: y"}, {}, false, true, kFirst,
       "redirect with a control character", 1},
      {"a DEL in the Location", {302}, {"https://cdn.test/\x7f"}, {}, false, true, kFirst,
       "redirect with a control character", 1},
      // A space is no control byte, but no URL either.
      {"a space in the Location", {302}, {"/a b.mp3"}, {}, false, true, kFirst, "malformed redirect", 1},
      // A browser-like reader takes the host after the backslash: 127.0.0.1.
      {"through a backslash", {302}, {"https://good.example\\@127.0.0.1/"}, {}, false, true,
       "https://good.example\\@127.0.0.1/", "contains a backslash", 1},
      {"to a listed LAN host", {302, 200}, {"http://lan-radio.test/live"}, {{kPublic}, {V4(192, 168, 1, 9)}},
       true, false, "http://lan-radio.test/live", "", 2},
      // The Location is judged where it is read, at any hop.
      {"to another scheme", {302}, {"rtsp://radio.test/"}, {}, false, true, kFirst, "malformed redirect", 1},
      {"to another scheme at the last hop", then(fiveHops, 302), thenLocation(fiveAgain, "rtsp://radio.test/"), {},
       false, true, "http://radio.test/again", "malformed redirect", kHttpMaxRedirects + 1},
      {"an empty Location", {302}, {""}, {}, false, true, kFirst, "malformed redirect", 1},
      // A redirect that names no target is no landing.
      {"a 302 without a Location", {302}, {}, {}, false, false, "", "HTTP 302", 1},
      {"a 308 without a Location", {308}, {}, {}, false, false, "", "HTTP 308", 1},
      {"not modified", {304}, {"/b"}, {}, false, false, "", "HTTP 304", 1},
      {"a loop", then(fiveHops, 302), thenLocation(fiveAgain, "/again"), {}, false, false, "",
       "too many redirects", kHttpMaxRedirects + 1},
      {"not found", {404}, {}, {}, false, false, "", "HTTP 404", 1},
  };
  test::ScopedCheckpointPort port(47002);
  for (const Case& c : cases) {
    std::vector<std::string> judged;
    // Records each URL before passing it to the radio's real rule, so the checks below can see
    // what the rule was asked. Through checkAddresses the rule can waive the address check for a
    // hop: that is how lan-radio.test, the listed host, is accepted although it resolves to
    // 192.168.1.9.
    const HttpHopRule rule = [&judged](const std::string& url, bool* checkAddresses) {
      judged.push_back(url);
      return render::RadioHopRefusal(url, "lan-radio.test", checkAddresses);
    };
    ScriptedTransport t;
    t.addresses = {kPublic};
    t.statuses.assign(c.statuses.begin(), c.statuses.end());
    t.locations.assign(c.locations.begin(), c.locations.end());
    // Address lists are used up one per request. When they run out, the transport falls back to
    // the public address set above, so rows about other matters can leave them empty.
    t.hopAddresses.assign(c.addresses.begin(), c.addresses.end());
    t.chunks.push_back({2, "ok"});
    const HttpLanding l = FollowRedirects(t, kFirst, rule, 1000);
    EXPECT_EQ(l.ok, c.ok) << c.name;
    EXPECT_EQ(l.refused, c.refused) << c.name;
    EXPECT_EQ(l.url, c.url) << c.name;
    EXPECT_EQ(l.error, c.error) << c.name;
    EXPECT_FALSE(l.open) << c.name << ": asked to close, it closed";
    EXPECT_EQ(t.cracked.size(), c.requests) << c.name;
    // A Location with another scheme, such as rtsp, has to fail as malformed before the rule sees
    // it. The rfind with position 0 tests only for a prefix.
    for (const std::string& url : judged)
      EXPECT_EQ(url.rfind("http", 0), 0u) << c.name << ": the rule was asked about " << url;
    EXPECT_FALSE(t.Called("read")) << c.name << ": a stream's body is the media stack's";
    // Compares counts, not order: as many proxy settings with this port as sessions opened. A hop
    // refused before its session adds to neither side.
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "session"), std::count(t.proxies.begin(), t.proxies.end(), 47002))
        << c.name << ": every request through the checkpoint";
    // Crack is the first step of a hop, so this also holds for a hop that is cracked, resolved and
    // then refused without a session.
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "close"), std::count(t.calls.begin(), t.calls.end(), "crack"))
        << c.name << ": every request closed";
  }
  // The first URL meets the rule too, before anything is sent.
  const HttpHopRule rule = [](const std::string& url, bool* checkAddresses) {
    return render::RadioHopRefusal(url, "", checkAddresses);
  };
  ScriptedTransport t;
  const HttpLanding l = FollowRedirects(t, "http://127.1/", rule, 1000);
  EXPECT_TRUE(l.refused);
  // No call at all, not even a crack: the short form 127.1 is recognised as loopback from the URL
  // alone.
  EXPECT_TRUE(t.calls.empty());
}

// A stack that says it read more than it was given room for is not believed.
TEST(HttpGetTest, AReadClaimingMoreThanAskedFails) {
  ScriptedTransport t;
  // The chunk offers four bytes, and its last field makes the read report more than it was asked
  // for. The two flags before it, for a failing query and a failing read, stay off, so only the
  // reported length can cause the failure.
  t.chunks.push_back({4, "abcd", false, false, 1});
  const HttpResult r = HttpGetWith(t, "http://a.org/x", 100, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "read failed");
  // The four bytes that did arrive are dropped too, because the reported length cannot be used to
  // tell how much of the buffer is valid.
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpGetTest, UrlsRefusedBeforeAnySessionOpens) {
  const struct {
    const char* url;
    bool crackOk;
    HttpScheme scheme;
    const char* error;
  } cases[] = {
      {"", true, HttpScheme::kHttp, "empty URL"},
      {"ftp://host/file", true, HttpScheme::kHttp, "not an http(s) URL"},
      {"FTP://host/file", true, HttpScheme::kHttp, "not an http(s) URL"},
      {"gopher://host/", false, HttpScheme::kOther, "not an http(s) URL"},
      {"no url at all", false, HttpScheme::kOther, "malformed URL"},
      {"http://[broken", false, HttpScheme::kHttp, "malformed URL"},
      {"mailto:x@y", true, HttpScheme::kOther, "not an http(s) URL"},  // cracked, other scheme
  };
  for (const auto& c : cases) {
    ScriptedTransport t;
    t.crackOk = c.crackOk;
    t.scheme = c.scheme;
    HttpResult r = HttpGetWith(t, c.url, 100, 1000);
    EXPECT_FALSE(r.ok) << c.url;
    EXPECT_EQ(r.error, c.error) << c.url;
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(t.Called("session")) << c.url;
    // Nothing was opened for these URLs, so there is nothing to close either, even in the mailto
    // row where the crack itself succeeded.
    EXPECT_FALSE(t.Called("close")) << c.url;
  }
}

TEST(HttpGetTest, EachFailingStepHasItsTextAndClosesEverything) {
  const struct {
    const char* failing;
    const char* error;
  } cases[] = {
      {"session", "WinHttpOpen failed"},
      {"connect", "WinHttpConnect failed"},
      {"request", "WinHttpOpenRequest failed"},
      {"send", "request failed (host unreachable / TLS / timeout)"},
  };
  for (const auto& c : cases) {
    ScriptedTransport t;
    std::string f = c.failing;
    // Exactly one step is switched off per row; the others succeed, so the request gets as far as
    // the named step and no further.
    t.sessionOk = f != "session";
    t.connectOk = f != "connect";
    t.requestOk = f != "request";
    t.sendOk = f != "send";
    HttpResult r = HttpGetWith(t, "http://h/x", 100, 1000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // No answer arrived, so the status stays 0. A caller can tell this from an HTTP error, which
    // carries the server's status.
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back(), "close");
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "close"), 1) << c.failing;
    // The failing step must be directly followed by the close, and the close must be the last
    // call. For "connect" the record ends with connect, close; a request or send attempted after
    // the failure would come between them.
    EXPECT_EQ(std::find(t.calls.begin(), t.calls.end(), f) + 1, t.calls.end() - 1) << c.failing;
  }
}

TEST(HttpGetTest, SecureFlagFollowsTheSchemeAndTimeoutReachesTheSession) {
  for (HttpScheme s : {HttpScheme::kHttp, HttpScheme::kHttps}) {
    ScriptedTransport t;
    t.scheme = s;
    // The URL and the scripted scheme change together, because the secure flag is taken from the
    // scheme that cracking reports.
    HttpResult r = HttpGetWith(t, s == HttpScheme::kHttps ? "https://h/" : "http://h/", 10, 6000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(t.secureFlag, s == HttpScheme::kHttps);
    EXPECT_EQ(t.timeout, 6000);
  }
}

TEST(HttpGetTest, StatusOutside2xxEndsWithoutReadingTheBody) {
  // 199 and 300 are the nearest values outside the accepted range of 200 to 299. 304 lies in the
  // 3xx range but is reported as a plain HTTP error here, not as a redirect.
  for (int32_t status : {304, 500, 199, 300}) {
    ScriptedTransport t;
    t.status = status;
    t.chunks.push_back({4, "oops"});
    HttpResult r = HttpGetWith(t, "http://h/", 100, 1000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.error, "HTTP " + std::to_string(status));
    EXPECT_TRUE(r.body.empty());
    // A body chunk is waiting, yet its size is not even asked for, so an error page cannot end up
    // in the result.
    EXPECT_FALSE(t.Called("query"));
  }
  ScriptedTransport t;
  // When the status cannot be read it counts as 0, which is outside 2xx, so the request fails with
  // the text "HTTP 0" and needs no separate error.
  t.statusOk = false;
  HttpResult r = HttpGetWith(t, "http://h/", 100, 1000);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "HTTP 0");
}

TEST(HttpGetTest, ReadLoopAndSizeLimit) {
  const struct {
    const char* name;
    // The limit is inclusive and applies to the running total: 3 + 4 = 7 passes with a limit of 7,
    // while 3 + 5 = 8 fails.
    uint32_t limit;
    // A chunk holds the size the query announces and the bytes the read then delivers, and the two
    // may differ. In "short read shrinks" 5 are announced and 2 arrive, so the total after the
    // next chunk is 3. A read that delivers nothing ends the body, and the "z" queued behind it is
    // left alone.
    std::vector<Chunk> chunks;
    bool ok;
    const char* error;
    // What remains after a failure depends on the step. Passing the limit reports the bytes
    // received so far but empties the body; a failed read gives 0 and an empty body; a failed
    // query gives 0 but leaves "ab" in the body. Only ok tells whether the body is complete.
    uint32_t bytes;
    std::string body;
  } cases[] = {
      {"empty body", 10, {}, true, "", 0, ""},
      {"exactly the limit", 7, {{3, "abc"}, {4, "defg"}}, true, "", 7, "abcdefg"},
      {"one past the limit", 7, {{3, "abc"}, {5, "defgh"}}, false, "response exceeds the size limit", 3, ""},
      {"first step too big", 4, {{5, "abcde"}}, false, "response exceeds the size limit", 0, ""},
      {"short read shrinks", 10, {{5, "ab"}, {1, "c"}}, true, "", 3, "abc"},
      {"zero read ends", 10, {{2, "ab"}, {4, ""}, {1, "z"}}, true, "", 2, "ab"},
      {"read fails", 10, {{2, "ab"}, {2, "", false, true}}, false, "read failed", 0, ""},
      {"query fails later", 10, {{2, "ab"}, {0, "", true}}, false, "read failed", 0, "ab"},
  };
  for (const auto& c : cases) {
    ScriptedTransport t;
    t.chunks.assign(c.chunks.begin(), c.chunks.end());
    HttpResult r = HttpGetWith(t, "http://h/", c.limit, 1000);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // The status stays 200 when the body fails, since the answer line was already read. Status
    // alone is therefore no sign of success.
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
    EXPECT_EQ(BodyText(r), c.body) << c.name;
    // No single read may ask for more than the limit, in failing rows as well: the size is checked
    // before the read, not after it.
    EXPECT_LE(t.largestRead, c.limit) << c.name;
    EXPECT_EQ(t.calls.back(), "close") << c.name;
  }
}

TEST(HttpGetTest, LimitTestDoesNotOverflowNearFourGigabytes) {
  ScriptedTransport t;
  // The announced step is 240 bytes above the limit (0xFFFFFFF0 against 0xFFFFFF00). It has to be
  // refused from the announced size alone, because a read would first need a buffer of almost 4
  // GiB.
  t.chunks.push_back({0xFFFFFFF0u, ""});
  HttpResult r = HttpGetWith(t, "http://h/", 0xFFFFFF00u, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "response exceeds the size limit");
  EXPECT_FALSE(t.Called("read"));
}

// Body so far plus the next step passes 4 GiB: in 32-bit arithmetic the sum
// wraps to a small number and would pass the limit (run in the x86 tier too,
// where size_t is 32 bits).
TEST(HttpGetTest, LimitTestOfBodyPlusStepDoesNotWrapPastFourGigabytes) {
  const struct {
    uint32_t limit;
    // Added to the 16 bytes already read, these would wrap in 32 bits to 8, 1 and 15, all below
    // their limits. The last row shows that a small limit of 64 is affected in the same way as a
    // huge one.
    uint32_t next;
  } cases[] = {{0xFFFFFF00u, 0xFFFFFFF8u}, {0x7FFFFFFFu, 0xFFFFFFF1u}, {64u, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    ScriptedTransport t;
    // This first chunk has to succeed, since with an empty body the sum equals the step and
    // nothing could wrap.
    t.chunks.push_back({16, "0123456789abcdef"});
    t.chunks.push_back({c.next, ""});
    HttpResult r = HttpGetWith(t, "http://h/", c.limit, 1000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "response exceeds the size limit");
    // The count still tells how much had arrived when the limit stopped the request, although the
    // body itself is emptied.
    EXPECT_EQ(r.bytes, 16u);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(t.largestRead, 16u) << "the step past the limit is never read";
  }
}

TEST(HttpGetTest, PosixStandInFailsWhereTheSessionWouldOpen) {
  // HttpGet takes no transport, so this runs the one the build supplies, whose session does not
  // open here. The ftp and empty URLs below keep their own errors, which shows that the URL is
  // checked before a session is tried.
  HttpResult r = HttpGet("http://127.0.0.1/", 10, 100);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "WinHttpOpen failed");
  EXPECT_EQ(HttpGet("ftp://h/", 10, 100).error, "not an http(s) URL");
  EXPECT_EQ(HttpGet("", 10, 100).error, "empty URL");
}

TEST(HttpGetTest, RequestCarriesVerbAgentHeadersAndBody) {
  ScriptedTransport get;
  // HttpGetWith takes no request object, so these are the defaults: verb GET, the shared user
  // agent, no headers and no body.
  ASSERT_TRUE(HttpGetWith(get, "http://h/x", 100, 1000).ok);
  EXPECT_EQ(get.verb, "GET");
  EXPECT_EQ(get.agent, kHttpUserAgent);
  EXPECT_EQ(get.headers, "");
  EXPECT_EQ(get.body, "");

  ScriptedTransport post;
  HttpRequest request;
  request.verb = "POST";
  request.userAgent = "agent/1";
  request.headers = "Content-Type: text/plain";
  request.body = "payload";
  // Any 2xx status is a success, not only 200, and the result passes on the server's own value.
  post.status = 201;
  const HttpResult r = HttpRequestWith(post, request, "https://h/up", 100, 1000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(post.verb, "POST");
  EXPECT_EQ(post.agent, "agent/1");
  EXPECT_EQ(post.headers, "Content-Type: text/plain");
  EXPECT_EQ(post.body, "payload");
}

// A transport whose send blocks until another thread aborts it.
class BlockingTransport : public ScriptedTransport {
 public:
  // Set by the requesting thread and watched by the cancelling one, so it must be atomic. It marks
  // the moment when the request is really inside the blocked step.
  std::atomic<bool> inSend{false};
  // The only way out of the send loop. If cancelling did not reach Abort, the test would hang
  // instead of failing.
  std::atomic<bool> aborted{false};
  bool SendAndReceive(std::string_view, std::string_view) override {
    inSend = true;
    while (!aborted) std::this_thread::yield();
    // Looks like an ordinary failed send, so the caller has to consult the cancel handle to report
    // "cancelled" instead of the send step's usual text.
    return false;
  }
  // Runs on the cancelling thread while the send is still in progress on the other, so it only
  // sets the atomic flag and touches nothing else.
  void Abort() override { aborted = true; }
};

TEST(HttpGetTest, CancelAbortsTheBlockedStepAndNamesTheFailure) {
  BlockingTransport t;
  HttpCancel cancel;
  // Waits until the send has begun, so that the cancel lands in the middle of a step. A cancel
  // before the start would take the other path, tested at the end, and leave this one untested.
  std::thread stopper([&] {
    while (!t.inSend) std::this_thread::yield();
    cancel.Cancel();
  });
  HttpResult r = HttpGetWith(t, "http://h/", 100, 1000, &cancel);
  // The thread uses t and cancel by reference, so it must be finished before either goes out of
  // scope.
  stopper.join();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_TRUE(t.Called("close"));
  // Once cancelled, a request does not start.
  ScriptedTransport fresh;
  // The handle stays cancelled after the first request and refuses a second one, even on an unused
  // transport. A new request needs a new HttpCancel.
  EXPECT_EQ(HttpGetWith(fresh, "http://h/", 100, 1000, &cancel).error, "cancelled");
  EXPECT_FALSE(fresh.Called("session"));
}

}  // namespace
}  // namespace qv::core
