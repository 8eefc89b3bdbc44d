#include "ui/cef/page_request_context.h"

namespace qv::ui {

CefRefPtr<CefResourceRequestHandler> PageRequestContextHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
    bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
  // The client decides for a server's page and its workers alike.
  return client_->GetResourceRequestHandler(browser, frame, request, is_navigation, is_download, request_initiator,
                                            disable_default_handling);
}

CefRefPtr<CefRequestContext> CreatePageRequestContext(CefRefPtr<OsrClient> client) {
  CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
  if (!global) return nullptr;
  return CefRequestContext::CreateContext(global, new PageRequestContextHandler(std::move(client)));
}

}  // namespace qv::ui
