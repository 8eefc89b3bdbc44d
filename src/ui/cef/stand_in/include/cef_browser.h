/*
 * Splits a browser into two interfaces that lead to each other: CefBrowser for the page and its
 * frames, CefBrowserHost for closing, resizing, sound and input. CreateBrowser returns only a
 * bool, so the browser itself reaches the application through its client's handlers.
 */
#pragma once
#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_request_context.h"

class CefBrowserHost;
/* A declaration is enough to name it in a CefRefPtr parameter; a caller passing a client includes
   cef_client.h. */
class CefClient;

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual int GetIdentifier() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  typedef cef_mouse_button_type_t MouseButtonType;

  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual void CloseBrowser(bool force_close) = 0;
  virtual void WasResized() = 0;
  virtual void SetAudioMuted(bool mute) = 0;
  virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
  /* One call covers half a click: send mouseUp false for the press, then true for the release. */
  virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                   int clickCount) = 0;
  virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
  virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
};
