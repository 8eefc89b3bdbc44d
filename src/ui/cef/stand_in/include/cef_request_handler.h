#pragma once
#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_resource_request_handler.h"

class CefBrowser;
class CefFrame;

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // The same name as CefLifeSpanHandler's: a class deriving from both must
  // say whose it means.
  typedef cef_window_open_disposition_t WindowOpenDisposition;

  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
    return false;
  }
  // Asked on the IO thread before each resource request (navigations,
  // sub-resources, downloads); null keeps the default handling.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
      bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
    return nullptr;
  }
};
