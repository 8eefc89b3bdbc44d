#include "render/audio/source_cancel.h"

namespace qv::render {

void SourceCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  if (abort_) abort_();
}

bool SourceCancel::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

bool SourceCancel::Arm(std::function<void()> abort) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) {
    if (abort) abort();
    return false;
  }
  abort_ = std::move(abort);
  return true;
}

void SourceCancel::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  abort_ = nullptr;
}

}  // namespace qv::render
