#pragma once
// Lets another thread abort a source's blocking open or read: the opener arms
// it with how (the pending resolution, the live media source) and disarms it
// before that goes away; Cancel runs the abort once, at once or at arming
// when the cancel came first. Shared by the worker and whoever may cancel.
#include <functional>
#include <mutex>

namespace qv::render {

class SourceCancel {
 public:
  // Any thread. Later arming runs its abort at once.
  void Cancel();
  bool Cancelled() const;
  // `abort` only signals (it runs under this object's lock, never blocks on
  // the worker). False, with `abort` run, when already cancelled.
  bool Arm(std::function<void()> abort);
  void Disarm();
  // The same for the connection a stream's source reads from, which stays
  // armed beside the source's own abort while it plays.
  bool ArmConnection(std::function<void()> abort);
  void DisarmConnection();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> abort_;
  std::function<void()> connectionAbort_;
};

}  // namespace qv::render
