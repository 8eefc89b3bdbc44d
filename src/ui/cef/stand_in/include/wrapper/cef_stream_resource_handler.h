/*
 * Answers with a fixed status of 200, a MIME type and a stream reader, all set at construction.
 * The type is copied into a std::string, while the reader is shared through its reference count.
 */
#pragma once
// A resource handler that answers from a stream reader.
#include <string>

#include "include/cef_resource_handler.h"
#include "include/cef_stream.h"

class CefStreamResourceHandler : public CefResourceHandler {
 public:
  CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream)
      : status_code_(200), mime_type_(mime_type.ToString()), stream_(stream) {}

  int status_code() const { return status_code_; }
  const std::string& mime_type() const { return mime_type_; }
  CefRefPtr<CefStreamReader> stream() const { return stream_; }

 private:
  int status_code_;
  std::string mime_type_;
  CefRefPtr<CefStreamReader> stream_;
  IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};
