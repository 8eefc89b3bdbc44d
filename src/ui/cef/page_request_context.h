#pragma once
// The request context each browser is created with. Its handler is asked for
// the requests no browser or frame issued (a page's service and shared
// workers, requests made through the context) and gives them the same rule as
// the browser's own client; once the context is ready it turns off what
// reaches the network past every request handler (WebRTC's own UDP, DNS
// prefetch and preconnect).
#include "core/log/line_sink.h"
#include "include/cef_request_context.h"
#include "include/cef_request_context_handler.h"
#include "ui/cef/osr_client.h"

namespace qv::ui {

class PageRequestContextHandler : public CefRequestContextHandler {
 public:
  PageRequestContextHandler(CefRefPtr<OsrClient> client, core::LineSink& log) : client_(std::move(client)), log_(log) {}

  void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) override;

  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 CefRefPtr<CefRequest> request, bool is_navigation,
                                                                 bool is_download, const CefString& request_initiator,
                                                                 bool& disable_default_handling) override;

 private:
  CefRefPtr<OsrClient> client_;
  core::LineSink& log_;
  IMPLEMENT_REFCOUNTING(PageRequestContextHandler);
};

// A context sharing the global one's storage, with `client`'s rule as its
// handler; null when the runtime gives none.
CefRefPtr<CefRequestContext> CreatePageRequestContext(CefRefPtr<OsrClient> client, core::LineSink& log);

}  // namespace qv::ui
