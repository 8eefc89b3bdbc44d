// HttpGet and HttpPost over the real WinHTTP against a small HTTP server on
// 127.0.0.1 that the test starts itself.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_get.h"

namespace qv::core {
namespace {

class LoopbackServer {
 public:
  LoopbackServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener_, 8);
    int len = sizeof(addr);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    closesocket(listener_);
    thread_.join();
    for (SOCKET s : stalled_) closesocket(s);
    WSACleanup();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string LastRequestLine() {
    std::lock_guard<std::mutex> g(m_);
    return lastRequestLine_;
  }
  // The last request's head (request line and headers) and body.
  std::string LastHead() {
    std::lock_guard<std::mutex> g(m_);
    return lastHead_;
  }
  std::string LastBody() {
    std::lock_guard<std::mutex> g(m_);
    return lastBody_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const size_t headEnd = request.find("\r\n\r\n");
      std::string head = request.substr(0, headEnd);
      std::string body = headEnd == std::string::npos ? "" : request.substr(headEnd + 4);
      const size_t lengthAt = head.find("Content-Length: ");
      const size_t want = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
      while (body.size() < want) {
        int n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
      }
      std::string line = request.substr(0, request.find("\r\n"));
      {
        std::lock_guard<std::mutex> g(m_);
        lastRequestLine_ = line;
        lastHead_ = head;
        lastBody_ = body;
      }
      const size_t pathAt = line.find(' ') + 1;
      std::string path = line.size() > pathAt ? line.substr(pathAt, line.rfind(' ') - pathAt) : "";
      if (path == "/stall") {
        stalled_.push_back(c);  // never answered; closed when the server goes
        continue;
      }
      Respond(c, path);
      shutdown(c, SD_SEND);
      closesocket(c);
    }
  }

  static void Respond(SOCKET c, const std::string& path) {
    int status = 200;
    std::string body;
    if (path.rfind("/status/", 0) == 0) {
      status = std::stoi(path.substr(8));
      body = status == 304 ? "" : "server says no";
    } else if (path.rfind("/size/", 0) == 0) {
      body.assign(static_cast<size_t>(std::stoul(path.substr(6))), 'x');
    } else if (path == "/empty") {
      body.clear();
    } else {
      body = "echo " + path;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
    if (status != 304) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    std::string all = head + body;
    size_t sent = 0;
    while (sent < all.size()) {
      int n = send(c, all.data() + sent, static_cast<int>(all.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex m_;
  std::string lastRequestLine_;
  std::string lastHead_;
  std::string lastBody_;
  std::vector<SOCKET> stalled_;
};

class HttpGetWinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoopbackServer* server_;
};
LoopbackServer* HttpGetWinTest::server_ = nullptr;

std::string BodyText(const HttpResult& r) { return std::string(r.body.begin(), r.body.end()); }

TEST_F(HttpGetWinTest, OkWithQueryStringRequestsPathAndQuery) {
  HttpResult r = HttpGet(server_->Url("/files/a.txt?v=2&x=y"), 1024, 5000);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(BodyText(r), "echo /files/a.txt?v=2&x=y");
  EXPECT_EQ(r.bytes, r.body.size());
  EXPECT_EQ(server_->LastRequestLine(), "GET /files/a.txt?v=2&x=y HTTP/1.1");
}

TEST_F(HttpGetWinTest, Non2xxStatusIsAnErrorWithTheStatusSet) {
  for (int status : {304, 500}) {
    HttpResult r = HttpGet(server_->Url("/status/" + std::to_string(status)), 1024, 5000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.error, "HTTP " + std::to_string(status));
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(HttpGetWinTest, EmptyBodyIsASuccess) {
  HttpResult r = HttpGet(server_->Url("/empty"), 1024, 5000);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpGetWinTest, BodyOfExactlyTheLimitPassesOneMoreFails) {
  constexpr uint32_t kLimit = 50000;
  HttpResult exact = HttpGet(server_->Url("/size/" + std::to_string(kLimit)), kLimit, 5000);
  EXPECT_TRUE(exact.ok) << exact.error;
  EXPECT_EQ(exact.bytes, kLimit);
  EXPECT_EQ(exact.body.size(), kLimit);

  HttpResult over = HttpGet(server_->Url("/size/" + std::to_string(kLimit + 1)), kLimit, 5000);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.status, 200);
  EXPECT_EQ(over.error, "response exceeds the size limit");
  EXPECT_TRUE(over.body.empty());
  EXPECT_LE(over.bytes, kLimit);
}

TEST_F(HttpGetWinTest, StalledServerTimesOut) {
  HttpResult r = HttpGet(server_->Url("/stall"), 1024, 400);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "request failed (host unreachable / TLS / timeout)");
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpGetWinTest, RefusedUrls) {
  EXPECT_EQ(HttpGet("", 10, 1000).error, "empty URL");
  EXPECT_EQ(HttpGet("this is no url", 10, 1000).error, "malformed URL");
  EXPECT_EQ(HttpGet("ftp://127.0.0.1/file", 10, 1000).error, "not an http(s) URL");
}

TEST_F(HttpGetWinTest, PostSendsVerbAgentHeadersAndBody) {
  HttpRequest post;
  post.userAgent = "qv-test-agent/2.0";
  post.headers = "Content-Type: multipart/form-data; boundary=b42";
  const std::string body = std::string("--b42\r\npart\0bytes\r\n--b42--\r\n", 28);
  post.body = body;
  HttpResult r = HttpPost(server_->Url("/upload?id=7"), post, 1024, 5000);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(BodyText(r), "echo /upload?id=7");
  EXPECT_EQ(server_->LastRequestLine(), "POST /upload?id=7 HTTP/1.1");
  const std::string head = server_->LastHead();
  EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=b42"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: qv-test-agent/2.0"), std::string::npos) << head;
  EXPECT_EQ(server_->LastBody(), body);
}

TEST_F(HttpGetWinTest, PostAnswerOutside2xxIsRefused) {
  HttpRequest post;
  post.body = "x";
  HttpResult r = HttpPost(server_->Url("/status/413"), post, 1024, 5000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 413);
}

}  // namespace
}  // namespace qv::core
