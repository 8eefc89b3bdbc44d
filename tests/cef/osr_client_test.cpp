/*
 * Drives an off-screen browser client by calling its CEF handler methods directly with fake
 * browsers, frames and requests, then checks return values, copied pixels, messages given to the
 * callback and lines written to the sink. Paint tests push a frame in through OnPaint and read it
 * back through the two copy calls. Navigation and request tests depend on order: until
 * SetNavigationPolicy is called the client treats pages as the player's own, and afterwards as a
 * server's. Each fixture test gets a new client, sink and message list, but the refusal-line
 * allowance and the Config host list outlast a test. The closing tests need no client and check
 * text conversion and CefString ownership.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/settings/config.h"
#include "platform/http/local_address.h"
#include "platform/utf.h"
#include "support/fake_cef.h"
#include "support/recording_sink.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/osr_client.h"

namespace qv::test {
namespace {

using ui::FrameRegion;
using ui::OsrClient;

// A frame whose every byte says which paint and pixel it came from.
std::vector<uint8_t> Frame(int w, int h, uint8_t seed) {
  // Widening w first makes the whole product size_t, so it cannot overflow int. The buffer is
  // packed, four bytes a pixel with no row padding.
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  // Values wrap at 256. Seeds 1 and 9 differ by 8 * 31 = 248 at every index, so a pixel taken from
  // the wrong paint cannot match by chance.
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seed * 31 + i);
  return f;
}

class OsrClientTest : public ::testing::Test {
 protected:
  // The refusal-line count is static, shared by all clients in the process. Without this reset,
  // lines written by an earlier test would use up the allowance of a later one that counts them.
  OsrClientTest() { OsrClient::ResetRequestRefusalLines(); }
  // An empty dirty list stands for the whole frame, so a test that names no rectangles repaints
  // everything.
  void Paint(const std::vector<uint8_t>& f, int w, int h, RectList dirty = {}) {
    if (dirty.empty()) dirty.push_back(CefRect(0, 0, w, h));
    client_->OnPaint(browser_.get(), PET_VIEW, dirty, f.data(), w, h);
  }
  // Copies with the tightest pitch, w * 4. ASSERT_TRUE cannot be used in a function that returns a
  // value, so a refused copy is recorded as a failure and the zero-filled buffer is still
  // returned.
  std::vector<uint8_t> Copy(int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    EXPECT_TRUE(client_->CopyFrame(out.data(), w, h, w * 4));
    return out;
  }

  FakeCef cef_;
  RecordingSink sink_;
  std::vector<std::string> messages_;
  // The client is given sink_ and a callback that writes messages_, so both are declared before
  // it: members are destroyed in reverse order, and the fixture's reference to the client goes
  // first.
  CefRefPtr<OsrClient> client_ =
      new OsrClient(4, 3, [this](const std::string& m) { messages_.push_back(m); }, sink_);
  CefRefPtr<FakeBrowser> browser_ = new FakeBrowser();
};

TEST_F(OsrClientTest, NothingToCopyBeforeTheFirstPaint) {
  uint8_t out[48] = {};
  EXPECT_FALSE(client_->CopyFrame(out, 4, 3, 16));
  // Starts as a non-empty region so that the check below proves a refused call empties it, and
  // does not merely leave it as it was.
  FrameRegion changed{1, 1, 1, 1};
  EXPECT_FALSE(client_->CopyFrameChanges(out, 4, 3, 16, &changed));
  EXPECT_TRUE(changed.Empty());
}

TEST_F(OsrClientTest, CopiesTheFrameAgainUntilTheNextPaintAndLogsTheFirstOnce) {
  const auto f = Frame(4, 3, 1);
  Paint(f, 4, 3);
  EXPECT_EQ(Copy(4, 3), f);
  EXPECT_EQ(Copy(4, 3), f);
  EXPECT_EQ(sink_.Count("CefBackend: first OnPaint frame 4x3"), 1);
  // Both pitches are 4 pixels * 4 bytes = 16. The line appears once although two copies were made.
  EXPECT_EQ(sink_.Count("CefBackend: first frame copied into D3D texture (dstPitch=16, srcPitch=16)"), 1);
}

TEST_F(OsrClientTest, SizeMismatchIsRefusedAndLoggedOnce) {
  Paint(Frame(4, 3, 1), 4, 3);
  // Sized for the larger request, 4 * 4 * 4 = 64 bytes, so neither call could run past the buffer
  // even if it were carried out.
  uint8_t out[64] = {};
  EXPECT_FALSE(client_->CopyFrame(out, 4, 4, 16));
  EXPECT_FALSE(client_->CopyFrame(out, 3, 3, 12));
  EXPECT_TRUE(sink_.Has(core::kLogInf, "CefBackend: CopyFrame size mismatch - have 4x3, want 4x4"));
  // Two copies were refused, with different sizes, yet only the first one wrote a line.
  EXPECT_EQ(sink_.Count("size mismatch"), 1);
}

TEST_F(OsrClientTest, WiderPitchCopiesRowByRowAndLeavesTheGapAlone) {
  const auto f = Frame(4, 3, 2);
  Paint(f, 4, 3);
  // Each row is 16 bytes of pixels and 8 of gap. The 0xEE fill shows whether a copy wrote into the
  // gap, which a single block copy of the frame would do.
  std::vector<uint8_t> out(24 * 3, 0xEE);
  ASSERT_TRUE(client_->CopyFrame(out.data(), 4, 3, 24));
  for (int y = 0; y < 3; ++y) {
    EXPECT_TRUE(std::equal(f.begin() + y * 16, f.begin() + y * 16 + 16, out.begin() + y * 24)) << "row " << y;
    for (int g = 16; g < 24; ++g) EXPECT_EQ(out[y * 24 + g], 0xEE) << "row " << y << " gap byte " << g;
  }
}

TEST_F(OsrClientTest, PopupPaintsAreIgnored) {
  const auto f = Frame(4, 3, 3);
  client_->OnPaint(browser_.get(), PET_POPUP, {CefRect(0, 0, 4, 3)}, f.data(), 4, 3);
  uint8_t out[48] = {};
  EXPECT_FALSE(client_->CopyFrame(out, 4, 3, 16));
}

TEST_F(OsrClientTest, LaterPaintsTakeOnlyTheirDirtyRectangles) {
  const auto a = Frame(4, 3, 1), b = Frame(4, 3, 9);
  Paint(a, 4, 3);
  // The second rectangle is clipped to the frame: from (3, 2) with size 5x5 only pixel (3, 2)
  // remains, the last four bytes of the 48. Bytes of b outside both rectangles must not show up,
  // even though OnPaint receives the whole frame.
  Paint(b, 4, 3, {CefRect(1, 1, 2, 1), CefRect(3, 2, 5, 5) /* runs past the frame */});
  auto expected = a;
  // Pixel (x, y) starts at byte (y * 4 + x) * 4, so the first rectangle covers bytes 20 to 27 of
  // row 1.
  for (int x : {1, 2}) std::copy_n(b.begin() + (1 * 4 + x) * 4, 4, expected.begin() + (1 * 4 + x) * 4);
  std::copy_n(b.begin() + (2 * 4 + 3) * 4, 4, expected.begin() + (2 * 4 + 3) * 4);
  EXPECT_EQ(Copy(4, 3), expected);
}

