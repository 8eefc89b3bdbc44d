// The network checkpoint over real loopback sockets: 127.0.0.3 stands for a
// public host (the test's address rule says so) and 127.0.0.2 for the
// player's router. Whatever a request asks, the router's listener must see
// no connection, and a refusal must say so in one line without the path.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/checkpoint/checkpoint_proxy.h"
#include "net/socket_peers.h"

namespace qv::test {
namespace {

class LockedSink final : public core::LineSink {
 public:
  void Line(core::LogLevel, std::string_view text) override {
    std::lock_guard<std::mutex> l(lock_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(lock_);
    return lines_;
  }
  std::string All() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

constexpr uint8_t kPublic = 3;
constexpr uint8_t kRouter = 2;

class CheckpointTest : public ::testing::Test {
 protected:
  void Start(core::CheckpointLimits limits = {}) {
    core::CheckpointProxyDeps deps;
    deps.log = &sink;
    deps.allowedHosts = [this] {
      std::lock_guard<std::mutex> l(lock);
      return allowed;
    };
    deps.resolve = [this](const std::string& host, std::vector<core::HttpAddress>* out) {
      std::lock_guard<std::mutex> l(lock);
      ++lookups[host];
      if (host == "public.test") out->push_back(Loopback(kPublic));
      if (host == "router.test") out->push_back(Loopback(kRouter));
      if (host == "mixed.test") *out = {Loopback(kPublic), Loopback(kRouter)};
      // A rebinding name: public the first time it is asked, the router after.
      if (host == "rebind.test") out->push_back(Loopback(lookups[host] == 1 ? kPublic : kRouter));
      if (host == "127.0.0.3") out->push_back(Loopback(kPublic));
      if (host == "2606:4700::1111") out->push_back(Loopback(kPublic));  // a public IPv6 literal, unbracketed
      return !out->empty();
    };
    deps.isLocal = [](const core::HttpAddress& a) {
      if (!a.v6 && a.bytes[0] == 127 && a.bytes[3] == kPublic) return false;
      return core::IsLocalNetworkAddress(a);
    };
    deps.nowMs = [this] { return clock.load(); };
    proxy = std::make_unique<core::CheckpointProxy>(deps, limits);
    ASSERT_TRUE(proxy->Init());
    ASSERT_NE(proxy->Port(), 0);
  }
  void TearDown() override {
    if (proxy) proxy->Shutdown();
  }
  int Lookups(const std::string& host) {
    std::lock_guard<std::mutex> l(lock);
    return lookups[host];
  }
  // Moves the relay's clock and has it look.
  void Advance(uint32_t ms) {
    clock += ms;
    proxy->Wake();
  }

  LockedSink sink;
  std::mutex lock;
  std::string allowed;
  std::map<std::string, int> lookups;
  std::atomic<uint32_t> clock{1000};
  std::unique_ptr<core::CheckpointProxy> proxy;
};

std::string Connect(const std::string& authority) {
  return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

TEST_F(CheckpointTest, ATunnelToAPublicHostRelaysBothWays) {
  TargetListener echo(kPublic);
  ASSERT_TRUE(echo.Listening());
  Start();
  ProxyClient c(proxy->Port());
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(c.Send(Connect("public.test:" + std::to_string(echo.Port()))));
  ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
  EXPECT_EQ(c.Received(), "HTTP/1.1 200 Connection established\r\n\r\n");
  // Larger than one relay buffer, so the window refills many times.
  std::string payload;
  for (int i = 0; payload.size() < 300'000; ++i) payload += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(c.Send(payload));
  ASSERT_TRUE(c.ReadUntil(payload.substr(payload.size() - 20)));
  EXPECT_EQ(c.Received().substr(c.Received().find("\r\n\r\n") + 4), payload);
  EXPECT_EQ(echo.Connections(), 1);
}

// A client that does not read for a while: the window towards it fills and
// the relay goes on reading the origin into what is left of it. Every byte
// still arrives, in order. Larger than the socket buffers on the way can
// hold (a few MiB each here), so the relay's own window is what waits.
TEST_F(CheckpointTest, AClientThatReadsLateGetsEveryByteInOrder) {
  std::string answer(32u << 20, '\0');
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  TargetListener origin(kPublic, answer, false);
  ASSERT_TRUE(origin.Listening());
  Start();
  ProxyClient c(proxy->Port());
  ASSERT_TRUE(c.Send(Connect("public.test:" + std::to_string(origin.Port()))));
  ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
  const size_t head = c.Received().size();
  ASSERT_TRUE(c.Send("go"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nobody reads: the buffers on the way fill
  ASSERT_TRUE(c.ReadAtLeast(head + answer.size()));
  EXPECT_TRUE(c.Received().compare(head, std::string::npos, answer) == 0) << "the answer arrived changed";
}

// A bracketed IPv6 target is looked up as the address inside the brackets.
TEST_F(CheckpointTest, AnIPv6LiteralTargetIsResolvedWithoutItsBrackets) {
  TargetListener echo(kPublic);
  ASSERT_TRUE(echo.Listening());
  Start();
  ProxyClient c(proxy->Port());
  ASSERT_TRUE(c.Send(Connect("[2606:4700::1111]:" + std::to_string(echo.Port()))));
  ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
  EXPECT_EQ(c.Received(), "HTTP/1.1 200 Connection established\r\n\r\n");
  ASSERT_TRUE(c.Send("ping\n"));
  ASSERT_TRUE(c.ReadUntil("ping\n"));
  EXPECT_EQ(Lookups("2606:4700::1111"), 1);
  EXPECT_EQ(echo.Connections(), 1);
}

TEST_F(CheckpointTest, AnAbsoluteFormRequestReachesTheOriginOnceAndTheAnswerEndsTheConnection) {
  TargetListener origin(kPublic,
                        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Length: 2\r\n\r\nhi",
                        /*closeAfterReply=*/false);
  Start();
  ProxyClient c(proxy->Port());
  const std::string port = std::to_string(origin.Port());
  ASSERT_TRUE(c.Send("GET http://public.test:" + port + "/a/b?q=1#frag HTTP/1.1\r\nHost: public.test:" + port +
                     "\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic eA==\r\nAccept: */*\r\n\r\n"));
  // The origin keeps its side open; the checkpoint still ends the connection
  // once the answer is through, and tells the client so.
  ASSERT_TRUE(c.ReadUntil("hi"));
  const std::string head = c.Received();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
  EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
  EXPECT_EQ(origin.Received(), "GET /a/b?q=1 HTTP/1.1\r\nHost: public.test:" + port +
                                   "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(origin.Connections(), 1);
}

// Every way a request can aim at the player's network, and every malformed
// head: the status, and nothing reaches the router.
struct RefusalRow {
  const char* name;
  std::string request;  // "{router}" is the router listener's port
  int status;
  const char* logged;   // what the line says; null: no host in it
};

TEST_F(CheckpointTest, RefusalsAnswerAStatusAndTheRouterSeesNothing) {
  TargetListener router(kRouter, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(router.Listening());
  Start();
  const std::string rp = std::to_string(router.Port());
  const RefusalRow rows[] = {
      {"name resolving to the router", Connect("router.test:{router}"), 403, "router.test:{router}"},
      {"one of two addresses local", Connect("mixed.test:{router}"), 403, "mixed.test:{router}"},
      {"router literal", Connect("127.0.0.2:{router}"), 403, "127.0.0.2:{router}"},
      {"private literal", Connect("192.168.1.1:443"), 403, "192.168.1.1:443"},
      {"hex spelling", Connect("0x7f000002:{router}"), 403, "0x7f000002:{router}"},
      {"IPv6 loopback", Connect("[::1]:{router}"), 403, "[::1]:{router}"},
      {"IPv4 mapped in IPv6", Connect("[::ffff:127.0.0.2]:{router}"), 403, "[::ffff:127.0.0.2]:{router}"},
      {"localhost name", Connect("localhost:{router}"), 403, "localhost:{router}"},
      {"absolute form to the router",
       "GET http://router.test:{router}/admin/secret?token=abc HTTP/1.1\r\nHost: router.test\r\n\r\n", 403,
       "router.test:{router}"},
      {"ws absolute form", "GET ws://127.0.0.2:{router}/socket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n", 403,
       "127.0.0.2:{router}"},
      {"unknown name", Connect("nowhere.test:443"), 502, "nowhere.test:443"},
      {"port 0", Connect("public.test:0"), 400, nullptr},
      {"port over 65535", Connect("public.test:65536"), 400, nullptr},
      {"no port", Connect("public.test"), 400, nullptr},
      {"control in host", Connect("public\x01.test:443"), 400, nullptr},
      {"user info", "GET http://public.test@127.0.0.2:{router}/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, nullptr},
      {"https absolute form", "GET https://public.test/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, nullptr},
      {"origin form to the router", "GET / HTTP/1.1\r\nHost: router.test:{router}\r\n\r\n", 403,
       "router.test:{router}"},
      {"origin form without Host", "GET / HTTP/1.1\r\n\r\n", 400, nullptr},
      {"origin form with two Hosts", "GET / HTTP/1.1\r\nHost: public.test\r\nHost: router.test\r\n\r\n", 400,
       nullptr},
      {"length and chunked",
       "POST http://public.test/ HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       nullptr},
      {"folded header", "GET http://public.test/ HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  folded\r\n\r\n", 400, nullptr},
      {"bare LF", "GET http://public.test/ HTTP/1.1\nHost: x\r\n\r\n", 400, nullptr},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505, nullptr},
  };
  int refusals = 0;
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto fill = [&](std::string s) {
      for (size_t at; (at = s.find("{router}")) != std::string::npos;) s.replace(at, 8, rp);
      return s;
    };
    ProxyClient c(proxy->Port());
    ASSERT_TRUE(c.Send(fill(row.request)));
    ASSERT_TRUE(c.ReadClose());
    EXPECT_EQ(c.Received().substr(0, 12), "HTTP/1.1 " + std::to_string(row.status));
    // The listening line, then one per refusal up to the limit's first lines.
    const std::vector<std::string> lines = sink.Lines();
    if (++refusals > int(core::CheckpointLimits{}.refusalLinesFirst)) {
      EXPECT_EQ(lines.size(), core::CheckpointLimits{}.refusalLinesFirst + 1) << "a flood is not logged line by line";
      continue;
    }
    ASSERT_EQ(int(lines.size()), refusals + 1) << sink.All();
    const std::string& line = lines.back();
    EXPECT_NE(line.find("NetCheckpoint: refused"), std::string::npos) << line;
    if (row.logged != nullptr) {
      EXPECT_NE(line.find(fill(row.logged)), std::string::npos) << line;
    }
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("token"), std::string::npos) << line;
  }
  EXPECT_EQ(router.Connections(), 0);
}

TEST_F(CheckpointTest, ARebindingNameIsResolvedOnceAndTheConnectionLandsOnTheAddressChecked) {
  TargetListener onPublic(kPublic, "public\n");
  // The router listens on the same port number: only the address decides.
  TargetListener onRouter(kRouter, "router\n", true, onPublic.Port());
  ASSERT_TRUE(onPublic.Listening() && onRouter.Listening());
  Start();
  ProxyClient c(proxy->Port());
  ASSERT_TRUE(c.Send(Connect("rebind.test:" + std::to_string(onPublic.Port()))));
  ASSERT_TRUE(c.ReadUntil("\r\n\r\n"));
  ASSERT_TRUE(c.Send("hello"));
  ASSERT_TRUE(c.ReadUntil("public\n"));
  EXPECT_EQ(Lookups("rebind.test"), 1);
  EXPECT_EQ(onPublic.Connections(), 1);
  EXPECT_EQ(onRouter.Connections(), 0);
}

TEST_F(CheckpointTest, AHostThePlayerListedPassesOnlyAsWritten) {
  TargetListener listed(kPublic, "listed\n");
  allowed = "127.0.0.3";
  Start();
  ProxyClient asWritten(proxy->Port());
  ASSERT_TRUE(asWritten.Send(Connect("127.0.0.3:" + std::to_string(listed.Port()))));
  ASSERT_TRUE(asWritten.ReadUntil("200 Connection established"));
  ProxyClient otherSpelling(proxy->Port());
  ASSERT_TRUE(otherSpelling.Send(Connect("0x7f000003:" + std::to_string(listed.Port()))));
  ASSERT_TRUE(otherSpelling.ReadClose());
  EXPECT_EQ(otherSpelling.Received().substr(0, 12), "HTTP/1.1 403");
}

TEST_F(CheckpointTest, AHeadOverTheLimitIsRefusedWith431) {
  Start();
  ProxyClient c(proxy->Port());
  ASSERT_TRUE(c.Send("GET http://public.test/ HTTP/1.1\r\nX-Pad: " + std::string(17 * 1024, 'a')));
  ASSERT_TRUE(c.ReadClose());
  EXPECT_EQ(c.Received().substr(0, 12), "HTTP/1.1 431");
}

TEST_F(CheckpointTest, AHeadThatDoesNotArriveInTimeIsAnswered408AndAnIdleTunnelIsClosed) {
  TargetListener echo(kPublic);
  Start();
  ProxyClient slow(proxy->Port());
  ASSERT_TRUE(slow.Send("CONNECT public.test:443 HTTP/1.1\r\n"));
  ProxyClient tunnel(proxy->Port());
  ASSERT_TRUE(tunnel.Send(Connect("public.test:" + std::to_string(echo.Port()))));
  ASSERT_TRUE(tunnel.ReadUntil("\r\n\r\n"));
  // Ten seconds for a head: a moment short of them it still waits.
  Advance(9'999);
  ASSERT_TRUE(tunnel.Send("w"));
  ASSERT_TRUE(tunnel.ReadUntil("\r\n\r\nw"));  // the relay has looked at its clock since
  EXPECT_FALSE(slow.HasArrived()) << "answered before its ten seconds were up";
  Advance(1);
  ASSERT_TRUE(slow.ReadClose());
  EXPECT_EQ(slow.Received().substr(0, 12), "HTTP/1.1 408");
  // A tunnel that moved a byte lives on; one quiet past the limit is closed.
  ASSERT_TRUE(tunnel.Send("x"));
  ASSERT_TRUE(tunnel.ReadUntil("\r\n\r\nwx"));
  Advance(core::CheckpointLimits{}.idleTimeoutMs - 1);
  ASSERT_TRUE(tunnel.Send("y"));
  ASSERT_TRUE(tunnel.ReadUntil("wxy"));
  Advance(core::CheckpointLimits{}.idleTimeoutMs);
  EXPECT_TRUE(tunnel.ReadClose());
}

TEST_F(CheckpointTest, ClientsPastTheLimitAreAnswered503) {
  core::CheckpointLimits limits;
  limits.maxClients = 3;
  Start(limits);
  std::vector<std::unique_ptr<ProxyClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<ProxyClient>(proxy->Port()));
    ASSERT_TRUE(held.back()->Send("CONNECT public.test:443 HTTP/1.1\r\n"));  // a head under way
  }
  // The relay takes the three before the fourth: make sure they were accepted.
  ProxyClient probe(proxy->Port());
  ASSERT_TRUE(probe.ReadClose());
  EXPECT_EQ(probe.Received().substr(0, 12), "HTTP/1.1 503");
  held.pop_back();
  // A slot freed is a slot again: the relay sees the close, then accepts.
  for (int attempt = 0; attempt < 200; ++attempt) {
    ProxyClient again(proxy->Port());
    ASSERT_TRUE(again.Send("CONNECT 192.168.1.1:443 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(again.ReadClose());
    if (again.Received().substr(0, 12) == "HTTP/1.1 403") return;
  }
  ADD_FAILURE() << "a freed slot was never taken again";
}

}  // namespace
}  // namespace qv::test
