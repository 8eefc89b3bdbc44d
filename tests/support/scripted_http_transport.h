#pragma once
// An HTTP transport that plays back what a test lays out, request by request
// (statuses, Locations, resolved and connected addresses, body steps), and
// records the steps it was asked for.
#include <algorithm>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/http/http_get.h"
#include "support/scoped_checkpoint_port.h"

namespace qv::test {

using core::HttpAddress;
using core::HttpScheme;
using core::HttpTransport;

// One scripted step of the body: the bytes QueryDataAvailable reports, and
// what ReadData then delivers (a shorter text reads fewer bytes).
struct Chunk {
  uint32_t ready;
  std::string delivered;
  bool queryFails = false;
  bool readFails = false;
  uint32_t claimsExtra = 0;  // ReadData reports this many bytes more than it wrote
};

class ScriptedTransport : public HttpTransport {
 public:
  bool crackOk = true;
  HttpScheme scheme = HttpScheme::kHttp;
  bool sessionOk = true, connectOk = true, requestOk = true, sendOk = true, statusOk = true;
  int32_t status = 200;
  std::deque<Chunk> chunks;

  std::vector<std::string> calls;
  bool secureFlag = false;
  int32_t timeout = 0;
  uint32_t largestRead = 0;

  bool Crack(const std::string& url, HttpScheme* s) override {
    calls.push_back("crack");
    cracked.push_back(url);
    *s = scheme;
    return crackOk;
  }
  std::vector<std::string> cracked;
  // Redirect scripting: statuses and Location values, one per request.
  std::deque<int32_t> statuses;
  std::deque<std::string> locations;
  std::vector<HttpAddress> addresses;
  bool resolveOk = true;
  bool QueryLocation(std::string* l) override {
    if (locations.empty()) return false;
    *l = locations.front();
    locations.pop_front();
    return true;
  }
  // Per request when set; `addresses` otherwise.
  std::deque<std::vector<HttpAddress>> hopAddresses;
  bool ResolveHost(std::vector<HttpAddress>* out) override {
    calls.push_back("resolve");
    *out = addresses;
    if (!hopAddresses.empty()) {
      *out = hopAddresses.front();
      hopAddresses.pop_front();
    }
    return resolveOk;
  }
  // The checkpoint each request was sent through (0: none asked).
  std::vector<uint16_t> proxies;
  bool proxyOk = true;
  bool UseProxy(uint16_t port) override {
    calls.push_back("proxy");
    proxies.push_back(port);
    return proxyOk;
  }
  std::string agent, verb, headers, body;

  bool OpenSession(const char* a, int32_t t) override {
    calls.push_back("session");
    agent = a;
    timeout = t;
    return sessionOk;
  }
  bool Connect() override {
    calls.push_back("connect");
    return connectOk;
  }
  bool OpenRequest(const char* v, bool secure) override {
    calls.push_back("request");
    verb = v;
    secureFlag = secure;
    return requestOk;
  }
  bool SendAndReceive(std::string_view h, std::string_view b) override {
    calls.push_back("send");
    headers = h;
    body = b;
    return sendOk;
  }
  bool QueryStatus(int32_t* s) override {
    *s = status;
    if (!statuses.empty()) {
      *s = statuses.front();
      statuses.pop_front();
    }
    return statusOk;
  }
  bool QueryDataAvailable(uint32_t* n) override {
    calls.push_back("query");
    if (chunks.empty()) {
      *n = 0;
      return true;
    }
    if (chunks.front().queryFails) return false;
    *n = chunks.front().ready;
    return true;
  }
  bool ReadData(uint8_t* buf, uint32_t size, uint32_t* read) override {
    calls.push_back("read");
    largestRead = std::max(largestRead, size);
    Chunk c = chunks.front();
    chunks.pop_front();
    if (c.readFails) return false;
    // A read shorter than the step leaves the rest of it for the next.
    const size_t n = std::min<size_t>(size, c.delivered.size());
    std::copy(c.delivered.begin(), c.delivered.begin() + ptrdiff_t(n), buf);
    *read = static_cast<uint32_t>(n) + c.claimsExtra;
    if (n < c.delivered.size()) chunks.push_front({uint32_t(c.delivered.size() - n), c.delivered.substr(n)});
    return true;
  }
  void CloseAll() override { calls.push_back("close"); }
  // The response's headers; none when negative or empty.
  int64_t contentLength = -1;
  std::string contentType;
  bool QueryContentLength(uint64_t* n) override {
    if (contentLength < 0) return false;
    *n = uint64_t(contentLength);
    return true;
  }
  bool QueryContentType(std::string* type) override {
    if (contentType.empty()) return false;
    *type = contentType;
    return true;
  }
  void Abort() override { calls.push_back("abort"); }

  bool Called(const std::string& name) const {
    return std::find(calls.begin(), calls.end(), name) != calls.end();
  }
};

inline HttpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  HttpAddress x;
  x.bytes[0] = a;
  x.bytes[1] = b;
  x.bytes[2] = c;
  x.bytes[3] = d;
  return x;
}
inline HttpAddress V6(std::initializer_list<uint8_t> bytes) {
  HttpAddress x;
  x.v6 = true;
  size_t i = 0;
  for (uint8_t b : bytes) x.bytes[i++] = b;
  return x;
}

}  // namespace qv::test