TEST_F(OsrClientTest, ChangesCopyReportsWhatItWrote) {
  std::vector<uint8_t> out(48, 0);
  FrameRegion changed;
  Paint(Frame(4, 3, 1), 4, 3);
  ASSERT_TRUE(client_->CopyFrameChanges(out.data(), 4, 3, 16, &changed));
  EXPECT_EQ(changed, (FrameRegion{0, 0, 4, 3}));
  // With no paint in between the call still succeeds. An empty region means there was nothing new
  // to write, which differs from the false returned when no frame exists.
  ASSERT_TRUE(client_->CopyFrameChanges(out.data(), 4, 3, 16, &changed));
  EXPECT_TRUE(changed.Empty());
  Paint(Frame(4, 3, 2), 4, 3, {CefRect(1, 0, 1, 1), CefRect(2, 2, 1, 1)});
  ASSERT_TRUE(client_->CopyFrameChanges(out.data(), 4, 3, 16, &changed));
  // The region is the box around both rectangles: x runs from 1 to 3 and y from 0 to 3, giving
  // origin (1, 0), width 2, height 3. It also covers pixels that neither rectangle named.
  EXPECT_EQ(changed, (FrameRegion{1, 0, 2, 3}));
}

// Whatever the paints, a buffer kept up to date with CopyFrameChanges holds
// what CopyFrame gives.
TEST_F(OsrClientTest, ChangesCopyMatchesFullCopyAfterAnyPaintSequence) {
  // The fixed seed lets a failing step be reproduced by running the same build again.
  std::mt19937 rng(45);
  const int sizes[][2] = {{4, 3}, {5, 5}, {8, 2}};
  // The 8 extra bytes a row give every buffer a gap, and the comparison of whole buffers then
  // covers stray writes there too.
  int w = 4, h = 3, pitchExtra = 8;
  std::vector<uint8_t> kept;
  for (int step = 0; step < 400; ++step) {
    if (rng() % 23 == 0) {
      const auto& s = sizes[rng() % 3];
      w = s[0], h = s[1];
    }
    RectList dirty;
    const int n = static_cast<int>(rng() % 3) + 1;
    // Origins run from -2 to 7 across and -2 to 5 down, and sides from 0 to 5, so the list
    // includes empty rectangles and ones partly or wholly outside the frame.
    for (int i = 0; i < n; ++i)
      dirty.push_back(CefRect(static_cast<int>(rng() % 10) - 2, static_cast<int>(rng() % 8) - 2,
                              static_cast<int>(rng() % 6), static_cast<int>(rng() % 6)));
    Paint(Frame(w, h, static_cast<uint8_t>(step)), w, h, dirty);
    // Skipping here leaves the paint's changes pending, so the next changes copy has to cover
    // several paints at once, possibly with a change of size among them.
    if (rng() % 3 == 0) continue;  // the caller skips a frame now and then
    const int pitch = w * 4 + pitchExtra;
    // Refilled only when the byte count changes. The three sizes need 24 * 3 = 72, 28 * 5 = 140
    // and 40 * 2 = 80 bytes, so each has its own count. A new size sharing one of these counts
    // would keep old gap and pixel bytes laid out for another pitch, and the comparison could fail
    // for no fault of the client.
    if (kept.size() != static_cast<size_t>(pitch) * h) kept.assign(static_cast<size_t>(pitch) * h, 0x5A);
    FrameRegion changed;
    ASSERT_TRUE(client_->CopyFrameChanges(kept.data(), w, h, pitch, &changed)) << "step " << step;
    // Uses the same fill as kept, so gap bytes agree as long as neither copy touches them.
    std::vector<uint8_t> full(static_cast<size_t>(pitch) * h, 0x5A);
    ASSERT_TRUE(client_->CopyFrame(full.data(), w, h, pitch));
    ASSERT_EQ(kept, full) << "step " << step;
  }
}

