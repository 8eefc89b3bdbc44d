/*
 * Lets the application serve a URL scheme itself: a factory registered for a scheme and domain is
 * asked through Create for a resource handler for each matching request.
 */
#pragma once
#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"

class CefBrowser;
class CefFrame;

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name, CefRefPtr<CefRequest> request) = 0;
};

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
