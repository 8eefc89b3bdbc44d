#include "ui/cef/cef_backend.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "include/cef_browser.h"
#include "include/cef_scheme.h"
#include "platform/net/checkpoint_port.h"
#include "platform/os_env.h"
#include "platform/rate_limit.h"
#include "platform/utf.h"
#include "ui/cef/browser_runtime_state.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/local_file_scheme.h"
#include "ui/cef/local_host.h"
#include "ui/cef/main_args.h"
#include "ui/cef/page_request_context.h"

namespace qv::ui {
namespace {

// GetModuleFileNameW's buffer: a path that fills it is taken as cut.
constexpr uint32_t kModulePathChars = 260;
constexpr int kWindowlessFrameRate = 60;

// Windows message numbers the browser takes as keys.
constexpr uint32_t kWmKeyDown = 0x100, kWmKeyUp = 0x101, kWmChar = 0x102;
constexpr uint32_t kWmSysKeyDown = 0x104, kWmSysKeyUp = 0x105, kWmSysChar = 0x106;

// The runtime's one initialisation (the API allows no second): once it was
// asked, its answer stands for the life of the process.
bool gInitAsked = false;
CefRefPtr<QvCefApp>& Application() {
  static CefRefPtr<QvCefApp> app;
  return app;
}

// The browser process's switches.
struct RuntimeSwitch {
  const char* name;
  const char* value;
};
constexpr RuntimeSwitch kRuntimeSwitches[] = {
    // Pages play their sound without a click first.
    {"autoplay-policy", "no-user-gesture-required"},
    // WebRTC's UDP only through a proxy, before any context's preference is
    // set: a page's candidates never aim packets at the player's network.
    {"force-webrtc-ip-handling-policy", "disable_non_proxied_udp"},
    // Every host through the network checkpoint, loopback included (the
    // runtime otherwise sends loopback past any proxy): workers, WebSockets,
    // preconnects and WebRTC's TCP meet the same check as the pages.
    {"proxy-bypass-list", "<-loopback>"},
};
// Switches without a value. QUIC is UDP, which no HTTP proxy carries: off,
// so nothing leaves beside the checkpoint.
constexpr const char* kRuntimeFlags[] = {"disable-quic"};

platform::OnceFlag gNoCheckpointLine;

void SetString(cef_string_t* field, const std::string& utf8) {
  CefString target(field);
  target = utf8;
}

}  // namespace

void QvCefApp::OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) {
  // Only the browser process itself; sub-processes get no switch from here.
  if (!command_line || !process_type.empty()) return;
  char proxy[48];
  std::snprintf(proxy, sizeof proxy, "http://127.0.0.1:%u", unsigned(platform::net::CheckpointPort()));
  const RuntimeSwitch checkpoint{"proxy-server", proxy};
  auto append = [&](const RuntimeSwitch& s) {
    command_line->AppendSwitchWithValue(s.name, s.value);
    char line[128];
    std::snprintf(line, sizeof line, "CefBackend: %s=%s", s.name, s.value);
    log_.Line(core::kLogInf, line);
  };
  for (const RuntimeSwitch& s : kRuntimeSwitches) append(s);
  append(checkpoint);
  for (const char* flag : kRuntimeFlags) {
    command_line->AppendSwitch(flag);
    log_.Line(core::kLogInf, std::string("CefBackend: ") + flag);
  }
}

CefBackend::CefBackend() : CefBackend(ProductionCefBackendDeps()) {}
CefBackend::CefBackend(const CefBackendDeps& deps) : deps_(deps) {}
CefBackend::~CefBackend() {
  if (client) Close();
}

std::wstring CefBackend::GetCefDirectory() {
  wchar_t path[kModulePathChars] = {};
  const uint32_t n = platform::Os().HostModuleFileNameW(path, kModulePathChars);
  if (n == 0 || n >= kModulePathChars) return L"cef";
  const std::wstring_view exe(path, n);
  const size_t sep = exe.find_last_of(L"\\/");
  if (sep == std::wstring_view::npos) return L"cef";
  // One block for the result: the runtime starts on a layer's first open.
  std::wstring dir;
  dir.reserve(sep + 4);
  dir.append(exe.substr(0, sep + 1)).append(L"cef");
  return dir;
}