TEST_F(OsrClientTest, ViewRectIsTheViewSize) {
  CefRect r;
  client_->GetViewRect(browser_.get(), r);
  EXPECT_EQ(r, CefRect(0, 0, 4, 3));
  client_->SetViewSize(800, 600);
  client_->GetViewRect(browser_.get(), r);
  EXPECT_EQ(r, CefRect(0, 0, 800, 600));
}

// Browser() is empty before OnAfterCreated and again after OnBeforeClose, so callers must expect a
// null reference at either end of a browser's life.
TEST_F(OsrClientTest, BrowserIsKeptFromCreationToClose) {
  EXPECT_FALSE(client_->Browser());
  client_->OnAfterCreated(browser_.get());
  EXPECT_EQ(client_->Browser().get(), browser_.get());
  client_->OnBeforeClose(browser_.get());
  EXPECT_FALSE(client_->Browser());
}

TEST_F(OsrClientTest, BridgeScriptGoesIntoMainFramesOnly) {
  CefRefPtr<FakeFrame> main = new FakeFrame(true, "https://a.test/p");
  CefRefPtr<FakeFrame> child = new FakeFrame(false, "https://a.test/c");
  client_->OnLoadStart(browser_.get(), main.get(), TT_LINK);
  client_->OnLoadStart(browser_.get(), child.get(), TT_LINK);
  ASSERT_EQ(main->scripts.size(), 1u);
  EXPECT_EQ(main->scripts[0].code, ui::BridgeScriptFor(client_->BridgeToken()));
  // Looks for the quoted token itself, because comparing with BridgeScriptFor alone would still
  // pass if that function left the token out.
  EXPECT_NE(main->scripts[0].code.find("'" + std::string(client_->BridgeToken()) + "'"), std::string::npos);
  EXPECT_EQ(main->scripts[0].url, "https://a.test/p");
  EXPECT_EQ(main->scripts[0].startLine, 0);
  EXPECT_TRUE(child->scripts.empty());
}

struct StatusCase {
  int status;
  bool main;
  bool logged;
};

class LoadEndTest : public OsrClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(LoadEndTest, OnlyMainFrameErrorStatusesAreLogged) {
  CefRefPtr<FakeFrame> frame = new FakeFrame(GetParam().main, "https://a.test/x");
  client_->OnLoadEnd(browser_.get(), frame.get(), GetParam().status);
  // Count is compared with 0 as well as 1, so the cases that should stay quiet are checked too.
  EXPECT_EQ(sink_.Count("CEF: main frame loaded with HTTP"), GetParam().logged ? 1 : 0);
  if (GetParam().logged) {
    EXPECT_TRUE(sink_.Has(core::kLogWrn,
                          "CEF: main frame loaded with HTTP " + std::to_string(GetParam().status) +
                              " - the page you are seeing is the server's error page, not your content: "
                              "'https://a.test/x'"));
  }
}

// The values sit on the edges of the 2xx range: 199 and 300 are logged, 200 and 299 are not.
// Status 0 counts as no error, and a 404 in a sub-frame is passed over.
INSTANTIATE_TEST_SUITE_P(Statuses, LoadEndTest,
                         ::testing::Values(StatusCase{0, true, false}, StatusCase{200, true, false},
                                           StatusCase{299, true, false}, StatusCase{199, true, true},
                                           StatusCase{300, true, true}, StatusCase{404, true, true},
                                           StatusCase{404, false, false}));

TEST_F(OsrClientTest, LoadErrorsAreLoggedExceptAborts) {
  CefRefPtr<FakeFrame> main = new FakeFrame(true, "https://a.test/");
  CefRefPtr<FakeFrame> child = new FakeFrame(false, "https://a.test/f");
  // An aborted load writes no line at all, even for the main frame, so this must be checked before
  // the other two calls add theirs.
  client_->OnLoadError(browser_.get(), main.get(), ERR_ABORTED, "net::ERR_ABORTED", "https://a.test/");
  EXPECT_TRUE(sink_.lines.empty());
  client_->OnLoadError(browser_.get(), main.get(), ERR_FAILED, "net::ERR_FAILED", "https://a.test/");
  // Carriage returns and line feeds each become one space, so "bad\r\nname" is logged with two
  // spaces. Text supplied by a page or server therefore cannot begin a log line of its own.
  client_->OnLoadError(browser_.get(), child.get(), static_cast<cef_errorcode_t>(-105), "bad\r\nname",
                       "https://x.test/\n");
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CEF: MAIN frame failed to load - net::ERR_FAILED (-2) at 'https://a.test/'"));
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CEF: sub frame failed to load - bad  name (-105) at 'https://x.test/ '"));
}

