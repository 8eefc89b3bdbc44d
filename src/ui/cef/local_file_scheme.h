#pragma once
// Serves the plug-in's own pages under https://<local host>/ from LocalWebRoot.
// Runs on the browser's I/O thread; LocalWebRoot is written once before any
// browser exists.
#include <string>

#include "include/cef_scheme.h"

namespace qv::ui {

// The folder served, without a trailing separator; empty until set.
extern std::string LocalWebRoot;

class LocalFileSchemeFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override;
  static const char* MimeTypeFor(const std::string& path);

 private:
  IMPLEMENT_REFCOUNTING(LocalFileSchemeFactory);
};

}  // namespace qv::ui
