#include "ui/cef/osr_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/settings/config.h"
#include "include/cef_parser.h"
#include "platform/http/local_address.h"
#include "platform/os_env.h"
#include "platform/rate_limit.h"
#include "ui/cef/browser_runtime_state.h"
#include "ui/cef/js_bridge.h"
#include "ui/cef/log_text.h"

namespace qv::ui {
namespace {

// The bridge's unescape rules: spaces, path separators and the other URL
// special characters.
constexpr auto kBridgeUnescapeRules = static_cast<cef_uri_unescape_rule_t>(
    UU_SPACES | UU_PATH_SEPARATORS | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS);

FrameRegion Union(const FrameRegion& a, const FrameRegion& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// A dirty rectangle cut to the frame; empty when it lies outside.
FrameRegion Clip(const CefRect& r, int width, int height) {
  const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, width);
  const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// Messages without the right token: first 5, then every 100th.
platform::RateLimiter gForeignMessages(5, 100);

// Writes the token's hex digits to `out`; 0 (no token) when the system gave no random bytes.
uint8_t DrawToken(char (&out)[2 * kBridgeTokenBytes]) {
  uint8_t bytes[kBridgeTokenBytes];
  if (!platform::Os().RandomBytes(bytes, sizeof bytes)) return 0;
  static const char* kDigits = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return sizeof out;
}

// Refused sub-frames and sub-resources of server pages: a page can make
// thousands of requests; the first 10, then every 100th.
platform::RateLimiter gRefusedRequests(10, 100);

// Where a refused redirect of a server page's request is sent instead.
constexpr std::string_view kRefusedRedirectUrl = "https://refused.invalid/";

// Whether units[at..] begin with the ASCII text, unit for byte.
template <typename Unit>
bool UnitsMatch(const Unit* units, size_t length, size_t at, std::string_view ascii) {
  if (length < at || length - at < ascii.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (units[at + i] != static_cast<Unit>(static_cast<unsigned char>(ascii[i]))) return false;
  }
  return true;
}

}  // namespace

OsrClient::OsrClient(int width, int height, std::function<void(const std::string&)> onMessage, core::LineSink& log)
    : viewWidth_(width),
      viewHeight_(height),
      onMessage_(std::move(onMessage)),
      log_(log),
      tokenLength_(DrawToken(token_)) {}

void OsrClient::SetViewSize(int width, int height) {
  std::lock_guard<std::mutex> g(frameMutex_);
  viewWidth_ = width;
  viewHeight_ = height;
}

void OsrClient::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  std::lock_guard<std::mutex> g(frameMutex_);
  rect = CefRect(0, 0, viewWidth_, viewHeight_);
}

void OsrClient::OnPaint(CefRefPtr<CefBrowser>, PaintElementType type, const RectList& dirtyRects, const void* buffer,
                        int width, int height) {
  if (type != PET_VIEW || buffer == nullptr || width <= 0 || height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const auto* src = static_cast<const uint8_t*>(buffer);
  std::lock_guard<std::mutex> g(frameMutex_);
  const FrameRegion full{0, 0, width, height};
  FrameRegion painted;
  if (pixels_.empty() || frameWidth_ != width || frameHeight_ != height) {
    // A new size (or the first frame): nothing of the old frame is valid.
    pixels_.resize(rowBytes * static_cast<size_t>(height));
    std::memcpy(pixels_.data(), src, pixels_.size());
    frameWidth_ = width;
    frameHeight_ = height;
    painted = full;
  } else {
    for (const CefRect& r : dirtyRects) {
      const FrameRegion c = Clip(r, width, height);
      if (c.Empty()) continue;
      for (int y = c.y; y < c.y + c.height; ++y) {
        const size_t offset = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(c.x) * 4;
        std::memcpy(pixels_.data() + offset, src + offset, static_cast<size_t>(c.width) * 4);
      }
      painted = Union(painted, c);
    }
  }
  pendingChanges_ = Union(pendingChanges_, painted);
  if (!firstPaintLogged_) {
    firstPaintLogged_ = true;
    char line[96];
    std::snprintf(line, sizeof line, "CefBackend: first OnPaint frame %dx%d", width, height);
    log_.Line(core::kLogInf, line);
  }
}

bool OsrClient::FrameMatches(int width, int height) {
  if (pixels_.empty()) return false;
  if (frameWidth_ == width && frameHeight_ == height) return true;
  // Normal between a resize and the first paint at the new size.
  if (!sizeMismatchLogged_) {
    sizeMismatchLogged_ = true;
    char line[128];
    std::snprintf(line, sizeof line, "CefBackend: CopyFrame size mismatch - have %dx%d, want %dx%d", frameWidth_,
                  frameHeight_, width, height);
    log_.Line(core::kLogInf, line);
  }
  return false;
}

void OsrClient::CopyRows(void* dst, int dstPitch, const FrameRegion& region) const {
  const size_t rowBytes = static_cast<size_t>(frameWidth_) * 4;
  const size_t spanBytes = static_cast<size_t>(region.width) * 4;
  auto* out = static_cast<uint8_t*>(dst);
  if (static_cast<size_t>(dstPitch) == rowBytes && spanBytes == rowBytes) {
    std::memcpy(out + static_cast<size_t>(region.y) * rowBytes, pixels_.data() + static_cast<size_t>(region.y) * rowBytes,
                rowBytes * static_cast<size_t>(region.height));
    return;
  }
  for (int y = region.y; y < region.y + region.height; ++y) {
    std::memcpy(out + static_cast<size_t>(y) * static_cast<size_t>(dstPitch) + static_cast<size_t>(region.x) * 4,
                pixels_.data() + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(region.x) * 4, spanBytes);
  }
}

bool OsrClient::CopyFrame(void* dst, int width, int height, int dstPitch) {
  std::lock_guard<std::mutex> g(frameMutex_);
  if (dst == nullptr || !FrameMatches(width, height) || dstPitch < width * 4) return false;
  CopyRows(dst, dstPitch, {0, 0, width, height});
  if (!firstCopyLogged_) {
    firstCopyLogged_ = true;
    char line[128];
    std::snprintf(line, sizeof line, "CefBackend: first frame copied into D3D texture (dstPitch=%d, srcPitch=%d)",
                  dstPitch, width * 4);
    log_.Line(core::kLogInf, line);
  }
  return true;
}

bool OsrClient::CopyFrameChanges(void* dst, int width, int height, int dstPitch, FrameRegion* changed) {
  std::lock_guard<std::mutex> g(frameMutex_);
  if (changed != nullptr) *changed = {};
  if (dst == nullptr || !FrameMatches(width, height) || dstPitch < width * 4) return false;
  // The caller's buffer holds nothing of this size yet: it takes everything.
  const FrameRegion region =
      (takenWidth_ != width || takenHeight_ != height) ? FrameRegion{0, 0, width, height} : pendingChanges_;
  if (!region.Empty()) CopyRows(dst, dstPitch, region);
  takenWidth_ = width;
  takenHeight_ = height;
  pendingChanges_ = {};
  if (changed != nullptr) *changed = region;
  return true;
}

bool OsrClient::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& target_url,
                              const CefString&, CefLifeSpanHandler::WindowOpenDisposition, bool, const CefPopupFeatures&,
                              CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&,
                              CefRefPtr<CefDictionaryValue>&, bool*) {
  char line[256];
  std::snprintf(line, sizeof line, "CefBackend: blocked a popup to %.200s", LogSafeText(target_url.ToString()).c_str());
  log_.Line(core::kLogWrn, line);
  return true;
}

void OsrClient::BeginCreation() {
  if (creating_) return;
  creating_ = true;
  GetBrowserRuntimeState().creating.fetch_add(1);
}

void OsrClient::CloseOnArrival() {
  if (closeOnArrival_) return;
  closeOnArrival_ = true;
  if (creating_) GetBrowserRuntimeState().abandoned.fetch_add(1);
}

void OsrClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (creating_) {
    creating_ = false;
    GetBrowserRuntimeState().creating.fetch_sub(1);
    if (closeOnArrival_) GetBrowserRuntimeState().abandoned.fetch_sub(1);
  }
  if (!closeOnArrival_) {
    browser_ = browser;
    return;
  }
  // Nobody owns it: it must not load, run script or play sound any longer.
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host) return;
  host->SetAudioMuted(true);
  host->CloseBrowser(true);
}

