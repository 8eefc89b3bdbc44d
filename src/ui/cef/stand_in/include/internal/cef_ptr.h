/*
 * Holds one reference to an object for as long as the pointer lives, using the object's own AddRef
 * and Release.
 */
#pragma once
// Reference-counted pointer of the browser API's objects.
#include <cstddef>
#include <utility>

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Adds a reference rather than taking one over, so a new object goes from 0 to 1.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.ptr_) {}
  // Lets a pointer to a derived class convert to one to its base.
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  // Takes over the reference and empties the source; the count stays the same.
  CefRefPtr(CefRefPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }
  // The parameter already holds its own reference, and releases the old object when it goes out of
  // scope. Assigning a pointer to itself therefore never drops the last reference early.
  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const CefRefPtr& o) const { return ptr_ == o.ptr_; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};
