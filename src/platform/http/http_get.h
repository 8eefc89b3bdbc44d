#pragma once
// The one HTTP client: a blocking HTTP(S) GET or POST of one URL, the answer
// read into memory with a byte limit and a time-out; WinHTTP on Windows. Call
// it from a worker thread, never the game's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

inline constexpr char kHttpUserAgent[] = "qv-plugin-assets/1.0";

class HttpCancel;

// One resolved address of a host: 4 bytes (v6 false) or 16.
struct HttpAddress {
  bool v6 = false;
  uint8_t bytes[16] = {};
};

// An address of the player's own machine or network, by the one range table
// of the host rule (platform::IsLocalIpv4 / IsLocalIpv6), v4 written as v6
// included: where a server must not be able to send requests.
bool IsLocalNetworkAddress(const HttpAddress& address);

// A redirect's Location resolved against the URL that answered; false when it
// cannot be read as an http(s) URL or a path.
bool ResolveRedirect(std::string_view from, std::string_view location, std::string* to);
// Same scheme, host (case-insensitive, without user name) and port.
bool SameHttpOrigin(std::string_view a, std::string_view b);

// Same-host redirects a GET follows before it gives up.
inline constexpr int kHttpMaxRedirects = 5;

// What one request sends besides its URL.
struct HttpRequest {
  const char* verb = "GET";
  const char* userAgent = kHttpUserAgent;
  std::string_view headers;  // extra "Name: value" lines joined by CR LF; empty for none
  std::string_view body;
  // May end the request early with the error "cancelled"; null for none.
  HttpCancel* cancel = nullptr;
  // A URL a server chose: it goes through the network checkpoint (refused
  // while that is not running), and a host resolving to an address of the
  // local network (IsLocalNetworkAddress) is refused before it is asked.
  bool refuseLocalAddresses = false;
};

// The steps of one request as the HTTP stack offers them, so the decisions and
// the read loop of HttpGet run against a fake in tests. One object serves one
// request.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Splits the URL and keeps host, port and request path (path + query) inside.
  virtual bool Crack(const std::string& url, HttpScheme* scheme) = 0;
  // timeoutMs <= 0 keeps the stack's own time-outs.
  virtual bool OpenSession(const char* userAgent, int32_t timeoutMs) = 0;
  virtual bool Connect() = 0;
  virtual bool OpenRequest(const char* verb, bool secure) = 0;
  // Sends the request with its extra headers and body, and waits for the
  // response headers.
  virtual bool SendAndReceive(std::string_view headers, std::string_view body) = 0;
  virtual bool QueryStatus(int32_t* status) = 0;
  virtual bool QueryDataAvailable(uint32_t* bytes) = 0;
  virtual bool ReadData(uint8_t* buffer, uint32_t size, uint32_t* read) = 0;
  // The stack must hand redirects back (status and Location) instead of
  // following them itself: the client decides which ones to follow.
  virtual bool QueryLocation(std::string* /*location*/) { return false; }
  // The addresses the cracked host resolves to; false when it does not resolve.
  virtual bool ResolveHost(std::vector<HttpAddress>* /*out*/) { return false; }
  // Before OpenSession: send this request through the proxy at
  // 127.0.0.1:`port` (the network checkpoint); false when the stack cannot.
  virtual bool UseProxy(uint16_t /*port*/) { return false; }
  // After SendAndReceive: the Content-Length and Content-Type the response
  // sent; false when it sent none.
  virtual bool QueryContentLength(uint64_t* /*length*/) { return false; }
  virtual bool QueryContentType(std::string* /*type*/) { return false; }
  // Closes request, connection and session, in that order, whichever are open.
  virtual void CloseAll() = 0;
  // Called from another thread while a step may be blocked: closes the
  // handles so the blocked step returns with a failure. Thread-safe with CloseAll.
  virtual void Abort() {}
};

// Lets another thread end a running request: Cancel closes the transport's
// handles from the calling thread, and a request not started yet fails at once.
class HttpCancel {
 public:
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // HttpRequestWith's side: false when already cancelled.
  bool Attach(HttpTransport* transport);
  void Detach();

 private:
  std::mutex lock_;
  HttpTransport* transport_ = nullptr;
  std::atomic<bool> cancelled_{false};
};

// The scheme named before "://" when the text starts with one; kOther for a
// scheme other than http(s), and also false when there is no scheme prefix.
bool UrlSchemePrefix(std::string_view url, HttpScheme* scheme);

// One request; `ok` needs a 2xx status and the whole body within maxBytes. A
// GET follows up to kHttpMaxRedirects redirects on its own origin; a redirect
// to another origin fails with "redirect to another host refused".
HttpResult HttpRequestWith(HttpTransport& transport, const HttpRequest& request, std::string_view url,
                           uint32_t maxBytes, int32_t timeoutMs);
HttpResult HttpGetWith(HttpTransport& transport, std::string_view url, uint32_t maxBytes,
                       int32_t timeoutMs, HttpCancel* cancel = nullptr);

// The system's HTTP stack (WinHTTP) for one request.
std::unique_ptr<HttpTransport> MakeHttpTransport();

// One GET over the system's HTTP stack; `cancel` may end it early.
HttpResult HttpGet(std::string_view url, uint32_t maxBytes, int32_t timeoutMs, HttpCancel* cancel = nullptr,
                   bool refuseLocalAddresses = false);
// One POST over the system's HTTP stack.
HttpResult HttpPost(std::string_view url, const HttpRequest& request, uint32_t maxBytes, int32_t timeoutMs);

}  // namespace qv::core
