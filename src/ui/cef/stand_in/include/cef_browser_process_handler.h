/*
 * Offers one optional hook, which does nothing unless overridden.
 */
#pragma once
#include "include/cef_base.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
};