TEST_F(OsrClientTest, ConsoleWarningsAndErrorsAreLoggedOnOneLine) {
  // The return value is false in all three calls, which leaves CEF's own console handling in
  // place. The client only adds to the log, and only from warnings upwards.
  EXPECT_FALSE(client_->OnConsoleMessage(browser_.get(), LOGSEVERITY_INFO, "info", "a.js", 1));
  EXPECT_TRUE(sink_.lines.empty());
  EXPECT_FALSE(client_->OnConsoleMessage(browser_.get(), LOGSEVERITY_WARNING, "line1\r\nline2", "a.js", 7));
  EXPECT_FALSE(client_->OnConsoleMessage(browser_.get(), LOGSEVERITY_ERROR, "boom\x01", "b\n.js", 9));
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CEF console [warn] line1  line2  (a.js:7)"));
  // The format puts two spaces before the bracket. The third one here is what remains of the \x01
  // control character, and the line feed in the source name is replaced in the same way.
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CEF console [error] boom   (b .js:9)"));
}

// CEF starts a download only once Continue is called on this callback, so a count of zero shows
// that the download was refused.
class RecordingDownloadCallback : public CefBeforeDownloadCallback {
 public:
  void Continue(const CefString&, bool) override { ++continued; }
  int continued = 0;
  IMPLEMENT_REFCOUNTING(RecordingDownloadCallback);
};

TEST_F(OsrClientTest, PopupsAndDownloadsAreRefused) {
  CefWindowInfo info;
  CefRefPtr<CefClient> popupClient;
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  bool noJs = false;
  // Returning true from OnBeforePopup cancels the popup. The address comes from the page, so its
  // line break has to reach the log as spaces.
  EXPECT_TRUE(client_->OnBeforePopup(browser_.get(), nullptr, "https://ads.test/\r\nforged", "", WOD_NEW_POPUP, true,
                                     CefPopupFeatures(), info, popupClient, settings, extra, &noJs));
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CefBackend: blocked a popup to https://ads.test/  forged"));
  CefRefPtr<RecordingDownloadCallback> callback = new RecordingDownloadCallback();
  client_->OnBeforeDownload(browser_.get(), nullptr, "setup.exe", callback.get());
  EXPECT_EQ(callback->continued, 0);
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CefBackend: blocked a download (setup.exe)"));
}

// cancelled and delivered are kept apart because a URL with the bridge prefix is stopped even when
// its token is missing or badly placed; in that case delivered is empty.
struct BrowseCase {
  const char* name;
  std::string url;
  bool cancelled;
  std::vector<std::string> delivered;
};

