#pragma once
// The client object behind one windowless browser: reports the view size,
// keeps the latest painted frame, refuses popups and downloads, logs load
// failures and page warnings, and carries the page-to-plug-in half of the bridge.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/line_sink.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "ui/cef/ibrowser_backend.h"
#include "ui/cef/js_bridge.h"

namespace qv::ui {

class OsrClient : public CefClient,
                  public CefRenderHandler,
                  public CefLifeSpanHandler,
                  public CefLoadHandler,
                  public CefDisplayHandler,
                  public CefDownloadHandler,
                  public CefRequestHandler,
                  public CefResourceRequestHandler {
 public:
  OsrClient(int width, int height, std::function<void(const std::string&)> onMessage,
            core::LineSink& log = core::ProcessLog());

  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects, const void* buffer,
               int width, int height) override;

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                     const CefString& target_frame_name, CefLifeSpanHandler::WindowOpenDisposition target_disposition,
                     bool user_gesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;

  void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name, CefRefPtr<CefBeforeDownloadCallback> callback) override;

  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool user_gesture, bool is_redirect) override;
  // A server's page: every request it makes (sub-resources, fetches, form
  // posts, WebSocket handshakes) meets the local-network rule here.
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request, bool is_navigation,
                                                                 bool is_download, const CefString& request_initiator,
                                                                 bool& disable_default_handling) override;
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  // A redirect the rule refuses is turned to a name that never resolves.
  void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                          CefRefPtr<CefResponse> response, CefString& new_url) override;

  // The latest frame into the caller's buffer (rows dstPitch bytes apart);
  // false before the first paint and while the frame has another size.
  bool CopyFrame(void* dst, int width, int height, int dstPitch);
  // Only what was painted since the last call of this (all of it after a
  // size change or on the first call); the caller's buffer keeps the rest.
  bool CopyFrameChanges(void* dst, int width, int height, int dstPitch, FrameRegion* changed);

  void SetViewSize(int width, int height);
  // From now on page messages go nowhere: the browser may still deliver one
  // it queued before its owner let go.
  void DropMessageHandler() { onMessage_ = nullptr; }
  // Main-frame navigations that fail it are cancelled, and the bridge is
  // given to and heard from main-frame documents that pass it only; none:
  // every navigation is let through.
  // With a policy set, sub-frame navigations and every resource request also
  // meet the local-network rule (with the player's nui_allowed_hosts).
  void SetNavigationPolicy(std::function<bool(const std::string& url)> allowed) { allowed_ = std::move(allowed); }
  // The refused-request lines start counting again (tests).
  static void ResetRequestRefusalLines();
  // Counted among the browsers being created until the runtime delivers this one.
  void BeginCreation();
  // Its owner let go before the browser arrived: it is muted and closed as it
  // arrives, and never kept.
  void CloseOnArrival();
  // The browser between OnAfterCreated and OnBeforeClose; empty otherwise.
  CefRefPtr<CefBrowser> Browser() const { return browser_; }
  // This client's bridge token; empty when the system gave no random bytes
  // (then no page message is delivered).
  std::string_view BridgeToken() const { return {token_, tokenLength_}; }

 private:
  bool FrameMatches(int width, int height);  // frameMutex_ held
  // True (after its rate-limited line) when a server page's request other
  // than its top document must not go to `url`.
  bool RefuseSubRequest(const std::string& url, const char* what);
  void CopyRows(void* dst, int dstPitch, const FrameRegion& region) const;

  int viewWidth_;
  int viewHeight_;
  std::function<void(const std::string&)> onMessage_;
  std::function<bool(const std::string&)> allowed_;
  CefRefPtr<CefBrowser> browser_;
  bool creating_ = false;
  bool closeOnArrival_ = false;
  bool firstPaintLogged_ = false;
  bool firstCopyLogged_ = false;
  bool sizeMismatchLogged_ = false;
  std::mutex frameMutex_;
  std::vector<uint8_t> pixels_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  // Painted since the last CopyFrameChanges, as one bounding rectangle.
  FrameRegion pendingChanges_;
  // The frame size of the last CopyFrameChanges; 0 x 0 before the first.
  int takenWidth_ = 0;
  int takenHeight_ = 0;
  core::LineSink& log_;
  // The token's hex digits in place: a client is created per page and needs
  // no heap block for them.
  char token_[2 * kBridgeTokenBytes] = {};
  uint8_t tokenLength_ = 0;

  IMPLEMENT_REFCOUNTING(OsrClient);
};

}  // namespace qv::ui
