// POSIX stand-in: the URL decisions run as on Windows, but there is no HTTP
// stack behind them, so every request fails where the session would open.
#include "platform/http/http_get.h"

namespace qv::core {

namespace {

class NoHttpStack final : public HttpTransport {
 public:
  bool Crack(const std::string& url, HttpScheme* scheme) override {
    return UrlSchemePrefix(url, scheme) && url.size() > url.find("://") + 3;
  }
  bool OpenSession(int32_t) override { return false; }
  bool Connect() override { return false; }
  bool OpenRequest(bool) override { return false; }
  bool SendAndReceive() override { return false; }
  bool QueryStatus(int32_t*) override { return false; }
  bool QueryDataAvailable(uint32_t*) override { return false; }
  bool ReadData(uint8_t*, uint32_t, uint32_t*) override { return false; }
  void CloseAll() override {}
};

}  // namespace

HttpResult HttpGet(std::string_view url, uint32_t maxBytes, int32_t timeoutMs) {
  NoHttpStack transport;
  return HttpGetWith(transport, url, maxBytes, timeoutMs);
}

}  // namespace qv::core
