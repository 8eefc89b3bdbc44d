#pragma once
// The one browser backend: drives a windowless browser through the browser
// API, over one process-wide runtime started on the first Create, pumped on
// the game thread and drained (never shut down) when the game window closes.
#include <cstdint>
#include <functional>
#include <string>

#include "core/log/line_sink.h"
#include "include/cef_app.h"
#include "ui/cef/ibrowser_backend.h"
#include "ui/cef/osr_client.h"

namespace qv::ui {

// The Windows calls of the runtime start; tests swap them.
struct CefBackendDeps {
  core::LineSink* log;
  // SetDllDirectoryW: the runtime's own dependencies are found in its folder.
  void (*setDllDirectory)(const std::wstring& folder);
  // The game executable's instance handle (GetModuleHandleA of no module).
  void* (*mainInstance)();
  // Binds the runtime library from its folder before the first call into it;
  // false (already logged) when it cannot be loaded. A stand-in build has
  // nothing to load.
  bool (*bindRuntime)(const std::wstring& folder, core::LineSink& log);
};
const CefBackendDeps& ProductionCefBackendDeps();

class QvCefApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit QvCefApp(core::LineSink& log) : log_(log) {}
  void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

 private:
  core::LineSink& log_;
  IMPLEMENT_REFCOUNTING(QvCefApp);
};

class CefBackend final : public IBrowserBackend {
 public:
  CefBackend();
  explicit CefBackend(const CefBackendDeps& deps);
  // Closes what Close was not asked to.
  ~CefBackend() override;

  bool Create(int width, int height, const std::string& url,
              std::function<void(const std::string&)> onMessage) override;
  void Close() override;
  void Resize(int width, int height) override;
  void Navigate(const std::string& url) override;
  void Send(const std::string& json) override;
  void Tick() override;
  bool SetMuted(bool muted) override;
  void ExecuteJs(const std::string& code) override;
  bool CopyFrame(void* dst, int width, int height, int dstPitch) override;
  void MouseMove(int x, int y) override;
  void MouseClick(int button, bool down, int x, int y) override;
  void MouseWheel(int delta, int x, int y) override;
  void Key(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  bool CopyFrameChanges(void* dst, int width, int height, int dstPitch, FrameRegion* changed) override;
  void RestrictNavigations(std::function<bool(const std::string& url)> allowed) override;

  // Starts the runtime once per process; true while it is up.
  static bool EnsureRuntime(const CefBackendDeps& deps);
  static bool EnsureRuntime() { return EnsureRuntime(ProductionCefBackendDeps()); }
  // Called when the game window closes: the one drain of the runtime.
  static void ShutdownRuntime();
  // The "cef" folder next to the game executable (relative "cef" when the
  // executable's path cannot be had).
  static std::wstring GetCefDirectory();

  // Tests: forget the runtime (up, owner, the one initialisation, the app).
  static void ResetRuntimeForTest();
  // The client of the browser this backend drives; null when closed.
  const OsrClient* Client() const { return client.get(); }

 private:
  CefRefPtr<CefBrowser> LiveBrowser() const;

  CefRefPtr<OsrClient> client;
  std::function<bool(const std::string&)> navigationPolicy_;
  bool muted = false;
  bool muteApplied = true;
  const CefBackendDeps& deps_;
};

}  // namespace qv::ui
