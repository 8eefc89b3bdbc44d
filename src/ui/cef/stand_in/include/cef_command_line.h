/*
 * Reads and adds command-line switches; CefApp::OnBeforeCommandLineProcessing receives one to
 * adjust before it is processed.
 */
#pragma once
#include "include/cef_base.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  virtual bool HasSwitch(const CefString& name) = 0;
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
};