class BrowseTest : public OsrClientTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, BridgeNavigationsAreTakenFromAnyFrame) {
  for (bool mainFrame : {true, false}) {
    messages_.clear();
    CefRefPtr<FakeFrame> frame = new FakeFrame(mainFrame, "https://a.test/");
    std::string url = GetParam().url;
    // The token belongs to the client made for this test, so the parameter table can only hold the
    // mark {T}, which is replaced here. Cases without the mark go through unchanged.
    const size_t slot = url.find("{T}");
    if (slot != std::string::npos) url.replace(slot, 3, client_->BridgeToken());
    CefRefPtr<FakeRequest> request = new FakeRequest(url);
    EXPECT_EQ(client_->OnBeforeBrowse(browser_.get(), frame.get(), request.get(), false, false),
              GetParam().cancelled);
    EXPECT_EQ(messages_, GetParam().delivered);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, BrowseTest,
    ::testing::Values(
        BrowseCase{"Event", "qv://event/{T}/%7B%22name%22%3A%22a%20b%22%2C%22data%22%3A%7B%7D%7D", true,
                   {"{\"name\":\"a b\",\"data\":{}}"}},
        BrowseCase{"SeparatorsAndUtf8", "qv://event/{T}/%2F%5C%C3%A9", true, {"/\\\xC3\xA9"}},
        BrowseCase{"EmptyPayload", "qv://event/{T}/", true, {""}},
        BrowseCase{"NoToken", "qv://event/%7B%7D", true, {}},
        BrowseCase{"TokenWithoutSeparator", "qv://event/{T}", true, {}},
        BrowseCase{"UpperCasePrefix", "QV://event/{T}/%7B%7D", false, {}},
        BrowseCase{"OtherScheme", "https://a.test/qv://event/", false, {}},
        BrowseCase{"PrefixCut", "qv://event", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The URL is read in the browser's units: what is not ASCII can neither stand
// in for the prefix, token or separator nor change the delivered text.
TEST_F(OsrClientTest, BridgeNavigationUnitsBeyondAscii) {
  const std::u16string token = platform::Utf8ToUtf16(client_->BridgeToken());
  // In the first case the lone surrogate becomes U+FFFD, %41 becomes A, and the accented letter
  // keeps its two UTF-8 bytes. The expected literal is split before the A because A is a hex digit
  // and would otherwise extend the \xBD escape. U+2215 resembles a slash but does not end the
  // token, so that URL is cancelled with nothing delivered; U+0167 breaks the prefix, so that one
  // is not a bridge URL at all.
  const struct {
    std::u16string url;
    bool cancelled;
    std::vector<std::string> delivered;
  } cases[] = {
      {u"qv://event/" + token + u"/a\xD800%41\u00E9", true, {"a\xEF\xBF\xBD" "A\xC3\xA9"}},
      // Escaped bytes next to plain letters beyond ASCII never join them.
      {u"qv://event/" + token + u"/%C3\u00E9%A9", true, {"\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"}},
      {u"qv://event/" + token + u"/%E2%82x%F0%9F%98%80\U0001F600", true,
       {"\xEF\xBF\xBD\xEF\xBF\xBDx\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}},
      {u"qv://event/" + token + u"\u2215x", true, {}},
      {u"qv://event/" + token.substr(0, 31) + u"\u0130/x", true, {}},
      {u"qv://even\u0167/" + token + u"/x", false, {}},
  };
  for (const auto& c : cases) {
    messages_.clear();
    CefRefPtr<FakeRequest> request = new FakeRequest(CefString(c.url));
    EXPECT_EQ(client_->OnBeforeBrowse(browser_.get(), nullptr, request.get(), false, false), c.cancelled);
    EXPECT_EQ(messages_, c.delivered);
  }
}

// A server's page: every main-frame navigation and redirect meets the policy,
// and only a document that met it gets the bridge and is heard through it.
TEST_F(OsrClientTest, ServerPagesNavigateOnlyWhereTheServerCouldOpen) {
  std::vector<std::string> checked;
  // The policy records its calls in a local vector by reference, so it must not run after this
  // test body ends. rfind with position 0 matches only at the start, making this a prefix test.
  client_->SetNavigationPolicy([&](const std::string& url) {
    checked.push_back(url);
    return url.rfind("https://ok.test/", 0) == 0;
  });
  const struct {
    const char* what;
    bool main;
    const char* url;
    bool redirect;
    bool cancelled;
  } cases[] = {
      {"allowed", true, "https://ok.test/a", false, false},
      {"link elsewhere", true, "https://192.168.1.1/", false, true},
      {"redirect elsewhere", true, "https://evil.test/", true, true},
      {"redirect back", true, "https://ok.test/b", true, false},
      {"not a web page", true, "data:text/html,x", false, true},
      {"a sub-frame shows another site", false, "https://video.test/embed", false, false},
      {"a sub-frame on the router", false, "http://192.168.1.1/", false, true},
      {"a sub-frame on the router over https", false, "https://192.168.1.1/", false, true},
      {"a sub-frame on loopback v6", false, "https://[::1]/", false, true},
      {"a sub-frame on the metadata service", false, "http://169.254.169.254/latest", false, true},
      {"a sub-frame redirected to a mapped loopback", false, "https://127.0.0.\u200B1/", true, true},
      {"a sub-frame redirected elsewhere public", false, "https://cdn.test/x", true, false},
      {"a sub-frame with a tab in its scheme", false, "ht\ttp://192.168.1.1/", false, true},
      {"a sub-frame with a space before its scheme", false, " https://127.0.0.1/", false, true},
  };
  for (const auto& c : cases) {
    CefRefPtr<FakeFrame> frame = new FakeFrame(c.main, "https://ok.test/");
    CefRefPtr<FakeRequest> request = new FakeRequest(std::string(c.url));
    EXPECT_EQ(client_->OnBeforeBrowse(browser_.get(), frame.get(), request.get(), false, c.redirect), c.cancelled)
        << c.what;
  }
  // Sub-frames meet the local-network rule, not the top document's policy.
  EXPECT_EQ(checked.size(), 5u);
  // The three are the router over http, over https, and with a tab in the scheme. The main-frame
  // link to the same host is refused by the policy and is not counted here.
  EXPECT_EQ(sink_.Count("CefBackend: cancelled a server page's sub-frame request to '192.168.1.1'"), 3);

  CefRefPtr<FakeFrame> foreign = new FakeFrame(true, "https://evil.test/");
  client_->OnLoadStart(browser_.get(), foreign.get(), TT_LINK);
  EXPECT_TRUE(foreign->scripts.empty()) << "no token for a document the policy refused";
  CefRefPtr<FakeFrame> own = new FakeFrame(true, "https://ok.test/p");
  client_->OnLoadStart(browser_.get(), own.get(), TT_LINK);
  EXPECT_EQ(own->scripts.size(), 1u);

  const std::string bridge = "qv://event/" + std::string(client_->BridgeToken()) + "/hi";
  // The two calls below share one request and a null frame, so only the address of the browser's
  // document tells them apart. The navigation is cancelled both times, but the message is heard
  // only from the document the policy accepts.
  CefRefPtr<FakeBrowser> elsewhere = new FakeBrowser("https://evil.test/");
  CefRefPtr<FakeBrowser> home = new FakeBrowser("https://ok.test/p");
  CefRefPtr<FakeRequest> request = new FakeRequest(bridge);
  EXPECT_TRUE(client_->OnBeforeBrowse(elsewhere.get(), nullptr, request.get(), false, false));
  EXPECT_TRUE(messages_.empty()) << "a document elsewhere holding the token is not heard";
  EXPECT_TRUE(client_->OnBeforeBrowse(home.get(), nullptr, request.get(), false, false));
  EXPECT_EQ(messages_, (std::vector<std::string>{"hi"}));
}

// Every request of a server's page: images, fetches, form posts and
// WebSocket handshakes to the player's machine or network are cancelled, the
// log naming the host and never the query; the player's list lets one through.
TEST_F(OsrClientTest, ServerPagesRequestNothingFromThePlayersNetwork) {
  CefRefPtr<FakeFrame> frame = new FakeFrame(false, "https://ok.test/");
  // Takes the route CEF takes: ask for a handler, then ask that handler about the request. No
  // handler means default handling, reported here as RV_CONTINUE.
  auto load = [&](const std::string& url) {
    CefRefPtr<FakeRequest> request = new FakeRequest(url);
    bool disable = false;
    CefRefPtr<CefResourceRequestHandler> handler = client_->GetResourceRequestHandler(
        browser_.get(), frame.get(), request.get(), false, false, CefString("https://ok.test"), disable);
    EXPECT_FALSE(disable) << url;
    if (!handler) return RV_CONTINUE;
    return handler->OnBeforeResourceLoad(browser_.get(), frame.get(), request.get(), nullptr);
  };
  // The player's own pages keep the default handling.
  EXPECT_EQ(load("http://192.168.1.1/x.png"), RV_CONTINUE);
  bool disable = false;
  CefRefPtr<FakeRequest> any = new FakeRequest(std::string("http://192.168.1.1/"));
  EXPECT_FALSE(client_->GetResourceRequestHandler(browser_.get(), frame.get(), any.get(), false, false, CefString(),
                                                  disable));

  // This policy accepts everything, so each refusal below comes from the local-network rule.
  // Setting it is also what turns the client from the player's own pages to a server's, so the
  // checks above have to come first.
  client_->SetNavigationPolicy([](const std::string&) { return true; });
  // Config is shared by the whole process, and other tests rely on the host list without setting
  // it. That is why the last line of this test puts the value back.
  core::Config::Instance().Set(platform::kAllowedHostsKey, "");
  const struct {
    const char* url;
    cef_return_value_t answer;
  } cases[] = {
      {"http://192.168.1.1/cgi-bin/reboot?token=SECRET", RV_CANCEL},
      {"ws://127.0.0.1:9222/devtools", RV_CANCEL},
      {"WSS://[::1]/socket", RV_CANCEL},
      {"https://\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA6.0.0.1/api", RV_CANCEL},
      {"https://100.64.0.1/", RV_CANCEL},
      {"https://localho\xC5\xBFt/", RV_CANCEL},
      {"https://a\xEF\xBF\xBD.example/", RV_CANCEL},
      {"https://cdn.test/app.js?x=1", RV_CONTINUE},
      {"wss://chat.test/socket", RV_CONTINUE},
      {"https://b\xC3\xBC" "cher.example/", RV_CONTINUE},
      {"data:image/png;base64,AAAA", RV_CONTINUE},
      {"blob:https://ok.test/1234", RV_CONTINUE},
      // Never leave the browser, whatever host their text names.
      {"blob:http://127.0.0.1:8080/1234", RV_CONTINUE},
      {"data:text/plain,http://192.168.1.1/", RV_CONTINUE},
      {"about:blank#//10.0.0.1/", RV_CONTINUE},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.url), c.answer) << c.url;
  EXPECT_EQ(sink_.Count("CefBackend: cancelled a server page's resource request to '192.168.1.1'"), 1);
  EXPECT_EQ(sink_.Count("to '127.0.0.1:9222'"), 0) << "the port is not the host";
  // The WebSocket case is the single match. The circled-digit address is refused as well but adds
  // no second line under this name.
  EXPECT_EQ(sink_.Count("to '127.0.0.1' - host is on the player's own machine or network"), 1);
  EXPECT_EQ(sink_.Count("SECRET"), 0);
  // The word stands in the path of the first URL, so the path is kept out of the log just like the
  // query.
  EXPECT_EQ(sink_.Count("reboot"), 0);

  // A redirect of an allowed request meets the rule too.
  CefRefPtr<FakeRequest> image = new FakeRequest(std::string("https://cdn.test/a.png"));
  // The second address is an IPv4 address inside IPv6: 7f00:1 is the bytes 7f 00 00 01, that is
  // 127.0.0.1.
  for (const auto& [to, refused] : {std::pair<std::string, bool>{"http://192.168.1.1/cgi?x=SECRET", true},
                                    {"https://[::ffff:7f00:1]/", true},
                                    {"https://img.test/b.png", false}}) {
    CefString newUrl(to);
    // OnResourceRedirect returns nothing, so the client refuses by overwriting newUrl. The
    // .invalid ending is reserved and never resolves, so the replaced request has nowhere to go.
    client_->OnResourceRedirect(browser_.get(), frame.get(), image.get(), nullptr, newUrl);
    EXPECT_EQ(newUrl.ToString(), refused ? "https://refused.invalid/" : to) << to;
    // The replacement address must itself be classed as public, or the substitute would fall under
    // the same rule.
    EXPECT_EQ(platform::ClassifyHost(platform::UrlAuthorityHost(newUrl.ToString())), platform::HostReach::Public);
  }
  EXPECT_EQ(sink_.Count("CefBackend: cancelled a server page's redirected request to '192.168.1.1'"), 1);
  EXPECT_EQ(sink_.Count("SECRET"), 0);

  // The player's list applies as it does to the top document.
  core::Config::Instance().Set(platform::kAllowedHostsKey, "192.168.1.1");
  EXPECT_EQ(load("http://192.168.1.1/status"), RV_CONTINUE);
  EXPECT_EQ(load("http://192.168.1.2/status"), RV_CANCEL);
  CefRefPtr<FakeFrame> sub = new FakeFrame(false, "https://ok.test/");
  CefRefPtr<FakeRequest> listed = new FakeRequest(std::string("http://192.168.1.1/"));
  EXPECT_FALSE(client_->OnBeforeBrowse(browser_.get(), sub.get(), listed.get(), false, false));
  core::Config::Instance().Set(platform::kAllowedHostsKey, "");
}

// Requests are read as a browser reads them: spaces and controls around
// dropped, tabs and line breaks inside dropped, the scheme in any case; a
// host that decodes to a control, a space or '#' loads nowhere.
TEST_F(OsrClientTest, SubRequestsAreReadAsTheBrowserReadsThem) {
  client_->SetNavigationPolicy([](const std::string&) { return true; });
  core::Config::Instance().Set(platform::kAllowedHostsKey, "");
  const struct {
    const char* url;
    cef_return_value_t answer;
  } cases[] = {
      {"ht\ttps://127.0.0.1/", RV_CANCEL},
      {" https://127.0.0.1/", RV_CANCEL},
      {"\x01\nHT\rTP://192.168.1.1/ ", RV_CANCEL},
      {"w\ts://[::1]/", RV_CANCEL},
      {"https://127.0.0.1%00/", RV_CANCEL},
      {"https://cdn.test%23.example/", RV_CANCEL},
      {"ht\ttps://cdn.test/app.js", RV_CONTINUE},
      {" data:text/plain,127.0.0.1", RV_CONTINUE},
  };
  for (const auto& c : cases) {
    CefRefPtr<FakeRequest> request = new FakeRequest(std::string(c.url));
    EXPECT_EQ(client_->OnBeforeResourceLoad(browser_.get(), nullptr, request.get(), nullptr), c.answer) << c.url;
  }
}

// A page can ask for thousands: each is cancelled, few lines are written.
TEST_F(OsrClientTest, RefusedRequestLinesAreRateLimited) {
  client_->SetNavigationPolicy([](const std::string&) { return true; });
  CefRefPtr<FakeRequest> request = new FakeRequest(std::string("http://10.0.0.1/x"));
  const int before = sink_.Count("CefBackend: cancelled a server page's");
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(client_->OnBeforeResourceLoad(browser_.get(), nullptr, request.get(), nullptr), RV_CANCEL);
  const int lines = sink_.Count("CefBackend: cancelled a server page's") - before;
  // At least one line must appear, which relies on the fixture's reset of the shared allowance.
  // The upper bound leaves room for some lines without allowing one for each of the 2000 requests.
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 40);
}

TEST_F(OsrClientTest, APitchNarrowerThanARowIsRefused) {
  Paint(Frame(4, 3, 1), 4, 3);
  std::vector<uint8_t> out(64 * 3, 0xEE);
  // A row needs 4 * 4 = 16 bytes, so 15 is the widest pitch that is still too narrow.
  for (int pitch : {4, 15}) {
    EXPECT_FALSE(client_->CopyFrame(out.data(), 4, 3, pitch)) << pitch;
    FrameRegion changed;
    EXPECT_FALSE(client_->CopyFrameChanges(out.data(), 4, 3, pitch, &changed)) << pitch;
  }
  // The fill is untouched, so the pitch is checked before the first byte is written. The copy at
  // 16 then succeeds, which shows the pitch was the reason for refusal.
  EXPECT_EQ(out, std::vector<uint8_t>(64 * 3, 0xEE));
  EXPECT_TRUE(client_->CopyFrame(out.data(), 4, 3, 16));
}

TEST_F(OsrClientTest, BridgeNavigationIsCancelledWithoutACallback) {
  // With no callback a bridge URL is still cancelled; the message is dropped and the empty
  // callback is not called.
  CefRefPtr<OsrClient> silent = new OsrClient(1, 1, nullptr, sink_);
  CefRefPtr<FakeRequest> request = new FakeRequest("qv://event/" + std::string(silent->BridgeToken()) + "/%7B%7D");
  EXPECT_TRUE(silent->OnBeforeBrowse(browser_.get(), nullptr, request.get(), false, false));
}

// The browser strings convert UTF-8 straight into the block they keep; the
// units must be those of the plain conversion, ill-formed bytes included.
TEST(CefStringText, ConvertsLikeThePlainConversion) {
  const std::string cases[] = {"",     "plain",        "\xC3\xA9",       "\xE2\x82\xAC",           "\xF0\x9F\x98\x80x",
                               "\xC3", "\xED\xA0\x80", "a\xF8z\xE2\x82", std::string("nul\0in", 6)};
  for (const std::string& text : cases) {
    const CefString s(text);
    EXPECT_EQ(s.ToString16(), platform::Utf8ToUtf16(text)) << text;
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_EQ(s.c_str()[s.length()], u'\0');
    // Compared with a round trip and not with text itself, because ill-formed bytes turn into
    // U+FFFD and cannot be recovered.
    EXPECT_EQ(s.ToString(), platform::Utf16ToUtf8(platform::Utf8ToUtf16(text))) << text;
    const CefString copy(s);
    EXPECT_TRUE(copy == s);
  }
}

// The units and bytes themselves, each length of sequence and each kind of
// ill-formed input, both ways.
TEST(CefStringText, ConvertsToTheExpectedUnitsAndBytes) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case wellFormed[] = {{"", u""},
                             {"A~", u"A~"},
                             {"\xC3\xA9", u"\u00E9"},
                             {"\xE2\x82\xAC", u"\u20AC"},
                             {"\xF0\x9F\x98\x80", u"\U0001F600"},
                             {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                             // Long plain runs, a sequence across their blocks.
                             {"abcdefg\xF0\x9F\x98\x80hijklmnopqrstu\xC3\xA9vwxyz0123",
                              u"abcdefg\U0001F600hijklmnopqrstu\u00E9vwxyz0123"}};
  for (const Case& c : wellFormed) {
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    // wchar_t differs in width between platforms, so only the round trip through it is checked,
    // not the units.
    EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(c.utf8)), c.utf8) << c.utf8;
  }
  // Ill-formed UTF-8: each byte that starts no whole sequence is one U+FFFD.
  EXPECT_EQ(platform::Utf8ToUtf16("\xC3"), u"\uFFFD");
  // F8 can start no sequence and gives one U+FFFD. E2 82 lacks its third byte, so each of its two
  // bytes gives one.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xF8z\xE2\x82"), u"a\uFFFDz\uFFFD\uFFFD");
  // These three bytes would encode a surrogate, which UTF-8 does not allow, so each is replaced
  // separately.
  EXPECT_EQ(platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("abcdefgh\xC3"), u"abcdefgh\uFFFD");
  // Ill-formed UTF-16: a lone surrogate is U+FFFD, the unit after it kept.
  const char16_t loneHigh[] = {0xD83D, u'x'};
  const char16_t loneLow[] = {u'x', 0xDE00};
  const char16_t reversed[] = {0xDE00, 0xD83D};
  const char16_t afterRun[] = {u'a', u'b', u'c', u'd', 0xD83D, u'x', u'y', u'z', u'w'};
  // The arrays have no terminator, so the length is always passed. The later call with loneHigh
  // and length 1 ends right on the high surrogate, where there is no following unit to look at.
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(afterRun, 9)), "abcd\xEF\xBF\xBDxyzw");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(loneHigh, 2)), "\xEF\xBF\xBDx");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(loneLow, 2)), "x\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(reversed, 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(loneHigh, 1)), "\xEF\xBF\xBD");
}

