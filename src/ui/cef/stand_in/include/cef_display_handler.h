/*
 * Passes on the page's console messages; the default false leaves their usual logging in place.
 */
#pragma once
#include "include/cef_base.h"

class CefBrowser;

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                                const CefString& source, int line) {
    return false;
  }
};
