#pragma once
// One block reused for a fuzz input's pieces, one piece at a time, with only
// the piece's own bytes addressable: under AddressSanitizer everything before
// and after it is poisoned, so a read past either end is caught just as in a
// fresh heap block of the piece's size, without an allocation (and ASan's
// fill, stack trace and quarantine) per piece.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define QV_EXACT_BLOCK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_EXACT_BLOCK_ASAN 1
#endif
#endif
#ifdef QV_EXACT_BLOCK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qv::test {

class ExactBlock {
 public:
  explicit ExactBlock(size_t capacity) : capacity_(capacity), block_(new uint8_t[kLead + capacity + kTrail]) {
    Poison(block_.get(), kLead + capacity_ + kTrail);
  }
  ~ExactBlock() { Unpoison(block_.get(), kLead + capacity_ + kTrail); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;

  size_t Capacity() const { return capacity_; }

  // A copy of `size` bytes (at most Capacity()), valid until the next Hold.
  // The copy starts on a granule boundary, so the bytes before it poison
  // whole; the partial granule at its end is poisoned from its last byte on.
  const uint8_t* Hold(const void* data, size_t size) {
    uint8_t* const at = block_.get() + kLead;
    Poison(at, held_);
    held_ = size < capacity_ ? size : capacity_;
    Unpoison(at, held_);
    if (held_ != 0) std::memcpy(at, data, held_);
    return at;
  }
  std::string_view HoldText(std::string_view text) {
    return {reinterpret_cast<const char*>(Hold(text.data(), text.size())), held_};
  }

 private:
  static constexpr size_t kLead = 16, kTrail = 16;
  static void Poison(const void* p, size_t n) {
#ifdef QV_EXACT_BLOCK_ASAN
    if (n != 0) __asan_poison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
  }
  static void Unpoison(const void* p, size_t n) {
#ifdef QV_EXACT_BLOCK_ASAN
    if (n != 0) __asan_unpoison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
  }

  size_t capacity_;
  std::unique_ptr<uint8_t[]> block_;
  size_t held_ = 0;
};

// The same for a text that must be handed on as a std::string: one string
// kept for the run, its spare capacity (past the terminator) poisoned.
class ExactString {
 public:
  ExactString() = default;
  ~ExactString() { Unpoison(); }
  ExactString(const ExactString&) = delete;
  ExactString& operator=(const ExactString&) = delete;

  // A copy of `text`, valid until the next Hold.
  const std::string& Hold(std::string_view text) {
    Unpoison();
    text_.assign(text.data(), text.size());
    poisoned_ = text_.capacity() - text_.size();
#ifdef QV_EXACT_BLOCK_ASAN
    if (poisoned_ != 0) __asan_poison_memory_region(text_.data() + text_.size() + 1, poisoned_);
#endif
    return text_;
  }

 private:
  void Unpoison() {
#ifdef QV_EXACT_BLOCK_ASAN
    if (poisoned_ != 0) __asan_unpoison_memory_region(text_.data() + text_.size() + 1, poisoned_);
#endif
    poisoned_ = 0;
  }

  std::string text_;
  size_t poisoned_ = 0;
};

}  // namespace qv::test
