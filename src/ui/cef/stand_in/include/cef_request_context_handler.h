#pragma once
#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"

class CefBrowser;
class CefFrame;
class CefRequestContext;

// The handler of one request context: asked for the requests of every browser
// using it and for those no browser issued (service and shared workers,
// requests made through the context itself).
class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread once the context is ready; preferences may be set here.
  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) {}
  // On the IO thread before a request is started; `browser` and `frame` are
  // empty for a request no browser issued. Asked only when the browser's own
  // client handler returned none. Null keeps the default handling.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
      bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
    return nullptr;
  }
};