void OsrClient::OnBeforeClose(CefRefPtr<CefBrowser>) { browser_ = nullptr; }

void OsrClient::OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem>, const CefString& suggested_name,
                                 CefRefPtr<CefBeforeDownloadCallback>) {
  // The callback is never continued: nothing is saved.
  char line[224];
  std::snprintf(line, sizeof line, "CefBackend: blocked a download (%.160s)",
                LogSafeText(suggested_name.ToString()).c_str());
  log_.Line(core::kLogWrn, line);
}

void OsrClient::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType) {
  if (!frame || !frame->IsMain()) return;
  const CefString url = frame->GetURL();
  // A document the policy did not pass never learns the token.
  if (allowed_ && !allowed_(url.ToString())) return;
  frame->ExecuteJavaScript(BridgeScriptFor(BridgeToken()), url, 0);
}

void OsrClient::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int httpStatusCode) {
  if (!frame || !frame->IsMain()) return;
  if (httpStatusCode == 0 || (httpStatusCode >= 200 && httpStatusCode <= 299)) return;
  char line[400];
  std::snprintf(line, sizeof line,
                "CEF: main frame loaded with HTTP %d - the page you are seeing is the server's error page, not your "
                "content: '%.200s'",
                httpStatusCode, LogSafeText(frame->GetURL().ToString()).c_str());
  log_.Line(core::kLogWrn, line);
}

