/*
 * Navigates and scripts one frame of a page; check IsValid before using a frame kept from earlier.
 */
#pragma once
#include "include/cef_base.h"

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual CefString GetURL() = 0;
  virtual void LoadURL(const CefString& url) = 0;
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
};
