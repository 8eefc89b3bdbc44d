#pragma once
// Sliders whose setting is written only when the slider is let go: while it
// is dragged the slider shows and keeps a pending value of its own, so the
// settings file and any peer hear of the change once, with the final value.

namespace qv::overlay {

class PendingSlider {
 public:
  int Shown(int stored) const { return dragging_ ? pending_ : stored; }
  void Changed(int value) {
    dragging_ = true;
    pending_ = value;
  }
  // The value to write, once per drag; false when no drag was on.
  bool Released(int* value) {
    if (!dragging_) return false;
    dragging_ = false;
    *value = pending_;
    return true;
  }
  bool Dragging() const { return dragging_; }

 private:
  bool dragging_ = false;
  int pending_ = 0;
};

// An integer slider over `slider`: true, with the final value in `released`,
// in the frame the user lets go after an edit (ImGui's deactivated-after-edit).
// `format` is chosen by the caller from the shown value (Shown).
bool SliderIntOnRelease(const char* id, PendingSlider& slider, int stored, int min, int max, const char* format,
                        int flags, int* released);

}  // namespace qv::overlay
