/*
 * Reads a file through calls shaped like C's fread, fseek, ftell and feof; CreateForFile may
 * return null.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/cef_base.h"

class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);

  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};
