/*
 * Exposes a request's URL to the handlers.
 */
#pragma once
#include "include/cef_base.h"

class CefRequest : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetURL() = 0;
};
