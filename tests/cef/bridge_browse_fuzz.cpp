// Any URL a page can navigate to: every bridge navigation is cancelled; only
// one carrying the client's token reaches the owner, once, decoded, never
// longer than its payload; every other navigation goes ahead untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf.h"
#include "support/fake_cef.h"
#include "support/fake_os.h"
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
  static qv::test::FakeOs os;  // token "00112233445566778899aabbccddeeff"
  static const std::string token = [] {
    for (int i = 0; i < 16; ++i) os.randomScript.push_back(static_cast<uint8_t>(i * 0x11));
    return std::string("00112233445566778899aabbccddeeff");
  }();
  // The first byte picks whether the client's own token leads the rest.
  static const std::string own = std::string(qv::ui::kBridgeEventPrefix) + token + "/";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CefString units;
  if (!bytes.empty() && bytes[0] == '!') {
    std::string signedUrl;
    signedUrl.reserve(own.size() + bytes.size());
    signedUrl.append(qv::ui::kBridgeEventPrefix).append(token).append(bytes.substr(1));
    units.FromString(signedUrl);
  } else {
    units.FromString(bytes);
  }
  // The navigation as the client reads it back (UTF-8). The prefix checks see
  // only its first bytes, which the units up to one past the token decide; the
  // whole of it is converted only to bound a delivered message.
  const std::u16string_view view(units.c_str() != nullptr ? units.c_str() : u"", units.length());
  const std::string head = qv::platform::Utf16ToUtf8(view.substr(0, own.size() + 1));
  int calls = 0;
  size_t gotSize = 0;  // only the delivered message's length is checked
  os.randomUsed = 0;
  qv::platform::ScopedOsBinding bind(os);
  CefRefPtr<qv::ui::OsrClient> client = new qv::ui::OsrClient(
      1, 1,
      [&](const std::string& m) {
        ++calls;
        gotSize = m.size();
      },
      sink);
  CefRefPtr<qv::test::FakeRequest> request = new qv::test::FakeRequest(units);
  const bool taken = client->OnBeforeBrowse(nullptr, nullptr, request.get(), false, false);
  const bool bridge = head.compare(0, qv::ui::kBridgeEventPrefix.size(), qv::ui::kBridgeEventPrefix) == 0;
  const bool signed_ = head.compare(0, own.size(), own) == 0;
  if (client->BridgeToken() != token || taken != bridge || calls != (signed_ ? 1 : 0)) std::abort();
  if (signed_ && gotSize > units.ToString().size() - own.size()) std::abort();
  return 0;
}