bool CefBackend::EnsureRuntime(const CefBackendDeps& deps) {
  BrowserRuntimeState& state = GetBrowserRuntimeState();
  if (state.runtimeUp.load()) return true;
  if (gInitAsked) return false;
  // Without the checkpoint a page would reach the network unchecked: none opens.
  if (platform::net::CheckpointPort() == 0) {
    if (gNoCheckpointLine.First())
      deps.log->Line(core::kLogErr, "CefBackend: the network checkpoint is not running - no page opens");
    return false;
  }
  const std::wstring dir = GetCefDirectory();
  const std::string dir8 = platform::WideToUtf8(dir);
  deps.setDllDirectory(dir);
  if (!deps.bindRuntime(dir, *deps.log)) return false;

  const CefMainArgs args = MainArgsOf(deps.mainInstance());
  CefSettings settings;
  settings.no_sandbox = 1;
  // The two paths below the folder share one buffer.
  std::string below;
  below.reserve(dir8.size() + 20);
  below.append(dir8).append("\\qv-cef-helper.exe");
  SetString(&settings.browser_subprocess_path, below);
  settings.multi_threaded_message_loop = 0;
  settings.external_message_pump = 0;
  settings.windowless_rendering_enabled = 1;
  settings.log_severity = LOGSEVERITY_WARNING;
  SetString(&settings.resources_dir_path, dir8);
  below.resize(dir8.size());
  below.append("\\locales");
  SetString(&settings.locales_dir_path, below);

  Application() = new QvCefApp(*deps.log);
  gInitAsked = true;
  if (!CefInitialize(args, settings, Application().get(), nullptr)) {
    deps.log->Line(core::kLogErr, "CefBackend: CefInitialize failed");
    return false;
  }
  state.runtimeUp.store(true);
  state.ownerThread.store(platform::Os().ThreadId());
  CefRegisterSchemeHandlerFactory("https", kLocalHost, new LocalFileSchemeFactory());
  char line[160];
  std::snprintf(line, sizeof line,
                "CefBackend: CEF initialized (windowless, in-loop pump); local pages served from https://%s/",
                kLocalHost);
  deps.log->Line(core::kLogInf, line);
  return true;
}

void CefBackend::ShutdownRuntime() { DrainBrowserRuntime(&PumpBrowserRuntimeOnce); }

void CefBackend::ResetRuntimeForTest() {
  BrowserRuntimeState& state = GetBrowserRuntimeState();
  state.runtimeUp.store(false);
  state.ownerThread.store(0);
  state.creating.store(0);
  state.abandoned.store(0);
  gInitAsked = false;
  gNoCheckpointLine.Reset();
  Application() = nullptr;
}

CefRefPtr<CefBrowser> CefBackend::LiveBrowser() const {
  if (!client) return nullptr;
  return client->Browser();
}

bool CefBackend::Create(int width, int height, const std::string& url,
                        std::function<void(const std::string&)> onMessage) {
  if (client) Close();  // one browser per backend
  if (!EnsureRuntime(deps_)) return false;
  client = new OsrClient(width, height, std::move(onMessage), *deps_.log);
  client->SetNavigationPolicy(navigationPolicy_);
  CefWindowInfo window;
  window.SetAsWindowless(nullptr);
  window.shared_texture_enabled = 0;
  window.external_begin_frame_enabled = 0;
  CefBrowserSettings settings;
  settings.windowless_frame_rate = kWindowlessFrameRate;
  // Never a browser whose workers' requests would go unchecked.
  CefRefPtr<CefRequestContext> context = CreatePageRequestContext(client, *deps_.log);
  if (!context) {
    deps_.log->Line(core::kLogErr, "CefBackend: no request context for the page; browser not created");
    client = nullptr;
    return false;
  }
  if (!CefBrowserHost::CreateBrowser(window, client.get(), url, settings, nullptr, context)) return false;
  client->BeginCreation();
  return true;
}

