/*
 * Runs an ImGui integer slider on a local copy of the stored or pending value and hands over the
 * final value once the edit ends.
 */
#include "overlay/window/pending_slider.h"

#include "imgui.h"

namespace qv::overlay {

bool SliderIntOnRelease(const char* id, PendingSlider& slider, int stored, int min, int max, const char* format,
                        int flags, int* released) {
  int value = slider.Shown(stored);
  if (ImGui::SliderInt(id, &value, min, max, format, flags)) slider.Changed(value);
  // Released is reached only when the edit ends, so the pending value survives the frames before.
  return ImGui::IsItemDeactivatedAfterEdit() && slider.Released(released);
}

}  // namespace qv::overlay
