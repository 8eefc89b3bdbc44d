#pragma once
// UTF-16 strings as the browser API passes them: a plain struct that owns its
// buffer through a destructor pointer, and CefString, which either owns one or
// writes into a struct it was handed (CefString(&settings.field) = "...").
// A unit is a wchar_t on Windows, as the runtime's own headers have it, and a
// char16_t elsewhere: code that handles units spells them char16.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/utf.h"

#ifdef _WIN32
typedef wchar_t char16;
#else
typedef char16_t char16;
#endif

typedef struct _cef_string_utf16_t {
  char16* str;
  size_t length;
  void (*dtor)(char16* str);
} cef_string_utf16_t;
typedef cef_string_utf16_t cef_string_t;

inline void cef_string_clear(cef_string_t* s) {
  if (s->dtor != nullptr && s->str != nullptr) s->dtor(s->str);
  s->str = nullptr;
  s->length = 0;
  s->dtor = nullptr;
}

inline void cef_string_set(const char16* src, size_t length, cef_string_t* out) {
  cef_string_clear(out);
  auto* copy = new char16[length + 1];
  if (length != 0) std::memcpy(copy, src, length * sizeof(char16));
  copy[length] = 0;
  out->str = copy;
  out->length = length;
  out->dtor = [](char16* p) { delete[] p; };
}

class CefString {
 public:
  CefString() : string_(&own_) {}
  CefString(const CefString& other) : CefString() { SetUnits(other.View()); }
  CefString(const char* text) : CefString() { FromString(text != nullptr ? std::string_view(text) : std::string_view()); }
  CefString(const std::string& text) : CefString() { FromString(text); }
  CefString(const std::wstring& text) : CefString() { FromWString(text); }
  CefString(const std::u16string& text) : CefString() { FromString16(text); }
  // A copy of the struct's text.
  CefString(const cef_string_t* src) : CefString() {
    if (src != nullptr) SetUnits(src->str != nullptr ? Units(src->str, src->length) : Units());
  }
  // The units src[0, length), copied; or, without copy, read in place (the
  // caller keeps them alive and unchanged while this string lives).
  CefString(const char16* src, size_t length, bool copy) : CefString() {
    if (copy || src == nullptr) {
      SetUnits(src != nullptr ? Units(src, length) : Units());
    } else {
      own_ = {const_cast<char16*>(src), length, nullptr};
    }
  }
  // Attached: reads and writes go to the caller's struct.
  CefString(cef_string_t* target) : string_(target != nullptr ? target : &own_) {}
  ~CefString() { cef_string_clear(&own_); }

  CefString& operator=(const CefString& other) {
    // Two views of one struct already hold the same text (and setting it
    // would free the units being copied).
    if (this != &other && string_ != other.string_) SetUnits(other.View());
    return *this;
  }
  CefString& operator=(const std::string& text) {
    FromString(text);
    return *this;
  }
  CefString& operator=(const char* text) { return *this = std::string(text != nullptr ? text : ""); }
  CefString& operator=(const std::wstring& text) {
    FromWString(text);
    return *this;
  }

  // Converted straight into the block the struct keeps: one allocation, no copy.
  void FromString(std::string_view utf8) {
    auto* units = new char16[utf8.size() + 1];
    const size_t length = qv::platform::Utf8ToUtf16(utf8, units);
    units[length] = 0;
    cef_string_clear(string_);
    string_->str = units;
    string_->length = length;
    string_->dtor = [](char16* p) { delete[] p; };
  }
  // Wide strings hold UTF-16 units on every tier.
  void FromWString(const std::wstring& wide) { SetUnitsOf(std::wstring_view(wide)); }
  void FromString16(const std::u16string& units) { SetUnitsOf(std::u16string_view(units)); }

  std::u16string ToString16() const {
    const Units v = View();
    return std::u16string(v.begin(), v.end());
  }
  // Straight from the buffer: no UTF-16 copy on the way.
  std::string ToString() const { return Utf8Of(View()); }
  std::wstring ToWString() const {
    const Units v = View();
    return std::wstring(v.begin(), v.end());
  }

  const char16* c_str() const { return string_->str; }
  size_t length() const { return string_->length; }
  bool empty() const { return string_->length == 0; }
  void clear() { cef_string_clear(string_); }
  cef_string_t* GetWritableStruct() { return string_; }
  const cef_string_t* GetStruct() const { return string_; }

  bool operator==(const CefString& other) const { return View() == other.View(); }

 private:
  using Units = std::basic_string_view<char16>;
  Units View() const { return string_->str != nullptr ? Units(string_->str, string_->length) : Units(); }
  void SetUnits(Units units) { cef_string_set(units.data(), units.size(), string_); }
  // Units of another type (the other of char16_t and wchar_t), one for one.
  template <class Unit>
  void SetUnitsOf(std::basic_string_view<Unit> units) {
    if constexpr (std::is_same_v<Unit, char16>) {
      SetUnits(units);
    } else {
      const std::basic_string<char16> copy(units.begin(), units.end());
      SetUnits(copy);
    }
  }
  static std::string Utf8Of(std::u16string_view units) { return qv::platform::Utf16ToUtf8(units); }
  static std::string Utf8Of(std::wstring_view units) { return qv::platform::WideToUtf8(units); }

  cef_string_t own_{nullptr, 0, nullptr};
  cef_string_t* string_;
};
