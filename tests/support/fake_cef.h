#pragma once
// A scripted browser runtime for tests: bound while it lives, it records every
// call into the API with its arguments and answers as scripted. Tests fire the
// client's callbacks themselves with FakeBrowser, FakeFrame and FakeRequest.
// URL parsing, URI decoding and file readers are small real implementations.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "include/cef_api_hash.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "ui/cef/stand_in/cef_runtime_binding.h"

namespace qv::test {

class FakeFrame : public CefFrame {
 public:
  FakeFrame(bool main, std::string url) : main_(main), url_(std::move(url)) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main_; }
  CefString GetURL() override { return url_; }
  void LoadURL(const CefString& url) override { loads.push_back(url.ToString()); }
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override {
    scripts.push_back({code.ToString(), scriptUrl.ToString(), startLine});
  }

  struct Script {
    std::string code, url;
    int startLine;
  };
  std::vector<std::string> loads;
  std::vector<Script> scripts;

 private:
  bool main_;
  std::string url_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser;

class FakeHost : public CefBrowserHost {
 public:
  explicit FakeHost(FakeBrowser* owner) : owner_(owner) {}
  CefRefPtr<CefBrowser> GetBrowser() override;
  void CloseBrowser(bool force) override { calls.push_back(force ? "CloseBrowser(force)" : "CloseBrowser"); }
  void WasResized() override { calls.push_back("WasResized"); }
  void SetAudioMuted(bool mute) override { calls.push_back(mute ? "SetAudioMuted(true)" : "SetAudioMuted(false)"); }
  void SendKeyEvent(const CefKeyEvent& event) override { keys.push_back(event); }
  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp, int clickCount) override {
    clicks.push_back({event, type, mouseUp, clickCount});
  }
  void SendMouseMoveEvent(const CefMouseEvent& event, bool leave) override { moves.push_back({event, leave}); }
  void SendMouseWheelEvent(const CefMouseEvent& event, int dx, int dy) override { wheels.push_back({event, dx, dy}); }

  struct Click {
    CefMouseEvent event;
    MouseButtonType type;
    bool mouseUp;
    int clickCount;
  };
  struct Move {
    CefMouseEvent event;
    bool leave;
  };
  struct Wheel {
    CefMouseEvent event;
    int dx, dy;
  };
  std::vector<std::string> calls;
  std::vector<CefKeyEvent> keys;
  std::vector<Click> clicks;
  std::vector<Move> moves;
  std::vector<Wheel> wheels;

 private:
  FakeBrowser* owner_;
  IMPLEMENT_REFCOUNTING(FakeHost);
};

class FakeBrowser : public CefBrowser {
 public:
  explicit FakeBrowser(std::string mainUrl = "https://example.test/")
      : host(new FakeHost(this)), mainFrame(new FakeFrame(true, std::move(mainUrl))) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return host.get(); }
  CefRefPtr<CefFrame> GetMainFrame() override { return mainFrame.get(); }
  int GetIdentifier() override { return 1; }

  CefRefPtr<FakeHost> host;
  CefRefPtr<FakeFrame> mainFrame;

 private:
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

class FakeRequest : public CefRequest {
 public:
  explicit FakeRequest(const std::string& url) : url_(url) {}
  explicit FakeRequest(const CefString& url) : url_(url) {}
  FakeRequest() = default;
  // Kept as browser units, as the runtime keeps it: each call copies, none converts.
  CefString GetURL() override { return url_; }
  // The URL itself, set or read without a copy.
  CefString& Url() { return url_; }

 private:
  CefString url_;
  IMPLEMENT_REFCOUNTING(FakeRequest);
};

class FakeCommandLine : public CefCommandLine {
 public:
  bool HasSwitch(const CefString& name) override;
  CefString GetSwitchValue(const CefString& name) override;
  void AppendSwitch(const CefString& name) override { switches.push_back({name.ToString(), ""}); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    switches.push_back({name.ToString(), value.ToString()});
  }
  std::vector<std::pair<std::string, std::string>> switches;

 private:
  IMPLEMENT_REFCOUNTING(FakeCommandLine);
};

