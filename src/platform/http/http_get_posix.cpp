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
  bool OpenSession(const char*, int32_t) override { return false; }
  bool Connect() override { return false; }
  bool OpenRequest(const char*, bool) override { return false; }
  bool SendAndReceive(std::string_view, std::string_view) override { return false; }
  bool QueryStatus(int32_t*) override { return false; }
  bool QueryDataAvailable(uint32_t*) override { return false; }
  bool ReadData(uint8_t*, uint32_t, uint32_t*) override { return false; }
  void CloseAll() override {}
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport() { return std::make_unique<NoHttpStack>(); }

}  // namespace qv::core
