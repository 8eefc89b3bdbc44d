#pragma once
// The per-frame dispatcher: the detour of the game's Idle runs every
// component's frame step in a fixed order, each labelled step under its own
// fault guard, and times them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frame/frame_stats.h"

namespace qv::core {

using StageFn = void (*)(void* idleArgument);

struct FrameStage {
  uint8_t number;           // position in the frame, from 1
  const char* step;         // what runs there
  const char* faultLabel;   // logged when its guard catches a fault; nullptr: unguarded
  const char* timingLabel;  // marked after the step; nullptr: no mark
  bool accumulate;          // counted as plug-in time (false only for the game's own Idle)
  StageFn run;
};

// The frame order of the plug-in. A component not built yet has a no-op step.
std::span<const FrameStage> FrameStages();

// Runs fn(arg) under a fault guard; false when it faulted or threw.
using StageGuard = bool (*)(StageFn fn, void* arg);
// The production guard (the process-wide fault guard).
bool GuardStage(StageFn fn, void* arg);

inline constexpr double kSlowStageMs = 8.0;

class FrameDispatch {
 public:
  static FrameDispatch& Instance();

  // What a frame runs on; Instance() runs FrameStages(), GuardStage and
  // GetFrameStats(). Tests construct their own dispatcher. The clocks are the
  // OS seam's.
  struct Binding {
    std::span<const FrameStage> stages;
    StageGuard guard = nullptr;
    FrameStats* stats = nullptr;
  };
  explicit FrameDispatch(const Binding& binding) : b_(binding) {}
  FrameDispatch(const FrameDispatch&) = delete;
  FrameDispatch& operator=(const FrameDispatch&) = delete;

  // Rebinds the process-wide dispatcher: only for the 32-bit Idle test, where
  // the game's real entry jump reaches Detour() and so Instance().
  void Bind(const Binding& binding);
  const Binding& Bound() const { return b_; }

  // One call of the game's Idle.
  void RunFrame(void* idleArgument);

  // Time since the previous mark goes to `label`.
  void MarkStage(const char* label, bool accumulate);
  // PERF line for a segment of at least thresholdMs, at most once per second.
  void ReportSlowStage(double thresholdMs);
  // The fault logger of the stage guards.
  void OnStageFault(const char* faultLabel);

  // The Idle detour itself (the game's Idle convention: cdecl, one argument).
  static void Detour(void* idleArgument);

 private:
  Binding b_;
};

// The fault logger of the stage guards, on the bound dispatcher.
void Hook_GameProcess(const char* faultLabel);

}  // namespace qv::core
