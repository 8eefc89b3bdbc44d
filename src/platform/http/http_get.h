#pragma once
// Blocking HTTP(S) GET of one URL into memory, with a byte limit and a
// time-out; WinHTTP on Windows. Call it from a worker thread, never the game's.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

struct HttpResult {
  bool ok = false;       // 2xx and the whole body arrived within the limit
  int32_t status = 0;    // 0 while no status was received
  std::string error;     // empty on success
  uint32_t bytes = 0;    // body length; on a size-limit failure the bytes before the failing step
  std::vector<uint8_t> body;  // use only when ok
};

enum class HttpScheme : uint8_t { kHttp, kHttps, kOther };

// The steps of one request as the HTTP stack offers them, so the decisions and
// the read loop of HttpGet run against a fake in tests. One object serves one
// request.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Splits the URL and keeps host, port and request path (path + query) inside.
  virtual bool Crack(const std::string& url, HttpScheme* scheme) = 0;
  virtual bool OpenSession(int32_t timeoutMs) = 0;
  virtual bool Connect() = 0;
  virtual bool OpenRequest(bool secure) = 0;
  // Sends the request and waits for the response headers.
  virtual bool SendAndReceive() = 0;
  virtual bool QueryStatus(int32_t* status) = 0;
  virtual bool QueryDataAvailable(uint32_t* bytes) = 0;
  virtual bool ReadData(uint8_t* buffer, uint32_t size, uint32_t* read) = 0;
  // Closes request, connection and session, in that order, whichever are open.
  virtual void CloseAll() = 0;
};

// The scheme named before "://" when the text starts with one; kOther for a
// scheme other than http(s), and also false when there is no scheme prefix.
bool UrlSchemePrefix(std::string_view url, HttpScheme* scheme);

HttpResult HttpGetWith(HttpTransport& transport, std::string_view url, uint32_t maxBytes,
                       int32_t timeoutMs);

// One GET over the system's HTTP stack (WinHTTP).
HttpResult HttpGet(std::string_view url, uint32_t maxBytes, int32_t timeoutMs);

}  // namespace qv::core
