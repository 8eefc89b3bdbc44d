#pragma once
#include "include/cef_base.h"
#include "include/cef_request.h"

class CefBrowser;
class CefFrame;

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
    return false;
  }
};
