/*
 * Starts, pumps and stops the runtime, and lets the application hook into its start through
 * CefApp. The usual order is CefExecuteProcess, CefInitialize, repeated CefDoMessageLoopWork, then
 * CefShutdown. The CefApp passed to the first two is asked for its handlers; a getter left alone
 * returns null, meaning no handler.
 */
#pragma once
// The application object and the runtime's entry points.
#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"

// Handlers the plug-in leaves at their defaults.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefSchemeRegistrar;

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) {}
  // The registrar comes as a raw pointer, so an override holds no reference that would keep it
  // alive after returning.
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
void CefShutdown();
void CefDoMessageLoopWork();
void CefEnableHighDPISupport();
