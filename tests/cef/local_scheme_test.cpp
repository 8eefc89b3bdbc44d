/*
 * Follows a local address from URL to served bytes, in three layers. Two tables check the pure
 * rules, extension to MIME type and URL path to verdict and relative path, without touching the
 * disk. The fixture then runs the scheme factory over a temporary folder, where a served request
 * yields a stream handler and a refused or missing one yields null plus a log line. The root is a
 * process-wide variable, ui::LocalWebRoot, which the fixture sets before each test and clears
 * after it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "include/wrapper/cef_stream_resource_handler.h"
#include "support/fake_cef.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "ui/cef/local_file_scheme.h"
#include "ui/cef/local_path_rule.h"

namespace qv::test {
namespace {

using ui::LocalFileSchemeFactory;
using ui::LocalPathVerdict;

struct MimeCase {
  const char* path;
  const char* mime;
};

class MimeTest : public ::testing::TestWithParam<MimeCase> {};

// Compares the characters, not the pointers.
TEST_P(MimeTest, ExtensionPicksTheType) {
  EXPECT_STREQ(LocalFileSchemeFactory::MimeTypeFor(GetParam().path), GetParam().mime);
}

// Matching is case-sensitive: "\\a.PNG" gets the fallback although "\\a.png" is an image. A
// missing or unlisted extension gets the same fallback.
INSTANTIATE_TEST_SUITE_P(Types, MimeTest,
                         ::testing::Values(MimeCase{"\\index.html", "text/html"}, MimeCase{"\\a.htm", "text/html"},
                                           MimeCase{"\\a.js", "text/javascript"}, MimeCase{"\\a.css", "text/css"},
                                           MimeCase{"\\a.json", "application/json"},
                                           MimeCase{"\\a.png", "image/png"}, MimeCase{"\\a.jpeg", "image/jpeg"},
                                           MimeCase{"\\a.svg", "image/svg+xml"}, MimeCase{"\\a.webm", "video/webm"},
                                           MimeCase{"\\a.woff2", "font/woff2"},
                                           MimeCase{"\\a.PNG", "application/octet-stream"},
                                           MimeCase{"\\noext", "application/octet-stream"},
                                           MimeCase{"\\x.tar.gz", "application/octet-stream"}));

// The name becomes the test's suffix, so it must be unique in the table and hold only letters,
// digits or underscores. A refused case expects an empty relative path.
struct PathCase {
  const char* name;
  const char* urlPath;
  LocalPathVerdict verdict;
  const char* relative;
};

class LocalPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LocalPathTest, PathIsDecodedThenChecked) {
  const ui::LocalPath p = ui::ResolveLocalPath(GetParam().urlPath);
  EXPECT_EQ(p.verdict, GetParam().verdict);
  EXPECT_EQ(p.relative, GetParam().relative);
}

// The two refusals are kept apart because the factory logs a different line for each.
constexpr auto kServe = LocalPathVerdict::Serve;
constexpr auto kDots = LocalPathVerdict::RefusedDotsOrBackslash;
constexpr auto kOther = LocalPathVerdict::RefusedOther;

// The query is dropped, escapes are decoded and slashes turned round: "/js/app.js?v=2" gives
// "\\js\\app.js". Only the root gets index.html; "/sub/" stays a folder path. Checks see the
// decoded text, so "/%2e%2e/x" is refused as dots, while the overlong "%C0%AE" is invalid UTF-8
// and falls under the other refusal. A device name counts even before an extension or a trailing
// space, but must match whole: "COM9" is refused and "COM10" served.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocalPathTest,
    ::testing::Values(PathCase{"Empty", "", kServe, "\\index.html"}, PathCase{"Root", "/", kServe, "\\index.html"},
                      PathCase{"RootWithQuery", "/?x=1", kServe, "\\index.html"},
                      PathCase{"Folder", "/sub/", kServe, "\\sub\\"},
                      PathCase{"Nested", "/js/app.js?v=2", kServe, "\\js\\app.js"},
                      PathCase{"EncodedSpace", "/a%20b.html", kServe, "\\a b.html"},
                      PathCase{"Utf8", "/caf%C3%A9.png", kServe, "\\caf\xC3\xA9.png"},
                      PathCase{"DotDot", "/a/../b", kDots, ""}, PathCase{"Backslash", "/a\\b", kDots, ""},
                      PathCase{"EncodedBackslash", "/..%5cx", kDots, ""},
                      PathCase{"EncodedDots", "/%2e%2e/x", kDots, ""}, PathCase{"ShortDots", "..", kDots, ""},
                      PathCase{"Nul", "/a%00.html", kOther, ""}, PathCase{"Del", "/a%7F", kOther, ""},
                      PathCase{"Colon", "/a:b", kOther, ""}, PathCase{"Drive", "/c:/x", kOther, ""},
                      PathCase{"InvalidUtf8", "/%ff", kOther, ""}, PathCase{"BadEscape", "/%zz", kOther, ""},
                      PathCase{"CutEscape", "/a%2", kOther, ""},
                      PathCase{"EncodedSurrogate", "/%ED%A0%80.html", kOther, ""},
                      PathCase{"OverlongDots", "/%C0%AE%C0%AE/x", kOther, ""},
                      // Windows device names, in any folder, any case, with or without an extension.
                      PathCase{"Con", "/CON", kOther, ""}, PathCase{"NulWithExtension", "/nul.txt", kOther, ""},
                      PathCase{"Com1", "/COM1", kOther, ""}, PathCase{"Lpt1Script", "/LPT1.js", kOther, ""},
                      PathCase{"Aux", "/AUX", kOther, ""}, PathCase{"PrnStyle", "/PRN.css", kOther, ""},
                      PathCase{"ConsoleIn", "/CONIN$", kOther, ""}, PathCase{"ConsoleOut", "/conout$.txt", kOther, ""},
                      PathCase{"Com9InFolder", "/sub/COM9.png", kOther, ""},
                      PathCase{"Lpt0", "/lPt0", kOther, ""}, PathCase{"DeviceAsFolder", "/nul/x.html", kOther, ""},
                      PathCase{"DeviceWithTwoExtensions", "/con.tar.gz", kOther, ""},
                      PathCase{"DeviceWithTrailingSpace", "/nul%20.txt", kOther, ""},
                      PathCase{"SuperscriptPort", "/COM%C2%B9", kOther, ""},
                      PathCase{"TrailingDot", "/index.html.", kOther, ""},
                      PathCase{"TrailingSpace", "/index.html%20", kOther, ""},
                      PathCase{"FolderWithTrailingDot", "/sub./a.js", kOther, ""},
                      // Names that only look like devices are ordinary files.
                      PathCase{"DeviceInsideAName", "/console.html", kServe, "\\console.html"},
                      PathCase{"Com10", "/COM10", kServe, "\\COM10"},
                      PathCase{"NulPrefix", "/nully.js", kServe, "\\nully.js"},
                      PathCase{"ComAlone", "/com.js", kServe, "\\com.js"},
                      PathCase{"DotInside", "/a.b/c", kServe, "\\a.b\\c"}),
    [](const auto& info) { return std::string(info.param.name); });

class LocalSchemeTest : public ::testing::Test {
 protected:
  LocalSchemeTest() { ui::LocalWebRoot = root_.Path(); }
  // Runs before the members are destroyed, so the root never names a folder already removed.
  ~LocalSchemeTest() override { ui::LocalWebRoot.clear(); }

  // The factory and request references end on return, so the handler must stand without the caller
  // holding either. The browser and frame are null.
  CefRefPtr<CefResourceHandler> Get(const std::string& url) {
    CefRefPtr<LocalFileSchemeFactory> factory = new LocalFileSchemeFactory();
    CefRefPtr<FakeRequest> request = new FakeRequest(url);
    return factory->Create(nullptr, nullptr, "https", request.get());
  }
  // A null handler also gives the "<not a stream>" text. One read of at most 256 bytes is made, so
  // test files must stay shorter than that.
  static std::string Body(CefRefPtr<CefResourceHandler> h) {
    auto* s = dynamic_cast<CefStreamResourceHandler*>(h.get());
    if (s == nullptr) return "<not a stream>";
    char buf[256];
    const size_t n = s->stream()->Read(buf, 1, sizeof buf);
    return std::string(buf, n);
  }

  TempFolder root_;
  FakeCef cef_;
  LogCapture log_;
};

TEST_F(LocalSchemeTest, RootServesIndexAndEncodedNamesAreServedDecoded) {
  WriteWholeFile(root_.File("index.html"), "<p>home</p>");
  WriteWholeFile(root_.File("a b.html"), "spaced");
  // The last address has no path at all and must still reach the index.
  for (const char* url : {"https://qv.local/", "https://qv.local/?x=1", "https://qv.local"}) {
    CefRefPtr<CefResourceHandler> h = Get(url);
    ASSERT_TRUE(h) << url;
    EXPECT_EQ(Body(h), "<p>home</p>");
    EXPECT_EQ(dynamic_cast<CefStreamResourceHandler*>(h.get())->mime_type(), "text/html");
  }
  CefRefPtr<CefResourceHandler> spaced = Get("https://qv.local/a%20b.html");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(Body(spaced), "spaced");
  EXPECT_EQ(dynamic_cast<CefStreamResourceHandler*>(spaced.get())->status_code(), 200);
  EXPECT_EQ(dynamic_cast<CefStreamResourceHandler*>(spaced.get())->mime_type(), "text/html");
  // The opened path is the root joined to the decoded relative path, which brings its own leading
  // backslash.
  EXPECT_EQ(cef_.openedFiles.back(), root_.Path() + "\\a b.html");
}

// The URL parser folds "/x/../index.html" into "/index.html" before the path rule sees it; given
// raw, the rule would refuse the dots. In the second address the encoded backslash keeps the dots
// from being a segment of their own, so they reach the rule and are refused. The count of one also
// shows that the first address logged no refusal.
TEST_F(LocalSchemeTest, DotSegmentsTheParserResolvesStayInsideTheRoot) {
  WriteWholeFile(root_.File("index.html"), "home");
  EXPECT_EQ(Body(Get("https://qv.local/x/../index.html")), "home");
  EXPECT_FALSE(Get("https://qv.local/%2e%2e%5csecret"));
  EXPECT_EQ(log_.Count("[WRN]CefBackend: refused a local-scheme path containing '..' or '\\'"), 1u);
  // The colon brings the other refusal, with its own line.
  EXPECT_FALSE(Get("https://qv.local/c:/windows/win.ini"));
  EXPECT_EQ(log_.Count("[WRN]CefBackend: refused a local-scheme path that is not a plain file path"), 1u);
}

TEST_F(LocalSchemeTest, FolderAddressIsLookedUpAsAFileAndNotFound) {
  std::filesystem::create_directory(root_.File("sub"));
  // An index really exists in the folder, so the null result shows that subfolders get no default
  // page.
  WriteWholeFile(root_.File("sub/index.html"), "inner");
  EXPECT_FALSE(Get("https://qv.local/sub/"));
  EXPECT_EQ(log_.Count("[WRN]CefBackend: https://qv.local\\sub\\ -> file not found (" + root_.Path() + "\\sub\\)"),
            1u);
}

TEST_F(LocalSchemeTest, NothingIsServedBeforeTheRootIsSet) {
  // The file exists, so only the empty root can explain the null handler. Joined to an empty root,
  // "\\index.html" would name a file at the top of the current drive, so nothing may even be
  // opened.
  WriteWholeFile(root_.File("index.html"), "home");
  ui::LocalWebRoot.clear();
  EXPECT_FALSE(Get("https://qv.local/"));
  EXPECT_EQ(log_.Count("CefBackend"), 0u);
  EXPECT_TRUE(cef_.openedFiles.empty());
}

}  // namespace
}  // namespace qv::test
