#pragma once
// The decoder's file over a station's response: a position it reads from and
// moves, and the end as the response tells it. What the media stack's byte
// stream does, apart from the Windows edge that only hands it on.
#include <cstdint>
#include <memory>
#include <mutex>

#include "render/audio/stream_window.h"

namespace qv::render {

class StreamCursor {
 public:
  enum class From { kStart, kCurrent };
  static constexpr uint64_t kUnknownLength = ~uint64_t{0};

  explicit StreamCursor(std::unique_ptr<StreamBody> body) : window_(std::move(body)) {}

  // Up to `size` bytes at the position (short only at the end), and the
  // position moved past them; false on a failed read, the position kept.
  bool Read(uint8_t* out, uint32_t size, uint32_t* read);
  // False, the position kept, when the target lies before the start or
  // beyond what a position can hold.
  bool Seek(From from, int64_t offset, uint64_t* position);
  uint64_t Position() const;
  void SetPosition(uint64_t position);
  // At or past the announced length; without one, past the body's last byte.
  bool AtEnd() const;
  // The announced length, or kUnknownLength.
  uint64_t Length() const;
  const StreamBody& Body() const { return window_.Body(); }

 private:
  StreamWindow window_;
  mutable std::mutex mutex_;
  uint64_t position_ = 0;
};

}  // namespace qv::render
