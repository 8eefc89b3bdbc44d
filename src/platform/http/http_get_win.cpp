/*
 * Carries HTTP requests over synchronous WinHTTP handles. Crack stores the host, port and path
 * that Connect and OpenRequest use later, and session, connection and request are opened in that
 * order, each from the handle before it. A lock guards the three handles because Abort may close
 * them from another thread while a step is blocked. Abort also sets a flag that stops later steps
 * from opening new handles; CloseAll leaves the flag alone, so one transport can serve the next
 * redirect hop.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <mutex>

#include "platform/http/http_get.h"
#include "platform/net/tcp_socket.h"
#include "platform/utf.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// For SDK headers that do not define it; the value is WinHTTP's own.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace qv::core {

namespace {

// Owns one WinHTTP handle; closes it when it goes.
class WinHttpHandle {
 public:
  WinHttpHandle() = default;
  explicit WinHttpHandle(HINTERNET h) : h_(h) {}
  // The source is left null, so only one owner closes the handle.
  WinHttpHandle(WinHttpHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  WinHttpHandle& operator=(WinHttpHandle&& o) noexcept {
    // Without this test a self-move would close the handle and keep nothing.
    if (this != &o) {
      Reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
  ~WinHttpHandle() { Reset(); }

  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_) WinHttpCloseHandle(h_);
    // Nulling makes a second Reset, or the destructor after one, do nothing.
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

class WinHttpTransport final : public HttpTransport {
 public:
  bool Crack(const std::string& url, HttpScheme* scheme) override {
    std::wstring wide = platform::Utf8ToWide(url);
    if (wide.empty()) return false;
    wchar_t host[256];
    wchar_t path[2048];
    wchar_t extra[2048];
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof(uc);
    uc.lpszHostName = host;
    // Lengths go in as buffer sizes in wide characters and come back as the text's length without
    // the terminator. A component too long for its buffer fails the whole crack instead of being
    // cut short.
    uc.dwHostNameLength = 256;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = 2048;
    uc.lpszExtraInfo = extra;
    uc.dwExtraInfoLength = 2048;
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &uc)) return false;
    host_.assign(host, uc.dwHostNameLength);
    requestPath_.assign(path, uc.dwUrlPathLength);
    // The extra part brings its own "?": "/a" and "?b=1" become "/a?b=1".
    requestPath_.append(extra, uc.dwExtraInfoLength);
    port_ = uc.nPort;
    if (uc.nScheme == INTERNET_SCHEME_HTTP) {
      *scheme = HttpScheme::kHttp;
    } else if (uc.nScheme == INTERNET_SCHEME_HTTPS) {
      *scheme = HttpScheme::kHttps;
    } else {
      *scheme = HttpScheme::kOther;
    }
    return true;
  }

  bool OpenSession(const char* userAgent, int32_t timeoutMs) override {
    // Kept for OpenRequest, which sets the wait for the response headers from it.
    timeoutMs_ = timeoutMs;
    const std::wstring agent = platform::Utf8ToWide(userAgent);
    std::lock_guard<std::mutex> lock(handlesLock_);
    // Tested under the lock Abort takes: either Abort finds the new handle and closes it, or this
    // step sees the flag and opens none. Connect and OpenRequest do the same.
    if (aborted_) return false;
    // Through the checkpoint when told so, with no bypass (not even for
    // loopback); else the system's own proxy settings.
    session_ = proxy_.empty()
                   ? WinHttpHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0))
                   : WinHttpHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_.c_str(),
                                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return false;
    // The four values are for resolving, connecting, sending and receiving. Each gets the full
    // time, so 5000 means 5 s per phase and not for the whole request.
    if (timeoutMs > 0) WinHttpSetTimeouts(session_.get(), timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    return true;
  }
  bool Connect() override {
    std::lock_guard<std::mutex> lock(handlesLock_);
    if (aborted_) return false;
    // WinHttpConnect only records the target and sends nothing yet, so holding the lock here does
    // not delay an Abort on the network.
    connection_ = WinHttpHandle(WinHttpConnect(session_.get(), host_.c_str(), port_, 0));
    return static_cast<bool>(connection_);
  }
  bool OpenRequest(const char* verb, bool secure) override {
    const std::wstring wideVerb = platform::Utf8ToWide(verb);
    std::lock_guard<std::mutex> lock(handlesLock_);
    if (aborted_) return false;
    request_ = WinHttpHandle(WinHttpOpenRequest(connection_.get(), wideVerb.c_str(), requestPath_.c_str(),
                                                nullptr, WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) return false;
    // Redirects come back to the client, which follows only same-host ones.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    // A failure must end the request: WinHTTP would otherwise follow redirects itself, and the
    // origin check in RunHttpHops would not see them.
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof(noRedirects)))
      return false;
    if (timeoutMs_ <= 0) return true;
    // The wait for the response headers has a time-out of its own (90 s by
    // default, unbounded on some stacks): a server that accepts and then says
    // nothing must not hold the worker longer than the caller asked.
    DWORD headersTimeout = static_cast<DWORD>(timeoutMs_);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout,
                     sizeof(headersTimeout));
    return true;
  }
  bool SendAndReceive(std::string_view headers, std::string_view body) override {
    const std::wstring wideHeaders = platform::Utf8ToWide(std::string(headers));
    const DWORD size = static_cast<DWORD>(body.size());
    // The body goes as the optional data with both lengths equal, so this call sends everything
    // and no WinHttpWriteData follows. The const_cast only fits the parameter's type. The header
    // length counts wide characters.
    return WinHttpSendRequest(H(request_), wideHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideHeaders.c_str(),
                              static_cast<DWORD>(wideHeaders.size()),
                              body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), size, size,
                              0) &&
           WinHttpReceiveResponse(H(request_), nullptr);
  }
  bool QueryStatus(int32_t* status) override {
    DWORD code = 0;
    DWORD size = sizeof(code);
    // The number flag makes WinHTTP write a DWORD instead of text.
    if (!WinHttpQueryHeaders(H(request_), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return false;
    }
    *status = static_cast<int32_t>(code);
    return true;
  }
  bool QueryDataAvailable(uint32_t* bytes) override {
    DWORD n = 0;
    // Blocks until data arrives; success with 0 bytes marks the end of the body, where ReadBody
    // stops.
    if (!WinHttpQueryDataAvailable(H(request_), &n)) return false;
    *bytes = n;
    return true;
  }
  bool ReadData(uint8_t* buffer, uint32_t size, uint32_t* read) override {
    DWORD n = 0;
    // May deliver fewer bytes than asked; ReadBody shrinks its buffer to the count returned.
    if (!WinHttpReadData(H(request_), buffer, size, &n)) return false;
    *read = n;
    return true;
  }
  bool QueryLocation(std::string* location) override {
    wchar_t text[2048];
    // The size is in bytes both ways and comes back without the terminator, so 40 means 20 wide
    // characters. A Location too long for the buffer gives false, and RunHttpHops then reports the
    // plain status, such as "HTTP 302".
    DWORD size = sizeof(text);
    if (!WinHttpQueryHeaders(H(request_), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
      return false;
    *location = platform::WideToUtf8(std::wstring(text, size / sizeof(wchar_t)));
    return true;
  }
  bool QueryContentLength(uint64_t* length) override {
    std::string text;
    // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 still fits
    // in 64 bits, while a 20-digit number may not.
    if (!QueryText(WINHTTP_QUERY_CONTENT_LENGTH, &text) || text.empty() || text.size() > 19) return false;
    uint64_t n = 0;
    for (char c : text) {
      // Refuses signs, spaces and lists such as "5, 5" instead of reading part of them.
      if (c < '0' || c > '9') return false;
      n = n * 10 + uint64_t(c - '0');
    }
    *length = n;
    return true;
  }
  bool QueryContentType(std::string* type) override { return QueryText(WINHTTP_QUERY_CONTENT_TYPE, type); }
  // The system's resolver, as the network checkpoint asks it.
  bool ResolveHost(std::vector<HttpAddress>* out) override {
    return platform::net::ResolveName(platform::WideToUtf8(host_), out);
  }
  bool UseProxy(uint16_t port) override {
    proxy_ = L"127.0.0.1:" + std::to_wstring(port);  // every scheme: http as absolute form, https as CONNECT
    return true;
  }
  void CloseAll() override {
    std::lock_guard<std::mutex> lock(handlesLock_);
    request_.Reset();
    connection_.Reset();
    session_.Reset();
  }
  // Closing the handles from the stopping thread makes a blocked synchronous
  // call on them return at once.
  void Abort() override {
    std::lock_guard<std::mutex> lock(handlesLock_);
    // Nothing clears this again, so an aborted transport stays unusable.
    aborted_ = true;
    request_.Reset();
    connection_.Reset();
    session_.Reset();
  }

 private:
  bool QueryText(DWORD header, std::string* out) {
    // A header value of more than 255 characters does not fit and counts as not sent.
    wchar_t text[256];
    DWORD size = sizeof(text);
    if (!WinHttpQueryHeaders(H(request_), header, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX))
      return false;
    *out = platform::WideToUtf8(std::wstring(text, size / sizeof(wchar_t)));
    return true;
  }
  // Takes the lock only to read the handle, not for the blocking call that follows; otherwise
  // Abort would wait for the very call it has to end. After an Abort it yields null, and the
  // WinHTTP call fails.
  HINTERNET H(const WinHttpHandle& h) {
    std::lock_guard<std::mutex> lock(handlesLock_);
    return h.get();
  }

  std::mutex handlesLock_;
  bool aborted_ = false;
  std::wstring host_;
  std::wstring proxy_;
  std::wstring requestPath_;
  INTERNET_PORT port_ = 0;
  int32_t timeoutMs_ = 0;
  // Declared parent first: members are destroyed in reverse, so the request closes before its
  // connection and session.
  WinHttpHandle session_;
  WinHttpHandle connection_;
  WinHttpHandle request_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace qv::core