void OsrClient::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                            const CefString& errorText, const CefString& failedUrl) {
  if (errorCode == ERR_ABORTED) return;
  const bool main = frame && frame->IsMain();
  char line[400];
  std::snprintf(line, sizeof line, "CEF: %s frame failed to load - %.60s (%d) at '%.200s'", main ? "MAIN" : "sub",
                LogSafeText(errorText.ToString()).c_str(), static_cast<int>(errorCode),
                LogSafeText(failedUrl.ToString()).c_str());
  log_.Line(core::kLogWrn, line);
}

bool OsrClient::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                                 const CefString& source, int line) {
  if (level <= LOGSEVERITY_INFO) return false;
  char text[400];
  std::snprintf(text, sizeof text, "CEF console [%s] %.220s  (%.100s:%d)", level == LOGSEVERITY_WARNING ? "warn" : "error",
                LogSafeText(message.ToString()).c_str(), LogSafeText(source.ToString()).c_str(), line);
  log_.Line(core::kLogWrn, text);
  return false;
}

bool OsrClient::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefRequest> request, bool, bool) {
  if (!request) return false;
  // Read in the browser's own units: the prefix, token and separator are
  // ASCII, which UTF-8 keeps unit for byte, so an ordinary navigation is let
  // through without converting its URL.
  const CefString url = request->GetURL();
  const auto* units = url.c_str();
  const size_t length = url.length();
  if (!UnitsMatch(units, length, 0, kBridgeEventPrefix)) {
    // Links, scripts and redirects take a server's page nowhere the server
    // could not have opened (the check logs a refusal).
    if (!allowed_) return false;
    if (frame && frame->IsMain()) return !allowed_(url.ToString());
    // A sub-frame may show another site, never the player's own network.
    return RefuseSubRequest(url.ToString(), "sub-frame");
  }
  // Every bridge navigation is cancelled; only the page's own script knows
  // the token, so only its messages are delivered.
  const size_t tokenAt = kBridgeEventPrefix.size();
  const std::string_view token = BridgeToken();
  const size_t payloadAt = tokenAt + token.size() + 1;
  if (token.empty() || length < payloadAt || !UnitsMatch(units, length, tokenAt, token) ||
      units[payloadAt - 1] != '/') {
    uint64_t n = 0;
    if (gForeignMessages.ShouldLog(&n)) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "CefBackend: dropped a page message without this page's bridge token (%llu so far)",
                    static_cast<unsigned long long>(n));
      log_.Line(core::kLogWrn, line);
    }
    return true;
  }
  // The decoder reads the payload as UTF-8, so a lone surrogate comes out as
  // U+FFFD as it would after a conversion here.
  const CefString payload(units + payloadAt, length - payloadAt, false);  // read in place: url outlives it
  const std::string text = CefURIDecode(payload, true, kBridgeUnescapeRules).ToString();
  // Only the document the policy passed speaks for the page.
  if (allowed_) {
    CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
    if (!main || !allowed_(main->GetURL().ToString())) return true;
  }
  if (onMessage_) onMessage_(text);
  // The hidden iframe stays blank.
  return true;
}

void OsrClient::ResetRequestRefusalLines() { gRefusedRequests.Reset(); }

bool OsrClient::RefuseSubRequest(const std::string& url, const char* what) {
  // The rest (data:, blob:, about:) never leave the browser.
  if (!platform::UrlNamesAHost(url)) return false;
  const char* reason =
      platform::LocalNetworkRefusal(url, core::Config::Instance().GetString(platform::kAllowedHostsKey, ""));
  if (reason == nullptr) return false;
  uint64_t n = 0;
  if (gRefusedRequests.ShouldLog(&n)) {
    // The host only: a query may carry what the page should not have sent.
    const std::string host(platform::UrlAuthorityHost(url));
    char line[256];
    std::snprintf(line, sizeof line, "CefBackend: cancelled a server page's %s request to '%.80s' - %.70s (%llu so far)",
                  what, LogSafeText(host).c_str(), reason, static_cast<unsigned long long>(n));
    log_.Line(core::kLogWrn, line);
  }
  return true;
}

CefRefPtr<CefResourceRequestHandler> OsrClient::GetResourceRequestHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                          CefRefPtr<CefRequest>, bool, bool,
                                                                          const CefString&, bool&) {
  // Player's own pages keep the default handling.
  if (!allowed_) return nullptr;
  return this;
}

CefResourceRequestHandler::ReturnValue OsrClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                       CefRefPtr<CefRequest> request,
                                                                       CefRefPtr<CefCallback>) {
  if (!allowed_) return RV_CONTINUE;
  if (!request) return RV_CANCEL;
  return RefuseSubRequest(request->GetURL().ToString(), "resource") ? RV_CANCEL : RV_CONTINUE;
}

void OsrClient::OnResourceRedirect(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                   CefRefPtr<CefResponse>, CefString& new_url) {
  if (!allowed_) return;
  // The hook has no cancel here; the .invalid name is reserved never to resolve.
  if (RefuseSubRequest(new_url.ToString(), "redirected")) new_url = CefString(std::string(kRefusedRedirectUrl));
}

}  // namespace qv::ui
