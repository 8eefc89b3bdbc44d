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
#include "support/fuzz_oracle.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/osr_client.h"

namespace {

class NullSink : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

// The bytes of the URL as the client reads it (a lone surrogate as U+FFFD),
// counted apart from the converter under test.
QV_FUZZ_ORACLE size_t Utf8Size(const char16_t* units, size_t length) {
  size_t bytes = 0;
  for (size_t i = 0; i < length; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// The input's bytes as browser units, read as UTF-8 that may also spell a
// surrogate (so lone ones reach the client); any other ill-formed byte is
// U+FFFD. The harness's own reading: the client is handed units, however
// they came about. At most one unit per byte.
QV_FUZZ_ORACLE size_t InputUnits(const uint8_t* p, size_t n, char16_t* out) {
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = b & (0xFF >> (len + 1));
    bool whole = len != 0 && n - i >= len;
    for (size_t j = 1; whole && j < len; ++j) {
      whole = (p[i + j] & 0xC0) == 0x80;
      c = (c << 6) | (p[i + j] & 0x3F);
    }
    if (!whole || c < kMin[len] || c > 0x10FFFF) {
      out[k++] = 0xFFFD;
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out[k++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[k++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[k++] = static_cast<char16_t>(c);
    }
    i += len;
  }
  return k;
}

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
  const bool sign = size != 0 && data[0] == '!';
  const std::string_view lead = sign ? std::string_view(own).substr(0, own.size() - 1) : std::string_view();
  const size_t skip = sign ? 1 : 0;
  auto* text = new char16_t[lead.size() + size + 1];
  for (size_t i = 0; i < lead.size(); ++i) text[i] = static_cast<char16_t>(lead[i]);
  const size_t length = lead.size() + InputUnits(data + skip, size - skip, text + lead.size());
  text[length] = 0;
  CefRefPtr<qv::test::FakeRequest> request = new qv::test::FakeRequest();
  CefString& units = request->Url();
  cef_string_t* kept = units.GetWritableStruct();
  *kept = {text, length, [](char16* p) { delete[] p; }};
  // The navigation as the client reads it back (UTF-8). The prefix checks see
  // only its first bytes, which the units up to one past the token decide; the
  // whole of it is only measured, to bound a delivered message.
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
  const bool taken = client->OnBeforeBrowse(nullptr, nullptr, request.get(), false, false);
  const bool bridge = head.compare(0, qv::ui::kBridgeEventPrefix.size(), qv::ui::kBridgeEventPrefix) == 0;
  const bool signed_ = head.compare(0, own.size(), own) == 0;
  if (client->BridgeToken() != token || taken != bridge || calls != (signed_ ? 1 : 0)) std::abort();
  if (signed_ && gotSize > Utf8Size(view.data(), view.size()) - own.size()) std::abort();
  return 0;
}
