// The checkpoint's request grammar and its rewrite of the origin's answer.
#include <gtest/gtest.h>

#include "platform/net/proxy_request.h"
#include "platform/net/proxy_response.h"

namespace qv::platform::net {
namespace {

TEST(ProxyRequest, TargetsAreReadAsWritten) {
  struct Row {
    std::string head;
    ProxyRequestKind kind;
    std::string host;
    uint16_t port;
  } rows[] = {
      {"CONNECT example.com:443 HTTP/1.1\r\n\r\n", ProxyRequestKind::kConnect, "example.com", 443},
      {"CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n", ProxyRequestKind::kConnect, "[2001:db8::1]", 8443},
      {"CONNECT a.b:65535 HTTP/1.0\r\n\r\n", ProxyRequestKind::kConnect, "a.b", 65535},
      {"GET http://Example.COM/x HTTP/1.1\r\n\r\n", ProxyRequestKind::kAbsolute, "Example.COM", 80},
      {"GET WS://h:81 HTTP/1.1\r\n\r\n", ProxyRequestKind::kAbsolute, "h", 81},
      {"POST http://h?q HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ProxyRequestKind::kAbsolute, "h", 80},
      {"GET /live HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", ProxyRequestKind::kAbsolute, "127.0.0.1", 8080},
      {"GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ProxyRequestKind::kAbsolute, "127.0.0.1", 80},
      // The URL names the target; a Host header beside it does not.
      {"GET http://a.test/x HTTP/1.1\r\nHost: 192.168.1.1\r\n\r\n", ProxyRequestKind::kAbsolute, "a.test", 80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    const ProxyRequestVerdict v = ParseProxyRequest(row.head);
    // Status 0 means accepted. The assertion ends the whole test at the first refused row, because
    // the request fields below have no meaning then.
    ASSERT_EQ(v.status, 0) << v.why;
    EXPECT_EQ(v.request.kind, row.kind);
    EXPECT_EQ(v.request.host, row.host);
    EXPECT_EQ(v.request.port, row.port);
  }
}

// The origin's head is rebuilt, not copied: the request line becomes origin form and HTTP/1.1,
// hop-by-hop headers go, and one Connection header is written at the end.
TEST(ProxyRequest, TheOriginGetsOriginFormAndNoProxyHeaders) {
  const ProxyRequestVerdict plain = ParseProxyRequest(
      "POST http://h?q=1 HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\nTE: trailers\r\nContent-Length: 3\r\n"
      "Proxy-Token: x\r\n\r\n");
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.request.originHead, "POST /?q=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: close\r\n\r\n");
  const ProxyRequestVerdict upgrade = ParseProxyRequest(
      "GET ws://h/chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: k\r\n\r\n");
  ASSERT_EQ(upgrade.status, 0);
  EXPECT_TRUE(upgrade.request.upgrade);
  // An upgrade keeps its Upgrade header, and the closing Connection line says Upgrade instead of
  // close, since the origin needs both to switch protocols.
  EXPECT_EQ(upgrade.request.originHead,
            "GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\nConnection: Upgrade\r\n\r\n");
}

// The reason is what the player's log line says about a refused request.
TEST(ProxyRequest, MalformedHeadsAreRefusedWithTheirReason) {
  struct Row {
    std::string head;
    int status;
    const char* why;
  } rows[] = {
      {"GET http://h/ HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n", 400, "folded header line"},
      {"GET http://h/ HTTP/1.1\r\nX-A: 1\r\n\tfolded\r\n\r\n", 400, "folded header line"},
      {"GET http://h/ HTTP/1.1\r\nX A: 1\r\n\r\n", 400, "malformed header"},
      {"GET http://h/ HTTP/1.1\nHost: x\r\n\r\n", 400, "bare LF in the head"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       "Content-Length with Transfer-Encoding"},
      {"PRI * HTTP/2.0\r\n\r\n", 505, "HTTP/2 preface"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    const ProxyRequestVerdict v = ParseProxyRequest(row.head);
    EXPECT_EQ(v.status, row.status);
    // The reason is a C string, so the text is compared and not the pointer.
    EXPECT_STREQ(v.why, row.why);
  }
}

TEST(ProxyRequest, HeadsEndWithinSixteenKibibytes) {
  constexpr size_t kSixteenKiB = 16 * 1024;  // what a client may send, whatever the code's constant says
  size_t n = 0;
  // One line end is no blank line, so the scan asks for more.
  EXPECT_EQ(ScanRequestHead("CONNECT a:1 HTTP/1.1\r\n", &n), HeadScan::kIncomplete);
  std::string exact = "CONNECT a:1 HTTP/1.1\r\nX: ";
  // The prefix is 25 bytes and the final line ends take 4, so 16384 - 25 - 4 = 16355 letters fill
  // the head to the limit.
  exact += std::string(kSixteenKiB - exact.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), kSixteenKiB);
  // Bytes after the blank line count neither toward the limit nor in n.
  EXPECT_EQ(ScanRequestHead(exact + "body", &n), HeadScan::kComplete);
  EXPECT_EQ(n, kSixteenKiB);
  std::string over = exact;
  // One more letter in the header's value makes 16385 bytes. The blank line is still there, so
  // size alone causes the refusal.
  over.insert(over.find("X: ") + 3, "a");
  EXPECT_EQ(ScanRequestHead(over, &n), HeadScan::kTooLarge);
}

TEST(ProxyResponse, TheAnswerSaysCloseAndInterimAndUpgradeHeadsPassAsTheyAre) {
  std::string out;
  size_t used = 0;
  bool interim = false;
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  // Two answers can arrive in one read. The interim head is taken alone, and used stops at its 25
  // bytes so that the cut-off 204 stays for the next call.
  ASSERT_EQ(RewriteResponseHead(cont + "HTTP/1.1 204", &out, &used, &interim), ResponseHeadStep::kRewritten);
  EXPECT_TRUE(interim);
  EXPECT_EQ(out, cont);
  EXPECT_EQ(used, cont.size());
  ASSERT_EQ(RewriteResponseHead("HTTP/1.1 204 No Content\r\nconnection: Keep-Alive\r\nX: y\r\n\r\nrest", &out, &used,
                                &interim),
            ResponseHeadStep::kRewritten);
  EXPECT_FALSE(interim);
  // The output replaces what the previous call left there. The lower-case connection header is
  // matched and dropped, and "rest" stays out because it belongs to the body.
  EXPECT_EQ(out, "HTTP/1.1 204 No Content\r\nX: y\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n");
  EXPECT_EQ(RewriteResponseHead("HTTP/1.1 101 Switching\r\n\r\n", &out, &used, &interim), ResponseHeadStep::kPassOn);
  EXPECT_EQ(used, 0u + std::string("HTTP/1.1 101 Switching\r\n\r\n").size());
  EXPECT_EQ(RewriteResponseHead("SSH-2.0-x\r\n\r\n", &out, &used, &interim), ResponseHeadStep::kBad);
  EXPECT_EQ(RewriteResponseHead("HTTP/1.1 200 OK\r\n", &out, &used, &interim), ResponseHeadStep::kIncomplete);
  // A full limit's worth of bytes with no end of head is bad, not incomplete, so a caller does not
  // go on buffering.
  EXPECT_EQ(RewriteResponseHead(std::string(kMaxRequestHeadBytes, 'a'), &out, &used, &interim), ResponseHeadStep::kBad);
}

}  // namespace
}  // namespace qv::platform::net
