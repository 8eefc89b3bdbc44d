/*
 * Drives CefBackend against a fake CEF runtime and a fake OS, then checks what the runtime was
 * asked to do and what was logged. Create only records a request; the browser exists once Attach
 * delivers it, so many tests act in the gap between the two. From then on, input, scripts and
 * closes are read back from the fake browser's host and main frame. Runtime start, the count of
 * browsers still being created and the shutdown drain are shared by all backends through
 * GetBrowserRuntimeState. Later tests put the layer and world screen managers on top of the same
 * backend, and the last one pins the interface's virtual table order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "cef/cef_test_support.h"
#include "core/settings/config.h"
#include "platform/http/local_address.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/local_file_scheme.h"
#include "ui/cef/local_host.h"
#include "ui/nui/nui_manager.h"
#include "ui/world_screens/world_screen_manager.h"

namespace qv::test {
namespace {

using ui::CefBackend;
using ui::GetBrowserRuntimeState;

using CefBackendTest = CefFixture;

// The game folder holds a non-ASCII letter, U+0160, so a path converted through a local code page
// instead of UTF-8 would show up here.
TEST_F(CefBackendTest, FirstCreateStartsTheRuntimeFromTheGameFolderInUtf8) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(640, 360, "https://page.test/", nullptr));

  // U+0160 is the two bytes C5 A0 in UTF-8. The runtime's settings get this form, while the DLL
  // directory below stays a wide string.
  const std::string dir = "C:\\Games\\\xC5\xA0\\cef";
  EXPECT_EQ(cef_.settings.browserSubprocessPath, dir + "\\qv-cef-helper.exe");
  EXPECT_EQ(cef_.settings.resourcesDirPath, dir);
  EXPECT_EQ(cef_.settings.localesDirPath, dir + "\\locales");
  EXPECT_EQ(cef_.settings.noSandbox, 1);
  // With neither a message thread of its own nor an external pump, the runtime makes progress when
  // CefDoMessageLoopWork is called, so a frame that skips the pump stalls the pages.
  EXPECT_EQ(cef_.settings.multiThreadedMessageLoop, 0);
  EXPECT_EQ(cef_.settings.externalMessagePump, 0);
  EXPECT_EQ(cef_.settings.windowlessRenderingEnabled, 1);
  EXPECT_EQ(cef_.settings.cachePath, "");
  EXPECT_EQ(cef_.settings.logFile, "");
  EXPECT_EQ(cef_.settings.logSeverity, LOGSEVERITY_WARNING);
  EXPECT_EQ(cef_.settings.backgroundColor, 0u);
  EXPECT_EQ(BackendRecord::dllDirectories, (std::vector<std::wstring>{L"C:\\Games\\\u0160\\cef"}));
  EXPECT_EQ(cef_.initInstance, static_cast<void*>(&BackendRecord::instanceMarker));
  EXPECT_TRUE(cef_.initApp);
  EXPECT_FALSE(cef_.initSandbox);

  // Runtime up on this thread, the local host registered, then the browser.
  EXPECT_TRUE(GetBrowserRuntimeState().runtimeUp.load());
  EXPECT_EQ(GetBrowserRuntimeState().ownerThread.load(), 777u);
  // Comparing the whole list fixes the order too: a scheme factory can be registered only once CEF
  // is initialised, and it has to be there before a browser asks for a local page.
  EXPECT_EQ(cef_.calls, (std::vector<std::string>{"CefInitialize", "CefRegisterSchemeHandlerFactory",
                                                  "CefRequestContext::CreateContext(other)",
                                                  "CefBrowserHost::CreateBrowser"}));
  ASSERT_EQ(cef_.schemes.size(), 1u);
  EXPECT_EQ(cef_.schemes[0].scheme, "https");
  EXPECT_EQ(cef_.schemes[0].domain, ui::kLocalHost);
  EXPECT_NE(dynamic_cast<ui::LocalFileSchemeFactory*>(cef_.schemes[0].factory.get()), nullptr);
  EXPECT_TRUE(sink_.Has(core::kLogInf,
                        "CefBackend: CEF initialized (windowless, in-loop pump); local pages served from "
                        "https://qv.local/"));

  ASSERT_EQ(cef_.creates.size(), 1u);
  const RecordedBrowserCreate& c = cef_.creates[0];
  EXPECT_EQ(c.windowless, 1);
  EXPECT_EQ(c.sharedTexture, 0);
  EXPECT_EQ(c.externalBeginFrame, 0);
  EXPECT_FALSE(c.hasParent);
  EXPECT_EQ(c.url, "https://page.test/");
  EXPECT_EQ(c.frameRate, 60);
  EXPECT_FALSE(c.extraInfo);
  // A context of its own, sharing the global one's storage.
  ASSERT_EQ(cef_.contexts.size(), 1u);
  // Both sides are compared as CefRequestContext pointers, which shows the browser was given the
  // very context created for it.
  EXPECT_EQ(c.context.get(), static_cast<CefRequestContext*>(cef_.contexts[0].get()));
  EXPECT_FALSE(c.context->IsGlobal());
  EXPECT_TRUE(c.client);
}

// Requests no browser or frame issued (a service worker's fetch, a shared
// worker's, a request made through the context itself) reach only the
// context's handler: a server page's meet the local-network rule there as its
// own requests do; the player's own pages keep the default handling.
TEST_F(CefBackendTest, RequestsNoBrowserIssuedMeetThePagesRule) {
  // The configuration is one instance for the process, so the key is set here and not left to what
  // an earlier test stored.
  core::Config::Instance().Set(platform::kAllowedHostsKey, "");
  CefBackend server(deps_), own(deps_);
  // This callback accepts every URL, so the refusals below come from the rule on resource requests
  // and not from the navigation check. The second backend gets no restriction and serves as the
  // contrast.
  server.RestrictNavigations([](const std::string&) { return true; });
  ASSERT_TRUE(server.Create(10, 10, "https://page.test/", nullptr));
  ASSERT_TRUE(own.Create(10, 10, "https://qv.local/loading.html", nullptr));
  ASSERT_EQ(cef_.creates.size(), 2u);
  // Asks the browser's context the way CEF does for a worker: browser and frame are null. No
  // resource handler means default handling, which is reported as RV_CONTINUE.
  auto load = [&](size_t browser, const std::string& url, const char* initiator) {
    CefRefPtr<CefRequestContext> context = cef_.creates[browser].context;
    EXPECT_TRUE(context);
    CefRefPtr<CefRequestContextHandler> handler = context ? context->GetHandler() : nullptr;
    EXPECT_TRUE(handler) << "every browser's context has a handler";
    // EXPECT_TRUE does not stop the lambda, and ASSERT cannot be used where a value is returned,
    // so a null handler has to be left here.
    if (!handler) return RV_CONTINUE;
    CefRefPtr<FakeRequest> request = new FakeRequest(url);
    bool disable = false;
    CefRefPtr<CefResourceRequestHandler> resource = handler->GetResourceRequestHandler(
        nullptr, nullptr, request.get(), false, false, CefString(initiator), disable);
    EXPECT_FALSE(disable) << url;
    if (!resource) return RV_CONTINUE;
    return resource->OnBeforeResourceLoad(nullptr, nullptr, request.get(), nullptr);
  };
  const struct {
    const char* what;
    const char* url;
    const char* initiator;
    cef_return_value_t answer;
  } cases[] = {
      {"a service worker's fetch", "http://192.168.1.1/cgi-bin/reboot?k=SECRET", "https://page.test", RV_CANCEL},
      {"a shared worker's fetch", "https://127.0.0.1:9222/json", "https://page.test", RV_CANCEL},
      {"a shared worker's socket", "ws://0x7f.1/", "https://page.test", RV_CANCEL},
      {"a request made through the context", "http://[fe80::1]/", "", RV_CANCEL},
      {"a request made through the context to DS-Lite's router", "http://192.0.0.1/", "", RV_CANCEL},
      {"a worker's fetch elsewhere", "https://cdn.test/app.js", "https://page.test", RV_CONTINUE},
  };
  for (const auto& c : cases) EXPECT_EQ(load(0, c.url, c.initiator), c.answer) << c.what;
  // The log line names the host but not the path or query, which may carry something private:
  // k=SECRET must not appear in any line.
  EXPECT_EQ(sink_.Count("CefBackend: cancelled a server page's resource request to '192.168.1.1'"), 1);
  EXPECT_EQ(sink_.Count("SECRET"), 0);
  EXPECT_EQ(load(1, "http://192.168.1.1/", "https://qv.local"), RV_CONTINUE) << "the player's own page";

  // A worker's redirect meets the rule too.
  CefRefPtr<CefRequestContextHandler> handler = cef_.creates[0].context->GetHandler();
  ASSERT_TRUE(handler);
  CefRefPtr<FakeRequest> request = new FakeRequest(std::string("https://cdn.test/a.js"));
  bool disable = false;
  CefRefPtr<CefResourceRequestHandler> resource =
      handler->GetResourceRequestHandler(nullptr, nullptr, request.get(), false, false, CefString(), disable);
  ASSERT_TRUE(resource);
  // A redirect callback returns nothing, so the handler refuses by overwriting the target it was
  // handed. The .invalid domain is reserved and never resolves.
  CefString to(std::string("http://10.0.0.1/"));
  resource->OnResourceRedirect(nullptr, nullptr, request.get(), nullptr, to);
  EXPECT_EQ(to.ToString(), "https://refused.invalid/");
}

// A browser is never made without its checked context.
TEST_F(CefBackendTest, NoBrowserWithoutItsRequestContext) {
  // The context carries the handler that checks requests made outside a browser. Create therefore
  // fails instead of falling back to another context, and it lets go of the client it had made.
  cef_.createContextResult = false;
  CefBackend backend(deps_);
  EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
  EXPECT_EQ(cef_.Count("CefBrowserHost::CreateBrowser"), 0);
  EXPECT_EQ(sink_.Count("CefBackend: no request context for the page; browser not created"), 1);
  EXPECT_EQ(backend.Client(), nullptr);
}

// The runtime belongs to the process and not to a backend: the second Create finds it up and goes
// straight to its own browser.
TEST_F(CefBackendTest, LaterCreatesReuseTheRuntime) {
  CefBackend a(deps_), b(deps_);
  ASSERT_TRUE(a.Create(10, 10, "https://a.test/", nullptr));
  ASSERT_TRUE(b.Create(10, 10, "https://b.test/", nullptr));
  EXPECT_EQ(cef_.Count("CefInitialize"), 1);
  EXPECT_EQ(cef_.Count("CefBrowserHost::CreateBrowser"), 2);
}

// CreateBrowser answers only whether the request was accepted. The browser itself comes later
// through OnAfterCreated, so true from Create does not yet mean there is one.
TEST_F(CefBackendTest, CreateReportsWhatCreateBrowserAnswers) {
  cef_.createBrowserResult = false;
  CefBackend backend(deps_);
  EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
}

// The second Create fails without touching CefInitialize again and without a second log line, so
// the failure has to be remembered across calls.
TEST_F(CefBackendTest, FailedInitialisationIsFinalAndLoggedOnce) {
  cef_.initializeResult = false;
  CefBackend backend(deps_);
  EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
  EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
  EXPECT_EQ(cef_.Count("CefInitialize"), 1);  // the runtime allows one initialisation
  EXPECT_EQ(cef_.Count("CefBrowserHost::CreateBrowser"), 0);
  EXPECT_EQ(sink_.Count("CefBackend: CefInitialize failed"), 1);
  EXPECT_FALSE(GetBrowserRuntimeState().runtimeUp.load());
  // The owner thread is left at 0, so a failed start does not look like a runtime owned by this
  // thread.
  EXPECT_EQ(GetBrowserRuntimeState().ownerThread.load(), 0u);
}

// Unlike a failed CefInitialize, a failed bind has started nothing in the runtime, so it is not
// remembered as final. Two Creates make two binds and a single initialisation.
TEST_F(CefBackendTest, RuntimeThatCannotBeBoundIsTriedAgainByTheNextCreate) {
  BackendRecord::bindResult = false;
  CefBackend backend(deps_);
  EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
  EXPECT_EQ(cef_.Count("CefInitialize"), 0);
  BackendRecord::bindResult = true;
  EXPECT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  EXPECT_EQ(BackendRecord::binds, 2);
  EXPECT_EQ(cef_.Count("CefInitialize"), 1);
}

TEST_F(CefBackendTest, RuntimeLibraryLoadsByFullPathAndRetriesAfterAFailure) {
  const std::wstring dll = L"C:\\Games\\\u0160\\cef\\libcef.dll";
  EXPECT_FALSE(ui::BindRuntimeLibrary(L"C:\\Games\\\u0160\\cef", sink_));
  EXPECT_EQ(sink_.Count("CefBackend: could not load C:\\Games\\\xC5\xA0\\cef\\libcef.dll"), 1);
  // The address of any object will do as a module handle, since the fake OS only has to hand back
  // something that is not null.
  int module = 0;
  os_.loadableModules[dll] = &module;
  EXPECT_TRUE(ui::BindRuntimeLibrary(L"C:\\Games\\\u0160\\cef", sink_));
  EXPECT_TRUE(ui::BindRuntimeLibrary(L"C:\\Games\\\u0160\\cef", sink_));
  // Three of the calls could have loaded the library but two did: the failed one and the one that
  // worked. The last call finds it loaded.
  EXPECT_EQ(os_.loadedPaths, (std::vector<std::wstring>{dll, dll}));  // loaded once it worked
}

TEST_F(CefBackendTest, AppAddsItsSwitchesForTheBrowserProcessOnly) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<CefApp> app = cef_.initApp;
  // The app is its own browser process handler. The cast brings both sides to the same interface
  // before the pointers are compared.
  EXPECT_EQ(app->GetBrowserProcessHandler().get(), dynamic_cast<CefBrowserProcessHandler*>(app.get()));

  CefRefPtr<FakeCommandLine> renderer = new FakeCommandLine();
  // CEF passes the process type, which is empty for the browser process. A renderer's command line
  // must stay as it is, and a null command line must do no harm.
  app->OnBeforeCommandLineProcessing("renderer", renderer.get());
  app->OnBeforeCommandLineProcessing("", nullptr);
  EXPECT_TRUE(renderer->switches.empty());
  EXPECT_EQ(sink_.Count("autoplay"), 0);

  CefRefPtr<FakeCommandLine> browserProcess = new FakeCommandLine();
  app->OnBeforeCommandLineProcessing("", browserProcess.get());
  // Chromium normally sends loopback addresses around a proxy; <-loopback> takes that exception
  // away, so they pass the checkpoint too. QUIC runs over UDP, which an HTTP proxy does not carry,
  // hence it is turned off. The comparison covers the order of the switches as well.
  EXPECT_EQ(browserProcess->switches, (std::vector<std::pair<std::string, std::string>>{
                                          {"autoplay-policy", "no-user-gesture-required"},
                                          {"force-webrtc-ip-handling-policy", "disable_non_proxied_udp"},
                                          {"proxy-bypass-list", "<-loopback>"},
                                          {"proxy-server", "http://127.0.0.1:47100"},
                                          {"disable-quic", ""}}));
  EXPECT_TRUE(sink_.Has(core::kLogInf, "CefBackend: proxy-server=http://127.0.0.1:47100"));
  EXPECT_TRUE(sink_.Has(core::kLogInf, "CefBackend: autoplay-policy=no-user-gesture-required"));
  EXPECT_TRUE(sink_.Has(core::kLogInf, "CefBackend: force-webrtc-ip-handling-policy=disable_non_proxied_udp"));
}

// Without the network checkpoint no page opens: the runtime is not even
// asked, once the checkpoint listens it is.
TEST_F(CefBackendTest, NoPageOpensWhileTheNetworkCheckpointIsNotRunning) {
  {
    // Port 0 stands for a checkpoint that is not listening. The scope ends with the block, after
    // which the same Create goes through.
    ScopedCheckpointPort none(0);
    CefBackend backend(deps_);
    EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
    EXPECT_FALSE(backend.Create(10, 10, "https://a.test/", nullptr));
    EXPECT_TRUE(cef_.calls.empty());
    // The checkpoint is tested before the library is bound, so a refused page does not even load
    // the runtime. Two refusals give one log line.
    EXPECT_EQ(BackendRecord::binds, 0);
    EXPECT_EQ(sink_.Count("CefBackend: the network checkpoint is not running - no page opens"), 1);
  }
  CefBackend backend(deps_);
  EXPECT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
}

// What reaches the network past every request handler is turned off on each
// page's context once it is ready: WebRTC's UDP without a proxy, DNS prefetch
// and preconnect. A preference the runtime refuses is logged.
TEST_F(CefBackendTest, EachPagesContextTurnsOffWebRtcUdpAndPrediction) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<CefRequestContext> context = cef_.creates.at(0).context;
  ASSERT_TRUE(context);
  EXPECT_EQ(cef_.globalContext->PreferenceText("webrtc.ip_handling_policy"), "") << "set once the context is ready";
  // The test makes this callback itself, since the fake does not. The values are then read from
  // the global context, whose storage the page's context shares.
  context->GetHandler()->OnRequestContextInitialized(context);
  EXPECT_EQ(cef_.globalContext->PreferenceText("webrtc.ip_handling_policy"), "disable_non_proxied_udp");
  EXPECT_EQ(cef_.globalContext->PreferenceText("net.network_prediction_options"), "2");
  EXPECT_EQ(sink_.Count("CefBackend: could not set"), 0);

  // Cleared so that the values of the first pass cannot satisfy the checks of the second. Refusing
  // one preference must not keep the other from being set.
  cef_.globalContext->preferences.clear();
  cef_.globalContext->refusedPreference = "net.network_prediction_options";
  context->GetHandler()->OnRequestContextInitialized(context);
  EXPECT_EQ(cef_.globalContext->PreferenceText("webrtc.ip_handling_policy"), "disable_non_proxied_udp");
  EXPECT_TRUE(sink_.Has(core::kLogWrn, "CefBackend: could not set net.network_prediction_options - fixed by policy"));
}

// exe is the path the fake OS reports for the game, expected the runtime folder made from it.
struct DirCase {
  const char* name;
  std::wstring exe;
  std::wstring expected;
};

// The two bases give the test the fake runtime and OS of the fixture together with GetParam. The
// same pairing serves the mouse button and key tests below.
class CefDirectoryTest : public CefFixture, public ::testing::WithParamInterface<DirCase> {};

TEST_P(CefDirectoryTest, FolderBesideTheGameExecutable) {
  os_.hostFileNameW = GetParam().exe;
  EXPECT_EQ(CefBackend::GetCefDirectory(), GetParam().expected);
}

// Builds a path of exactly n characters: 3 for the drive, n - 7 letters and 4 for the file name.
// For 259 that is 252 letters. n must be at least 7, or the unsigned subtraction wraps.
std::wstring PathOfLength(size_t n) {
  std::wstring p = L"C:\\";
  p += std::wstring(n - p.size() - 4, L'a');
  return p + L"\\x.e";
}

// 259 characters and a terminator just fill MAX_PATH, so the file name x.e is replaced by cef. At
// 260 the path no longer fits, and the result is the relative folder, as it is for an empty path
// or one without a separator.
INSTANTIATE_TEST_SUITE_P(
    Paths, CefDirectoryTest,
    ::testing::Values(DirCase{"NoPath", L"", L"cef"},
                      DirCase{"Length259", PathOfLength(259), PathOfLength(259).substr(0, 259 - 3) + L"cef"},
                      DirCase{"Length260", PathOfLength(260), L"cef"},
                      DirCase{"NoSeparator", L"gta_sa.exe", L"cef"},
                      DirCase{"ForwardSlash", L"D:/games/sa/gta_sa.exe", L"D:/games/sa/cef"},
                      DirCase{"LastOfMixedSeparators", L"C:\\a/b\\gta_sa.exe", L"C:\\a/b\\cef"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls made before the browser arrives are dropped and not queued: once it is attached, no load,
// script or input is replayed. The size is the exception, because the client keeps it.
TEST_F(CefBackendTest, NothingReachesABrowserBeforeItIsCreated) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  backend.Send("{}");
  backend.Navigate("https://b.test/");
  backend.ExecuteJs("1");
  backend.MouseMove(1, 1);
  backend.MouseClick(0, true, 1, 1);
  backend.MouseWheel(120, 1, 1);
  backend.Key(0x100, 65, 1);
  backend.Resize(20, 20);
  backend.Tick();
  CefRefPtr<FakeBrowser> browser = Attach();
  EXPECT_TRUE(browser->host->calls.empty());
  EXPECT_TRUE(browser->host->clicks.empty() && browser->host->keys.empty() && browser->host->moves.empty());
  EXPECT_TRUE(browser->mainFrame->loads.empty());
  EXPECT_TRUE(browser->mainFrame->scripts.empty());
  // The size asked for before creation is what the view reports.
  CefRect rect;
  // CEF asks the client for the view's size, so the new browser lays out at 20 by 20 although
  // Create was given 10 by 10.
  ClientOf()->GetRenderHandler()->GetViewRect(browser.get(), rect);
  EXPECT_EQ(rect, CefRect(0, 0, 20, 20));

  // The same calls now have an effect, which shows that the silence above came from the missing
  // browser.
  backend.Navigate("https://b.test/");
  backend.Resize(30, 40);
  EXPECT_EQ(browser->mainFrame->loads, (std::vector<std::string>{"https://b.test/"}));
  EXPECT_EQ(browser->host->calls, (std::vector<std::string>{"WasResized"}));
}

// Send wraps the message in the bridge's delivery call, while ExecuteJs passes its code on
// unchanged. The expected text comes from BuildDeliveryCall itself, so this test covers the
// routing and not the escaping of the apostrophe.
TEST_F(CefBackendTest, SendRunsTheDeliveryCallInTheMainFrame) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<FakeBrowser> browser = Attach();
  backend.Send("{\"a\":\"it's\"}");
  backend.ExecuteJs("go()");
  ASSERT_EQ(browser->mainFrame->scripts.size(), 2u);
  EXPECT_EQ(browser->mainFrame->scripts[0].code, ui::BuildDeliveryCall("{\"a\":\"it's\"}"));
  // The script's URL is the one the frame reports and not the one given to Create.
  EXPECT_EQ(browser->mainFrame->scripts[0].url, "https://page.test/index.html");
  EXPECT_EQ(browser->mainFrame->scripts[0].startLine, 0);
  EXPECT_EQ(browser->mainFrame->scripts[1].code, "go()");
}

TEST_F(CefBackendTest, EarlyMuteIsRememberedAndAppliedByTheFirstTickAfterCreation) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  // False tells the caller that there is no browser yet to mute; the wish is kept all the same.
  EXPECT_FALSE(backend.SetMuted(true));
  backend.Tick();
  CefRefPtr<FakeBrowser> browser = Attach();
  EXPECT_TRUE(browser->host->calls.empty());
  // Arrival alone does not apply the mute. The first Tick after it does, and the second must not
  // repeat it, so exactly one host call is expected.
  backend.Tick();
  backend.Tick();
  EXPECT_EQ(browser->host->calls, (std::vector<std::string>{"SetAudioMuted(true)"}));
  EXPECT_EQ(cef_.Count("CefDoMessageLoopWork"), 3);  // every Tick pumps once
  EXPECT_TRUE(backend.SetMuted(false));
  EXPECT_EQ(browser->host->calls.back(), "SetAudioMuted(false)");
}

// A browser that has already arrived is closed by force without being muted first; the mute is for
// one that arrives after its owner let go. Later calls on the backend find no client and do
// nothing.
TEST_F(CefBackendTest, CloseForcesTheBrowserClosedAndDropsTheClient) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<FakeBrowser> browser = Attach();
  backend.Close();
  EXPECT_EQ(browser->host->calls, (std::vector<std::string>{"CloseBrowser(force)"}));
  backend.Navigate("https://b.test/");
  EXPECT_TRUE(browser->mainFrame->loads.empty());
}

TEST_F(CefBackendTest, ABridgeMessageArrivingAfterCloseReachesNoOne) {
  std::vector<std::string> got;
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", [&](const std::string& m) { got.push_back(m); }));
  CefRefPtr<FakeBrowser> browser = Attach();
  CefRefPtr<CefClient> client = ClientOf();  // the runtime holds it until the browser is gone
  // The token is needed to build a valid message, so that the late one is dropped because of the
  // close and not because of a wrong token.
  auto* osr = static_cast<ui::OsrClient*>(client.get());
  const std::string url = std::string(ui::kBridgeEventPrefix).append(osr->BridgeToken()).append("/");
  CefRefPtr<FakeRequest> before = new FakeRequest(url + "one");
  client->GetRequestHandler()->OnBeforeBrowse(browser.get(), browser->mainFrame.get(), before.get(), false, false);
  backend.Close();
  CefRefPtr<FakeRequest> late = new FakeRequest(url + "two");
  // The navigation is still cancelled after the close, but the handler is not called: its owner,
  // and what the handler refers to, may be gone by then.
  EXPECT_TRUE(
      client->GetRequestHandler()->OnBeforeBrowse(browser.get(), browser->mainFrame.get(), late.get(), false, false));
  EXPECT_EQ(got, (std::vector<std::string>{"one"}));
}

// Three ways to give up a browser that was asked for but has not come. The runtime cannot take a
// creation back, so the client has to mute and close the browser in the arrival callback.
TEST_F(CefBackendTest, ABrowserClosedBeforeItArrivedIsMutedAndClosedAsItArrives) {
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<CefBackend>&)> letGo;
  };
  const std::vector<Case> cases = {
      {"closed", [](std::unique_ptr<CefBackend>& b) { b->Close(); }},
      {"deleted", [](std::unique_ptr<CefBackend>& b) { b.reset(); }},
      {"created again", [](std::unique_ptr<CefBackend>& b) { b->Create(10, 10, "https://b.test/", nullptr); }},
  };
  for (const Case& c : cases) {
    // Recorded creates pile up over the cases, so each case remembers the index of its own first
    // one.
    const size_t first = cef_.creates.size();
    auto backend = std::make_unique<CefBackend>(deps_);
    ASSERT_TRUE(backend->Create(10, 10, "https://a.test/", nullptr)) << c.what;
    EXPECT_EQ(GetBrowserRuntimeState().creating.load(), 1) << c.what;
    c.letGo(backend);
    CefRefPtr<FakeBrowser> browser = Attach(first);
    EXPECT_EQ(browser->host->calls, (std::vector<std::string>{"SetAudioMuted(true)", "CloseBrowser(force)"})) << c.what;
    // Only the "created again" case has a second create. Its browser is closed and delivered too,
    // or the count of browsers in creation would not return to 0.
    if (cef_.creates.size() > first + 1) {
      backend->Close();
      Attach(first + 1);
    }
    EXPECT_EQ(GetBrowserRuntimeState().creating.load(), 0) << c.what;
  }
}

TEST_F(CefBackendTest, ShutdownWaitsForBrowsersStillBeingCreated) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  backend.Close();
  CefRefPtr<FakeBrowser> browser;
  int pumps = 0;
  cef_.onPump = [&] {
    // The browser arrives from inside a pump, as CEF's callbacks do, three pumps after the
    // ordinary drain has run out.
    if (++pumps == ui::kDrainPumps + 3) browser = Attach();
  };
  CefBackend::ShutdownRuntime();
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->host->calls, (std::vector<std::string>{"SetAudioMuted(true)", "CloseBrowser(force)"}));
  // The drain takes kDrainPumps, the wait 3 more with one sleep each, and the close of the late
  // browser another kDrainPumps. Without that last round the close request might not be carried
  // out.
  EXPECT_EQ(pumps, 2 * ui::kDrainPumps + 3) << "the close request gets its pumps too";
  EXPECT_EQ(os_.sleeps.size(), 3u);
  EXPECT_EQ(log_.Count("still being created"), 0u);
}

// The wait has an upper limit, so a creation that never completes cannot hang the shutdown. It
// ends after kDrainCreationWaits sleeps with one warning.
TEST_F(CefBackendTest, ShutdownGivesUpOnABrowserThatNeverArrives) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  backend.Close();
  CefBackend::ShutdownRuntime();
  EXPECT_EQ(os_.sleeps.size(), static_cast<size_t>(ui::kDrainCreationWaits));
  EXPECT_EQ(log_.Count("[WRN]CefBackend: 1 closed browser(s) still being created at shutdown - left to the process exit"),
            1u);
}

// Layers and screens over the real backend: creation is asynchronous, so
// their closes come before the browsers do.
TEST_F(CefBackendTest, TwoHundredOpensOfOneLayerInAFrameLeaveOneLiveBrowser) {
  ui::NuiManagerDeps nuiDeps{[this] { return static_cast<ui::IBrowserBackend*>(new CefBackend(deps_)); }, nullptr,
                             nullptr, &sink_};
  ui::NuiManager layers(nuiDeps);
  layers.Init();
  // Each open replaces the one before it, whose browser has not arrived yet. Creates 0 to 198 are
  // thus abandoned, 199 is the layer's page and 200 belongs to layer 1.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(layers.OpenLayer(0, "https://a.test/", 0, nullptr));
  ASSERT_TRUE(layers.OpenLayer(1, "https://b.test/", 0, nullptr));
  layers.CloseLayer(1);
  ASSERT_EQ(cef_.creates.size(), 201u);
  std::vector<CefRefPtr<FakeBrowser>> browsers;
  for (size_t i = 0; i < cef_.creates.size(); ++i) browsers.push_back(Attach(i));
  int live = 0;
  // An abandoned browser gets a mute and a close on arrival, so one with no host calls at all is
  // still wanted.
  for (const auto& b : browsers) live += b->host->calls.empty() ? 1 : 0;
  EXPECT_EQ(live, 1);
  EXPECT_TRUE(browsers[199]->host->calls.empty()) << "the last open of layer 0 is its page";
  // Comparing clients ties the surviving browser to the backend the layer holds now, and not
  // merely to some live one.
  EXPECT_EQ(static_cast<const CefBackend*>(layers.Layer(0).backend)->Client(), ClientOf(199).get());
  EXPECT_EQ(browsers[200]->host->calls.back(), "CloseBrowser(force)") << "layer 1 was closed before it arrived";
  layers.Shutdown();
  // The surviving browser had already arrived, so shutdown closes it directly and no mute comes
  // first.
  EXPECT_EQ(browsers[199]->host->calls, (std::vector<std::string>{"CloseBrowser(force)"}));
}

// A server page opened through the layers reaches the real backend's client
// with the server-URL rule in place: its main frame cannot navigate to a local
// address or a plain-http page, while another https page is let through.
TEST_F(CefBackendTest, AServerPagesNavigationsAreRefusedByTheClientItsBackendCreated) {
  ui::NuiManagerDeps nuiDeps{[this] { return static_cast<ui::IBrowserBackend*>(new CefBackend(deps_)); }, nullptr,
                             nullptr, &sink_};
  ui::NuiManager layers(nuiDeps);
  layers.Init();
  // The last argument sets this layer apart from the next one, which leaves it out and so gets no
  // rule.
  ASSERT_TRUE(layers.OpenLayer(0, "https://server.test/page", 0, nullptr, "NUI"));
  ASSERT_TRUE(layers.OpenLayer(1, "https://own.test/page", 0, nullptr));  // the plug-in's own page: no rule
  CefRefPtr<FakeBrowser> server = Attach(0), own = Attach(1);
  // n picks the client by order of creation, so it has to match the browser attached for that same
  // index.
  const auto navigate = [&](size_t n, CefRefPtr<FakeBrowser>& browser, const std::string& to) {
    CefRefPtr<FakeRequest> request = new FakeRequest(to);
    return ClientOf(n)->GetRequestHandler()->OnBeforeBrowse(browser.get(), browser->mainFrame.get(), request.get(),
                                                            false, false);
  };
  for (const char* to : {"https://127.0.0.1/admin", "http://server.test/next", "https://192.168.1.1/",
                         "file:///C:/Windows/win.ini"}) {
    // True means cancelled. The plug-in's own page may go to the same addresses, which shows that
    // the refusal depends on how the layer was opened.
    EXPECT_TRUE(navigate(0, server, to)) << to << ": the server page's navigation goes through";
    EXPECT_FALSE(navigate(1, own, to)) << to;
  }
  EXPECT_FALSE(navigate(0, server, "https://server.test/next"));
  layers.Shutdown();
}

TEST_F(CefBackendTest, AWorldScreenStoppedBeforeItsBrowserArrivedIsMutedAndClosed) {
  // lockRaster, unlockRaster, wrapperUrlSetting and listenerPosition stay unset: this test starts
  // and stops a screen but never ticks the manager.
  ui::WorldScreenDeps d;
  d.makeBackend = [this] { return std::unique_ptr<ui::IBrowserBackend>(new CefBackend(deps_)); };
  // Captured by reference in a function the manager keeps, so it is declared before the manager
  // and outlives it.
  uint32_t nextRaster = 0x100;
  d.createRaster = [&](int, int) { return nextRaster++; };
  d.logRasterInfo = [](uint32_t) {};
  d.destroyRaster = [](uint32_t) {};
  d.bindRaster = [](uint32_t, const std::string&, uint32_t) { return true; };
  d.unbindRaster = [](uint32_t, const std::string&) { return true; };
  d.checkServerUrl = [](const std::string&, const char*) { return true; };
  d.tickCount = [] { return 1000u; };
  ui::WorldScreenManager screens(std::move(d));
  screens.Init("");
  const auto start = [&] {
    return screens.StartSurface(1000, "screen", "https://a.test/", 256, 256, 1, 30, false, 0, 0, 0, 3, 0);
  };
  ASSERT_TRUE(start());
  // The restart gives up the first browser and the stop gives up the second, both before they
  // arrive. Each must then be muted and closed, and the count must end at 0.
  ASSERT_TRUE(start());  // a restart in the same frame
  screens.StopSurface(0, "server stop");
  ASSERT_EQ(cef_.creates.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(Attach(i)->host->calls, (std::vector<std::string>{"SetAudioMuted(true)", "CloseBrowser(force)"})) << i;
  EXPECT_EQ(GetBrowserRuntimeState().creating.load(), 0);
}

TEST_F(CefBackendTest, CloseWhileUnloadingMakesNoCallButDropsTheClient) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<FakeBrowser> browser = Attach();
  const uint8_t px[4] = {1, 2, 3, 4};
  // A painted frame gives CopyFrame something to copy, so its failure after the close shows that
  // the client is gone and not that nothing was drawn.
  ClientOf()->GetRenderHandler()->OnPaint(browser.get(), PET_VIEW, {CefRect(0, 0, 1, 1)}, px, 1, 1);
  // Set after the browser is attached and painted, so only the close runs in the detaching state.
  // It must make no call into the runtime then, yet still release what it holds.
  detaching_ = true;
  backend.Close();
  EXPECT_TRUE(browser->host->calls.empty());
  uint8_t out[4] = {};
  EXPECT_FALSE(backend.CopyFrame(out, 1, 1, 4));  // the client is gone
}

// Covers shutdown before a start, after one and a second time. Only the middle call pumps, so the
// total stays at 25, and CefShutdown is never called.
TEST_F(CefBackendTest, ShutdownDrainsOnceAndNeverShutsTheRuntimeDown) {
  CefBackend backend(deps_);
  CefBackend::ShutdownRuntime();  // before any start: nothing
  EXPECT_EQ(cef_.Count("CefDoMessageLoopWork"), 0);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefBackend::ShutdownRuntime();
  CefBackend::ShutdownRuntime();
  EXPECT_EQ(cef_.Count("CefDoMessageLoopWork"), 25);
  EXPECT_EQ(cef_.Count("CefShutdown"), 0);
  EXPECT_FALSE(GetBrowserRuntimeState().runtimeUp.load());
  EXPECT_EQ(log_.Count("[INF]CefBackend: browsers closed - leaving CefShutdown to the process exit"), 1u);
  // The drain has cleared runtimeUp, so a frame that comes after it does not pump a runtime that
  // was given up.
  ui::PumpBrowserRuntimeFrame();  // the frame pump stops with the drain
  EXPECT_EQ(cef_.Count("CefDoMessageLoopWork"), 25);
}

// The first pump shows that the runtime is up; once detaching, neither the frame pump nor the
// shutdown enters it. runtimeUp stays true because no drain took place.
TEST_F(CefBackendTest, NoDrainAndNoPumpWhileDetaching) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  ui::PumpBrowserRuntimeFrame();
  EXPECT_EQ(cef_.Count("CefDoMessageLoopWork"), 1);
  detaching_ = true;
  ui::PumpBrowserRuntimeFrame();
  CefBackend::ShutdownRuntime();
  EXPECT_EQ(cef_.Count("CefDoMessageLoopWork"), 1);
  EXPECT_TRUE(GetBrowserRuntimeState().runtimeUp.load());
}

struct ButtonCase {
  int button;
  cef_mouse_button_type_t type;
};

class MouseButtonTest : public CefFixture, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MouseButtonTest, ButtonMapsToItsTypeWithOneClick) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<FakeBrowser> browser = Attach();
  // The backend is told whether the button is down, while CEF takes the opposite flag, mouseUp. A
  // press is therefore recorded as false and a release as true.
  backend.MouseClick(GetParam().button, true, 5, 6);
  backend.MouseClick(GetParam().button, false, 7, 8);
  ASSERT_EQ(browser->host->clicks.size(), 2u);
  for (const auto& c : browser->host->clicks) {
    EXPECT_EQ(c.type, GetParam().type);
    EXPECT_EQ(c.clickCount, 1);
    EXPECT_EQ(c.event.modifiers, 0u);
  }
  EXPECT_FALSE(browser->host->clicks[0].mouseUp);
  EXPECT_TRUE(browser->host->clicks[1].mouseUp);
  EXPECT_EQ(browser->host->clicks[1].event.x, 7);
  EXPECT_EQ(browser->host->clicks[1].event.y, 8);
}

// Button 7 is outside the usual 0 to 2 and is treated as the right button, not dropped.
INSTANTIATE_TEST_SUITE_P(Buttons, MouseButtonTest,
                         ::testing::Values(ButtonCase{0, MBT_LEFT}, ButtonCase{1, MBT_MIDDLE},
                                           ButtonCase{2, MBT_RIGHT}, ButtonCase{7, MBT_RIGHT}));

TEST_F(CefBackendTest, MoveAndWheelCarryThePositionAndAVerticalDelta) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<FakeBrowser> browser = Attach();
  backend.MouseMove(3, 4);
  // The delta goes unscaled and with its sign into the vertical part: -120 gives dy -120 and dx 0.
  backend.MouseWheel(-120, 5, 6);
  ASSERT_EQ(browser->host->moves.size(), 1u);
  EXPECT_EQ(browser->host->moves[0].event.x, 3);
  EXPECT_EQ(browser->host->moves[0].event.y, 4);
  EXPECT_FALSE(browser->host->moves[0].leave);
  ASSERT_EQ(browser->host->wheels.size(), 1u);
  EXPECT_EQ(browser->host->wheels[0].dx, 0);
  EXPECT_EQ(browser->host->wheels[0].dy, -120);
  EXPECT_EQ(browser->host->wheels[0].event.x, 5);
}

// type and system are compared only when sent is true; for dropped messages they are fillers.
struct KeyCase {
  const char* name;
  uint32_t msg;
  bool sent;
  cef_key_event_type_t type;
  int system;
};

class KeyMessageTest : public CefFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyMessageTest, MessageBecomesItsKeyEventOrNothing) {
  CefBackend backend(deps_);
  ASSERT_TRUE(backend.Create(10, 10, "https://a.test/", nullptr));
  CefRefPtr<FakeBrowser> browser = Attach();
  // 0x41 is the virtual key of the letter A. The second value is laid out like a Windows lParam,
  // with repeat count 1 and scan code 0x1E, and must arrive whole as native_key_code.
  backend.Key(GetParam().msg, 0x41, 0x001E0001);
  if (!GetParam().sent) {
    EXPECT_TRUE(browser->host->keys.empty());
    return;
  }
  ASSERT_EQ(browser->host->keys.size(), 1u);
  const CefKeyEvent& e = browser->host->keys[0];
  EXPECT_EQ(e.type, GetParam().type);
  EXPECT_EQ(e.is_system_key, GetParam().system);
  EXPECT_EQ(e.windows_key_code, 0x41);
  EXPECT_EQ(e.native_key_code, 0x001E0001);
  EXPECT_EQ(e.modifiers, 0u);
  // character stays 0 even for a Char message; the code travels in windows_key_code.
  EXPECT_EQ(e.character, 0);
  EXPECT_EQ(e.focus_on_editable_field, 0);
}

// The Sys messages map to the same event types as their plain partners, with is_system_key set to
// 1. Dead characters and messages that are not keys produce no event.
INSTANTIATE_TEST_SUITE_P(
    Messages, KeyMessageTest,
    ::testing::Values(KeyCase{"KeyDown", 0x100, true, KEYEVENT_RAWKEYDOWN, 0},
                      KeyCase{"KeyUp", 0x101, true, KEYEVENT_KEYUP, 0},
                      KeyCase{"Char", 0x102, true, KEYEVENT_CHAR, 0},
                      KeyCase{"DeadChar", 0x103, false, KEYEVENT_CHAR, 0},
                      KeyCase{"SysKeyDown", 0x104, true, KEYEVENT_RAWKEYDOWN, 1},
                      KeyCase{"SysKeyUp", 0x105, true, KEYEVENT_KEYUP, 1},
                      KeyCase{"SysChar", 0x106, true, KEYEVENT_CHAR, 1},
                      KeyCase{"SysDeadChar", 0x107, false, KEYEVENT_CHAR, 0},
                      KeyCase{"MouseMove", 0x200, false, KEYEVENT_CHAR, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The slot of a virtual member in the Itanium ABI (the one both compilers
// here use): a member pointer holds 1 + the byte offset in the table, and the
// destructor takes two entries (complete and deleting), so slot n is entry n+1.
template <typename F>
size_t TableEntry(F member) {
  // A member pointer here is a pair: the table offset and an adjustment of this. Another layout
  // would make the reading below meaningless, so it stops the build.
  static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t raw[2];
  // The language has no cast from a member pointer to an integer, so the bytes are copied.
  std::memcpy(raw, &member, sizeof raw);
  // With 4-byte pointers, a raw value of 9 means byte offset 8 and so entry 2, the first one after
  // the two destructor entries.
  return static_cast<size_t>((raw[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*)));
}

// Pins the order in which the interface declares its operations. Moving one, or inserting one
// before the end, shifts the entries behind it and fails here.
TEST(BrowserBackendSlots, OperationsSitInTheirSlots) {
  using B = ui::IBrowserBackend;
  const size_t slots[] = {TableEntry(&B::Create),     TableEntry(&B::Close),      TableEntry(&B::Resize),
                          TableEntry(&B::Navigate),   TableEntry(&B::Send),       TableEntry(&B::Tick),
                          TableEntry(&B::SetMuted),   TableEntry(&B::ExecuteJs),  TableEntry(&B::CopyFrame),
                          TableEntry(&B::MouseMove),  TableEntry(&B::MouseClick), TableEntry(&B::MouseWheel),
                          TableEntry(&B::Key),        TableEntry(&B::CopyFrameChanges)};
  // Create, at index 0, must be entry 2, and CopyFrameChanges, at index 13, entry 15. The message
  // counts slots from 1.
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], i + 2) << "slot " << i + 1;
}

}  // namespace
}  // namespace qv::test
