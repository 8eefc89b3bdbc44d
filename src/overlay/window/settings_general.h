#pragma once
// The General sub-tab's decisions, apart from its drawing: the memory
// read-out, the streaming warning's limit, the budget slider's live calls and
// the toggle key's reset.
#include <cstdint>

#include "core/memwatch/mem_watch.h"
#include "overlay/window/card_widgets.h"

namespace qv::fixes {
class Streaming;
}

namespace qv::overlay {

class Overlay;

// Below this many MB in the largest free block the game is close to running out.
inline constexpr double kLowFreeBlockMb = 192.0;
inline constexpr int kStreamingSliderMinMb = 25;
inline constexpr int kStreamingSliderMaxMb = 2048;

struct MemoryReadout {
  bool measured = false;   // false: "Not measured." and no address-space notes
  double freeMb = 0.0;     // the largest free block
  double usedMb = 0.0;     // the process's private bytes
  bool lowFree = false;    // amber line and the running-out note
  bool noLaa = false;      // the 2 GB notes
};
MemoryReadout MemoryReadoutOf(const core::MemSnapshot& snap);

// The budget from which the slider warns: 1024 MB for a measured game without
// LAA, else 2048 (with LAA, or when nothing was measured).
int StreamingWarnLimitMb(const MemoryReadout& mem);

// A frame of the budget slider: the budget follows every change quietly; the
// release (whose key the slider wrote) sets it once more with the log line.
void ApplyStreamingSliderStep(SliderStep step, int valueMb, fixes::Streaming& streaming);
// The budget slider itself ("##qv_streammem", logarithmic, 25..2048 MB) over
// the live budget, with its live calls.
SliderStep DrawStreamingSlider(fixes::Streaming& streaming, PendingSlider* pending);
// "Stock": the stock budget back and 0 stored.
void RestoreStockBudget(fixes::Streaming& streaming);

// "Reset to default": ALT+S stored even when it is the key already.
void ResetToggleKey(Overlay& overlay);

}  // namespace qv::overlay
