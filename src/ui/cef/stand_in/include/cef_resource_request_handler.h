#pragma once
#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

class CefBrowser;
class CefFrame;

// One resource request of a browser, asked on the runtime's IO thread.
class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_return_value_t ReturnValue;

  // RV_CANCEL ends the request, RV_CONTINUE lets it go, RV_CONTINUE_ASYNC
  // answers later through `callback`. `browser` and `frame` may be empty.
  virtual ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                           CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
    return RV_CONTINUE;
  }
  // A redirect of the request; `new_url` may be changed to go elsewhere.
  virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                  CefString& new_url) {}
};
