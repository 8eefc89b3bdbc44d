#pragma once
// Without a browser distribution the API's free functions and factories go
// through one bound runtime: the deliverables keep NoRuntime (initialisation
// fails as with missing runtime files); tests bind FakeCef.
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_parser.h"
#include "include/cef_request_context.h"
#include "include/cef_request_context_handler.h"
#include "include/cef_scheme.h"
#include "include/cef_stream.h"

namespace qv::ui::cef_stand_in {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual const char* ApiHash(int entry) = 0;
  virtual int ExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, void* sandbox) = 0;
  virtual bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> app,
                          void* sandbox) = 0;
  virtual void Shutdown() = 0;
  virtual void DoMessageLoopWork() = 0;
  virtual void EnableHighDpiSupport() = 0;
  virtual bool RegisterSchemeHandlerFactory(const CefString& scheme, const CefString& domain,
                                            CefRefPtr<CefSchemeHandlerFactory> factory) = 0;
  virtual bool ParseUrl(const CefString& url, CefURLParts& parts) = 0;
  virtual CefString UriDecode(const CefString& text, bool convertToUtf8, cef_uri_unescape_rule_t rules) = 0;
  virtual bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                             const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extraInfo,
                             CefRefPtr<CefRequestContext> requestContext) = 0;
  virtual CefRefPtr<CefStreamReader> CreateReaderForFile(const CefString& fileName) = 0;
  virtual CefRefPtr<CefRequestContext> GlobalRequestContext() = 0;
  virtual CefRefPtr<CefRequestContext> CreateRequestContext(const CefRequestContextSettings& settings,
                                                            CefRefPtr<CefRequestContextHandler> handler) = 0;
  virtual CefRefPtr<CefRequestContext> ShareRequestContext(CefRefPtr<CefRequestContext> other,
                                                           CefRefPtr<CefRequestContextHandler> handler) = 0;
};

// The runtime as the deliverables have it: nothing to load, nothing starts.
Runtime& NoRuntime();
// The bound runtime: NoRuntime() unless a test bound another.
Runtime& Bound();

class ScopedRuntimeBinding {
 public:
  explicit ScopedRuntimeBinding(Runtime& runtime);
  ~ScopedRuntimeBinding();
  ScopedRuntimeBinding(const ScopedRuntimeBinding&) = delete;
  ScopedRuntimeBinding& operator=(const ScopedRuntimeBinding&) = delete;

 private:
  Runtime* previous_;
};

}  // namespace qv::ui::cef_stand_in
