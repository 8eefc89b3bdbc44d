// Any URL a page can navigate to: a bridge navigation reaches the owner once,
// decoded, never longer than its payload; every other one goes ahead untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/fake_cef.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/osr_client.h"

namespace {

class NullSink : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::test::FakeCef cef;  // the decoder's real rules
  static NullSink sink;
  const std::string url = CefString(std::string(reinterpret_cast<const char*>(data), size)).ToString();
  int calls = 0;
  std::string got;
  CefRefPtr<qv::ui::OsrClient> client = new qv::ui::OsrClient(
      1, 1,
      [&](const std::string& m) {
        ++calls;
        got = m;
      },
      sink);
  CefRefPtr<qv::test::FakeRequest> request = new qv::test::FakeRequest(url);
  const bool taken = client->OnBeforeBrowse(nullptr, nullptr, request.get(), false, false);
  const bool bridge = url.compare(0, qv::ui::kBridgeEventPrefix.size(), qv::ui::kBridgeEventPrefix) == 0;
  if (taken != bridge || calls != (bridge ? 1 : 0)) std::abort();
  if (bridge && got.size() > url.size() - qv::ui::kBridgeEventPrefix.size()) std::abort();
  return 0;
}
