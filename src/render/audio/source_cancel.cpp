/*
 * A cancelled flag that is never reset and two abort slots, all behind one mutex. Aborts run
 * inside that lock, so once a disarm returns, Cancel can no longer run that abort and what it
 * captured may be destroyed; an abort that called back into this object would deadlock.
 */
#include "render/audio/source_cancel.h"

namespace qv::render {

void SourceCancel::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  if (connectionAbort_) connectionAbort_();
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

bool SourceCancel::ArmConnection(std::function<void()> abort) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) {
    if (abort) abort();
    return false;
  }
  connectionAbort_ = std::move(abort);
  return true;
}

void SourceCancel::DisarmConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  connectionAbort_ = nullptr;
}

void SourceCancel::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  abort_ = nullptr;
}

}  // namespace qv::render
