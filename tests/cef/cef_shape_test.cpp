// The browser code compiles against our stand-in of the runtime's headers
// here and against the real ones in a deployer's build. Where the two could
// differ in a way the code would notice, the stand-in is held to the real
// headers' shape, so the ordinary build fails where theirs would.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "platform/utf.h"
#include "support/fake_cef.h"
#include "ui/cef/osr_client.h"

// A name the runtime's headers do not have (its start takes an HINSTANCE):
// declared here as something else, so a stand-in that grows it again, and
// code that leans on it, no longer compile.
struct cef_instance_handle_t;

namespace qv::test {
namespace {

// Both handlers name a popup's disposition: a client deriving from both, as
// OsrClient does, must say whose it means.
template <class T>
concept NamesWindowOpenDisposition = requires { typename T::WindowOpenDisposition; };
struct BothHandlers : CefLifeSpanHandler, CefRequestHandler {};
static_assert(NamesWindowOpenDisposition<CefLifeSpanHandler>);
static_assert(NamesWindowOpenDisposition<CefRequestHandler>);
static_assert(std::is_same_v<CefRequestHandler::WindowOpenDisposition, cef_window_open_disposition_t>);
// Clang takes two typedefs of one type as one name where GCC does not, so
// the ambiguity is held where GCC builds (host, x86, win32).
#ifndef __clang__
static_assert(!NamesWindowOpenDisposition<BothHandlers>, "the unqualified name must stay ambiguous");
#endif

// The start arguments take the module handle as the platform's own type, and
// nothing converts to them on its own.
#ifdef _WIN32
static_assert(std::is_same_v<decltype(cef_main_args_t::instance), HINSTANCE>);
static_assert(std::is_constructible_v<CefMainArgs, HINSTANCE>);
static_assert(!std::is_constructible_v<CefMainArgs, void*>);
static_assert(!std::is_convertible_v<HINSTANCE, CefMainArgs>);
#endif

// A browser string's unit is wchar_t on Windows, char16_t elsewhere.
#ifdef _WIN32
static_assert(std::is_same_v<char16, wchar_t>);
#else
static_assert(std::is_same_v<char16, char16_t>);
#endif
static_assert(std::is_same_v<decltype(cef_string_t::str), char16*>);
static_assert(std::is_same_v<decltype(CefString().c_str()), const char16*>);

// The strings in this tier's own units: UTF-8 in, the same units out, pairs
// for what lies beyond the first plane, and units read in place untouched.
TEST(CefShape, StringsHoldTheTiersOwnUnits) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  const CefString s(text);
  ASSERT_EQ(s.length(), 4u);
  const char16 expected[] = {'a', 0xE9, 0xD83D, 0xDE00, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.c_str()[i], expected[i]) << i;
  EXPECT_EQ(s.ToString(), text);
  EXPECT_EQ(s.ToString16(), u"a\u00E9\U0001F600");
  EXPECT_EQ(s.ToWString(), platform::Utf8ToWide(text));
  EXPECT_TRUE(CefString(platform::Utf8ToWide(text)) == s);
  EXPECT_TRUE(CefString(std::u16string(u"a\u00E9\U0001F600")) == s);
  const CefString inPlace(expected + 1, 3, false);
  EXPECT_EQ(inPlace.c_str(), expected + 1);
  EXPECT_EQ(inPlace.ToString(), "\xC3\xA9\xF0\x9F\x98\x80");
}

// A page message read from the navigation's units, whatever their type: the
// prefix, token and separator matched unit by unit, the payload decoded.
TEST(CefShape, PageMessageIsReadFromTheTiersUnits) {
  FakeCef cef;
  std::vector<std::string> messages;
  CefRefPtr<ui::OsrClient> client =
      new ui::OsrClient(1, 1, [&](const std::string& m) { messages.push_back(m); });
  ASSERT_FALSE(client->BridgeToken().empty());
  const std::string url = "qv://event/" + std::string(client->BridgeToken()) + "/%C3%A9\xC3\xA9x";
  CefRefPtr<FakeRequest> request = new FakeRequest(CefString(platform::Utf8ToWide(url)));
  EXPECT_TRUE(client->OnBeforeBrowse(nullptr, nullptr, request.get(), false, false));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "\xC3\xA9\xC3\xA9x");
}

}  // namespace
}  // namespace qv::test