void CefBackend::Close() {
  // The runtime keeps the client until the browser is gone; a bridge
  // navigation still in its queue must not reach the next page's owner.
  if (client) client->DropMessageHandler();
  if (!ProcessDetaching()) {
    if (CefRefPtr<CefBrowser> browser = LiveBrowser())
      browser->GetHost()->CloseBrowser(true);
    else if (client)
      client->CloseOnArrival();  // creation is asynchronous: it may still arrive
  }
  client = nullptr;
}

void CefBackend::RestrictNavigations(std::function<bool(const std::string& url)> allowed) {
  navigationPolicy_ = std::move(allowed);
  if (client) client->SetNavigationPolicy(navigationPolicy_);
}

void CefBackend::Resize(int width, int height) {
  if (!client) return;
  client->SetViewSize(width, height);
  if (CefRefPtr<CefBrowser> browser = LiveBrowser()) browser->GetHost()->WasResized();
}

void CefBackend::Navigate(const std::string& url) {
  if (CefRefPtr<CefBrowser> browser = LiveBrowser()) browser->GetMainFrame()->LoadURL(url);
}

void CefBackend::Send(const std::string& json) { ExecuteJs(BuildDeliveryCall(json)); }

void CefBackend::ExecuteJs(const std::string& code) {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (frame) frame->ExecuteJavaScript(code, frame->GetURL(), 0);
}

void CefBackend::Tick() {
  CefDoMessageLoopWork();
  if (muteApplied) return;
  if (CefRefPtr<CefBrowser> browser = LiveBrowser()) {
    browser->GetHost()->SetAudioMuted(muted);
    muteApplied = true;
  }
}

bool CefBackend::SetMuted(bool value) {
  muted = value;
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  if (browser) browser->GetHost()->SetAudioMuted(value);
  muteApplied = static_cast<bool>(browser);
  return muteApplied;
}

bool CefBackend::CopyFrame(void* dst, int width, int height, int dstPitch) {
  return client ? client->CopyFrame(dst, width, height, dstPitch) : false;
}

bool CefBackend::CopyFrameChanges(void* dst, int width, int height, int dstPitch, FrameRegion* changed) {
  if (!client) {
    if (changed != nullptr) *changed = {};
    return false;
  }
  return client->CopyFrameChanges(dst, width, height, dstPitch, changed);
}

void CefBackend::MouseMove(int x, int y) {
  if (CefRefPtr<CefBrowser> browser = LiveBrowser()) {
    CefMouseEvent event;
    event.x = x;
    event.y = y;
    browser->GetHost()->SendMouseMoveEvent(event, false);
  }
}

void CefBackend::MouseClick(int button, bool down, int x, int y) {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  if (!browser) return;
  CefMouseEvent event;
  event.x = x;
  event.y = y;
  const cef_mouse_button_type_t type = button == 0 ? MBT_LEFT : button == 1 ? MBT_MIDDLE : MBT_RIGHT;
  browser->GetHost()->SendMouseClickEvent(event, type, !down, 1);
}

void CefBackend::MouseWheel(int delta, int x, int y) {
  if (CefRefPtr<CefBrowser> browser = LiveBrowser()) {
    CefMouseEvent event;
    event.x = x;
    event.y = y;
    browser->GetHost()->SendMouseWheelEvent(event, 0, delta);
  }
}

void CefBackend::Key(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  if (!browser) return;
  CefKeyEvent event;
  switch (msg) {
    case kWmKeyDown: case kWmSysKeyDown: event.type = KEYEVENT_RAWKEYDOWN; break;
    case kWmKeyUp: case kWmSysKeyUp: event.type = KEYEVENT_KEYUP; break;
    case kWmChar: case kWmSysChar: event.type = KEYEVENT_CHAR; break;
    default: return;  // WM_DEADCHAR and every other message
  }
  event.windows_key_code = static_cast<int>(wParam);
  event.native_key_code = static_cast<int>(lParam);
  event.is_system_key = (msg == kWmSysKeyDown || msg == kWmSysKeyUp || msg == kWmSysChar) ? 1 : 0;
  browser->GetHost()->SendKeyEvent(event);
}

}  // namespace qv::ui
