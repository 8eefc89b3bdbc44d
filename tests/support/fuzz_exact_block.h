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

// The poisoning macros do nothing in a build without AddressSanitizer.
#include <sanitizer/asan_interface.h>

namespace qv::test {

class ExactBlock {
 public:
  explicit ExactBlock(size_t capacity) : capacity_(capacity), block_(new uint8_t[kLead + capacity + kTrail]) {
    ASAN_POISON_MEMORY_REGION(block_.get(), kLead + capacity_ + kTrail);
  }
  ~ExactBlock() { ASAN_UNPOISON_MEMORY_REGION(block_.get(), kLead + capacity_ + kTrail); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;

  size_t Capacity() const { return capacity_; }

  // A copy of `size` bytes (at most Capacity()), valid until the next Hold.
  // The copy starts on a granule boundary, so the bytes before it poison
  // whole; the partial granule at its end is poisoned from its last byte on.
  const uint8_t* Hold(const void* data, size_t size) {
    uint8_t* const at = block_.get() + kLead;
    ASAN_POISON_MEMORY_REGION(at, held_);
    held_ = size < capacity_ ? size : capacity_;
    ASAN_UNPOISON_MEMORY_REGION(at, held_);
    if (held_ != 0) std::memcpy(at, data, held_);
    return at;
  }
  std::string_view HoldText(std::string_view text) {
    return {reinterpret_cast<const char*>(Hold(text.data(), text.size())), held_};
  }

 private:
  static constexpr size_t kLead = 16, kTrail = 16;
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
    ASAN_POISON_MEMORY_REGION(text_.data() + text_.size() + 1, poisoned_);
    return text_;
  }

 private:
  void Unpoison() {
    ASAN_UNPOISON_MEMORY_REGION(text_.data() + text_.size() + 1, poisoned_);
    poisoned_ = 0;
  }

  std::string text_;
  size_t poisoned_ = 0;
};

}  // namespace qv::test
