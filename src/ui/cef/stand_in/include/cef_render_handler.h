/*
 * Receives a windowless browser's output: GetViewRect supplies the view's size, and OnPaint
 * delivers the pixels.
 */
#pragma once
#include "include/cef_base.h"

class CefBrowser;

class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_paint_element_type_t PaintElementType;
  /* The leading :: names the global typedef, not this one. */
  typedef ::RectList RectList;

  virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
  virtual void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                       const void* buffer, int width, int height) = 0;
};