// A request context: its handler, and preferences kept in the context whose
// storage it shares (the global one unless made with settings of its own).
class FakeRequestContext : public CefRequestContext {
 public:
  FakeRequestContext(CefRefPtr<FakeRequestContext> storage, CefRefPtr<CefRequestContextHandler> handler)
      : storage_(std::move(storage)), handler_(std::move(handler)) {}
  bool IsGlobal() override { return global; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  bool HasPreference(const CefString& name) override { return Storage().preferences.count(name.ToString()) != 0; }
  CefRefPtr<CefValue> GetPreference(const CefString& name) override;
  bool CanSetPreference(const CefString&) override { return true; }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override;
  // The value of a preference as text ("true", "2", "disable_non_proxied_udp"); "" when unset.
  std::string PreferenceText(const std::string& name);

  bool global = false;
  // A preference the runtime will not set ("fixed by policy"), on the storage's context.
  std::string refusedPreference;
  // Set on the context that holds the storage.
  std::map<std::string, CefRefPtr<CefValue>> preferences;

 private:
  FakeRequestContext& Storage() { return storage_ ? storage_->Storage() : *this; }
  CefRefPtr<FakeRequestContext> storage_;
  CefRefPtr<CefRequestContextHandler> handler_;
  IMPLEMENT_REFCOUNTING(FakeRequestContext);
};

// The runtime settings as CefInitialize saw them, strings as UTF-8.
struct RecordedSettings {
  int noSandbox = -1;
  std::string browserSubprocessPath, cachePath, logFile, resourcesDirPath, localesDirPath;
  int multiThreadedMessageLoop = -1, externalMessagePump = -1, windowlessRenderingEnabled = -1;
  cef_log_severity_t logSeverity = LOGSEVERITY_DEFAULT;
  uint32_t backgroundColor = 1;
};

struct RecordedBrowserCreate {
  int windowless = -1, sharedTexture = -1, externalBeginFrame = -1;
  bool hasParent = true;
  CefRefPtr<CefClient> client;
  std::string url;
  int frameRate = -1;
  bool extraInfo = true, requestContext = true;
  // The context the browser was given (its handler sees what no browser issued).
  CefRefPtr<CefRequestContext> context;
};

struct RecordedScheme {
  std::string scheme, domain;
  CefRefPtr<CefSchemeHandlerFactory> factory;
};

class FakeCef : public ui::cef_stand_in::Runtime {
 public:
  FakeCef() : binding_(*this) {}

  // Scripted answers.
  bool initializeResult = true;
  int executeProcessResult = 0;
  bool createBrowserResult = true;
  bool registerResult = true;
  bool createContextResult = true;
  std::function<void()> onPump;

  // What was called, by name, in order ("CefInitialize", "CefDoMessageLoopWork", ...).
  std::vector<std::string> calls;
  // Off: `calls` stays empty (a fuzz target that never reads it, where a
  // string per pump was most of what a long input allocated).
  bool recordCalls = true;
  // Off: the settings' strings, each create's URL and each scheme's names are
  // not kept (a fuzz target that reads none of them, where each was a
  // conversion and a heap block on every runtime start and create).
  bool recordText = true;
  int Count(const std::string& name) const;

  RecordedSettings settings;
  void* initInstance = nullptr;
  CefRefPtr<CefApp> initApp;
  bool initSandbox = true;
  void* executeInstance = nullptr;
  bool executeApp = true, executeSandbox = true;
  std::vector<RecordedScheme> schemes;
  std::vector<RecordedBrowserCreate> creates;
  std::vector<std::string> openedFiles;
  CefRefPtr<FakeRequestContext> globalContext = MakeGlobalContext();
  std::vector<CefRefPtr<FakeRequestContext>> contexts;  // every context made, in order

  const char* ApiHash(int) override { return CEF_STAND_IN_API_HASH_UNIVERSAL_PREFIX; }
  int ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, void* sandbox) override;
  bool Initialize(const CefMainArgs& args, const CefSettings& s, CefRefPtr<CefApp> app, void* sandbox) override;
  void Shutdown() override { Note("CefShutdown"); }
  void DoMessageLoopWork() override;
  void EnableHighDpiSupport() override { Note("CefEnableHighDPISupport"); }
  bool RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                    CefRefPtr<CefSchemeHandlerFactory> factory) override;
  bool ParseUrl(const CefString& url, CefURLParts& parts) override;
  CefString UriDecode(const CefString& text, bool convertToUtf8, cef_uri_unescape_rule_t rules) override;
  bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                     const CefBrowserSettings& s, CefRefPtr<CefDictionaryValue> extraInfo,
                     CefRefPtr<CefRequestContext> requestContext) override;
  CefRefPtr<CefStreamReader> CreateReaderForFile(const CefString& fileName) override;
  CefRefPtr<CefRequestContext> GlobalRequestContext() override { return globalContext.get(); }
  CefRefPtr<CefRequestContext> CreateRequestContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler) override;
  CefRefPtr<CefRequestContext> ShareRequestContext(CefRefPtr<CefRequestContext> other,
                                                   CefRefPtr<CefRequestContextHandler> handler) override;

 private:
  static CefRefPtr<FakeRequestContext> MakeGlobalContext();
  void Note(const char* call) {
    if (recordCalls) calls.push_back(call);
  }

  ui::cef_stand_in::ScopedRuntimeBinding binding_;
};

// The URL helpers on their own (also for fuzz targets, which do not bind).
bool FakeParseUrl(const std::string& url, CefURLParts& parts);
std::string FakeUriDecode(const std::string& text, bool convertToUtf8, int rules);
// The same, read and written as browser units (wchar_t on Windows).
using CefUnits = std::basic_string_view<char16>;
CefString FakeUriDecodeUnits(CefUnits text, int rules);

}  // namespace qv::test