// Plain runs are converted a block at a time: a code point, a pair, a lone
// surrogate and a cut sequence at every place before, across and after the
// first blocks' edges (and a second one further on) come out the same.
TEST(CefStringText, ConvertsTheSameAtEveryPlaceAroundThePlainBlocks) {
  struct Piece {
    std::string utf8;         // as written
    std::u16string utf16;     // as written
    std::string utf8Back;     // utf16 read back
    std::u16string utf16Back; // utf8 read
  };
  const std::u16string lone(1, char16_t(0xDC01));
  // In the third piece the two inputs are unrelated, a cut sequence and a lone surrogate, so the
  // read-back fields differ: two U+FFFD from the two bytes, one from the single unit.
  const Piece pieces[] = {{"\xC3\xA9", u"\u00E9", "\xC3\xA9", u"\u00E9"},
                          {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80", u"\U0001F600"},
                          {"\xE2\x82", lone, "\xEF\xBF\xBD", u"\uFFFD\uFFFD"}};
  for (const Piece& p : pieces) {
    for (size_t at = 0; at < 80; ++at) {
      const std::string before(at, 'a');
      // At least one z always follows the piece, so a cut sequence is followed by plain text. The
      // first piece moves with at while the second stays put: for the two-byte letter it always
      // starts at byte 80 + 2 = 82.
      const std::string after(80 - at, 'z');
      const std::u16string before16(at, u'a');
      const std::u16string after16(80 - at, u'z');
      // Twice: once inside the leading plain run's reach, once after a mixed block.
      const std::string utf8 = before + p.utf8 + after + p.utf8 + "0123456789";
      const std::u16string utf16 = before16 + p.utf16 + after16 + p.utf16 + u"0123456789";
      EXPECT_EQ(platform::Utf8ToUtf16(utf8), before16 + p.utf16Back + after16 + p.utf16Back + u"0123456789") << at;
      EXPECT_EQ(platform::Utf16ToUtf8(utf16), before + p.utf8Back + after + p.utf8Back + "0123456789") << at;
    }
  }
}

TEST(CefStringText, WithoutCopyTheUnitsAreReadInPlaceAndLeftToTheirOwner) {
  const char16_t units[] = u"abc/d";
  {
    // The view takes three units from the middle of the array. Its length alone marks the start
    // and end of the text, and the array must outlive it.
    const CefString inPlace(units + 2, 3, false);
    EXPECT_EQ(inPlace.c_str(), units + 2);
    EXPECT_EQ(inPlace.ToString(), "c/d");
  }  // freeing the caller's array here would fault under the sanitizer
  const CefString copied(units, 3, true);
  EXPECT_NE(copied.c_str(), units);
  EXPECT_EQ(copied.ToString(), "abc");
  // Equality goes by text, not by pointer or owner. The view is followed by a slash, not a
  // terminator, so the comparison must also respect its length.
  EXPECT_EQ(CefString(units + 1, 2, false), CefString(std::string("bc")));
}

TEST(CefStringText, TwoViewsOfOneStructKeepItsTextOnAssignment) {
  cef_string_t field{nullptr, 0, nullptr};
  CefString a(&field);
  a = std::string("kept");
  CefString b(&field);
  // Source and target are the same struct. An assignment that cleared the target before reading
  // the source would lose the text.
  a = b;
  EXPECT_EQ(CefString(&field).ToString(), "kept");
  // The CefString views do not own the struct's text, so the test frees it itself once the last
  // view has been read.
  cef_string_clear(&field);
}

}  // namespace
}  // namespace qv::test
