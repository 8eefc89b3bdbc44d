// HttpGet and HttpPost over the real WinHTTP against a small HTTP server on 127.0.0.1 that
// the test starts itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/http/http_get.h"
#include "support/loopback_server.h"

namespace qv::core {
namespace {

using test::LoopbackServer;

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

// Closing the handles from another thread is safe while a step is blocked on
// them, and the request ends as cancelled. (Whether the stack wakes the
// blocked receive at once is its own business: Wine's waits for the time-out,
// which is why the asset worker's stop also has a bounded join.)
TEST_F(HttpGetWinTest, CancelFromAnotherThreadEndsTheRequestAsCancelled) {
  HttpCancel cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.Cancel();
  });
  HttpResult r = HttpGet(server_->Url("/stall"), 1024, 1500, &cancel);
  stopper.join();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cancelled");
  // A handle cancelled before the request starts fails it at once.
  EXPECT_EQ(HttpGet(server_->Url("/empty"), 1024, 5000, &cancel).error, "cancelled");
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
