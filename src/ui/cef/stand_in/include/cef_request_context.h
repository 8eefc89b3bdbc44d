#pragma once
// A request context: the storage, preferences and request handler a browser's
// network requests go through.
#include "include/cef_base.h"
#include "include/cef_values.h"

// Declared only: a handler's implementer includes its header.
class CefRequestContextHandler;

class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  // The context browsers get when created with none.
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // A context of its own storage.
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);
  // A context sharing `other`'s storage and preferences, with its own handler.
  static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  virtual bool IsGlobal() = 0;
  virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
  // Preferences, on the UI thread only.
  virtual bool HasPreference(const CefString& name) = 0;
  virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
  virtual bool CanSetPreference(const CefString& name) = 0;
  // False with `error` set when the name is unknown, the type wrong or the
  // preference fixed by policy or the command line.
  virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
};
