/*
 * Objects carry their own reference count: CefRefPtr calls AddRef and Release, and
 * IMPLEMENT_REFCOUNTING routes these to a CefRefCount member and deletes the object at zero.
 * Interfaces derive virtually from the base, so a class implementing several of them still has one
 * base and one count.
 */
#pragma once
// The shared base of every reference-counted object of the browser API.
#include <atomic>

#include "include/internal/cef_ptr.h"
#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so code outside cannot delete through a base pointer and bypass the count.
  virtual ~CefBaseRefCounted() = default;
};

class CefRefCount {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // fetch_sub returns the value before the subtraction, so 1 means this call dropped the last
  // reference: from 2 it returns false, from 1 true. The acq_rel order makes other threads'
  // earlier writes visible before the deletion.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  // Starts at 0, not 1: the first CefRefPtr adds the first reference. Mutable because AddRef and
  // Release are const.
  mutable std::atomic<int> count_{0};
};

// Place it last in the class: it leaves the access at private, and its final member takes the
// semicolon written after the macro.
#define IMPLEMENT_REFCOUNTING(ClassName)                                    \
 public:                                                                    \
  void AddRef() const override { ref_count_.AddRef(); }                     \
  bool Release() const override {                                           \
    if (ref_count_.Release()) {                                             \
      delete static_cast<const ClassName*>(this);                           \
      return true;                                                          \
    }                                                                       \
    return false;                                                           \
  }                                                                         \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }        \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                            \
 private:                                                                   \
  CefRefCount ref_count_
