/*
 * Runs the plug-in's stages once per call of the game's Idle and measures them. Detour passes the
 * call to RunFrame, which walks the bound stage list, sends the stages with a fault label through
 * the guard and lets MarkStage charge the time since the previous mark. The figures gather in the
 * bound FrameStats: cleared when a frame starts, added to the running sums when it ends, then
 * looked at by ReportSlowStage.
 */
#include "core/frame/frame_dispatch.h"

#include "core/log/log.h"
#include "platform/fault_guard.h"
#include "platform/object_copy.h"
#include "platform/os_env.h"
#include "platform/region_scope.h"

namespace qv::core {

bool GuardStage(StageFn fn, void* arg) {
  return qv::platform::RunGuarded([fn, arg] { fn(arg); });
}

FrameDispatch& FrameDispatch::Instance() {
  static FrameDispatch instance({FrameStages(), &GuardStage, &GetFrameStats()});
  return instance;
}

void FrameDispatch::Bind(const Binding& binding) { b_ = binding; }

void FrameDispatch::RunFrame(void* idleArgument) {
  FrameStats& s = *b_.stats;
  if (s.mainThreadId.load(std::memory_order_relaxed) == 0) {
    s.mainThreadId.store(platform::Os().ThreadId(), std::memory_order_relaxed);
  }
  s.frameCounter.fetch_add(1, std::memory_order_relaxed);
  if (s.qpcFrequency == 0) s.qpcFrequency = platform::Os().PerfFrequency();

  s.slowestStageMs = 0;
  s.slowestStageLabel = "";
  s.gameFrameMs.store(0, std::memory_order_relaxed);
  s.pluginFrameMs.store(0, std::memory_order_relaxed);
  // The frame's first mark. Without it the first timed stage would also be charged with the time
  // that passed since the last frame.
  s.lastMarkQpc = platform::Os().PerfCounter();
  s.lastIdleArgument.store(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(idleArgument)),
                           std::memory_order_relaxed);

  // One region scope for the whole frame: every readable test of every stage
  // shares its answers, so a frame makes a region query once per region. It
  // lives outside the stage guards, so a stage abandoned at a fault cannot
  // leave it dangling; a stale answer can only cost a caught fault, since each
  // read is guarded anyway.
  platform::RegionScope frameRegions;
  for (const FrameStage& stage : b_.stages) {
    if (stage.faultLabel == nullptr) {
      stage.run(idleArgument);
    } else if (!b_.guard(stage.run, idleArgument)) {
      OnStageFault(stage.faultLabel);
    }
    platform::DropObjectCopies();  // no stage reads another's copies
    // A stage without a timing label leaves the mark where it was, so its time falls to the next
    // labelled stage. A stage that faulted is still marked.
    if (stage.timingLabel != nullptr) MarkStage(stage.timingLabel, stage.accumulate);
  }

  s.AddFrame(s.gameFrameMs.load(std::memory_order_relaxed), s.pluginFrameMs.load(std::memory_order_relaxed));
  ReportSlowStage(kSlowStageMs);
}

void FrameDispatch::MarkStage(const char* label, bool accumulate) {
  FrameStats& s = *b_.stats;
  const int64_t now = platform::Os().PerfCounter();
  // Ticks to milliseconds: at a frequency of 10,000,000, 85,000 ticks give 8.5 ms. A frequency of
  // 0 gives 0 instead of a division by zero.
  const double elapsed =
      s.qpcFrequency != 0 ? static_cast<double>(now - s.lastMarkQpc) * 1000.0 / static_cast<double>(s.qpcFrequency) : 0.0;
  s.lastMarkQpc = now;
  // Plug-in stages add up and compete for the slowest one. The other kind overwrites the game
  // time, so with several of them the last would win.
  if (accumulate) {
    s.pluginFrameMs.store(s.pluginFrameMs.load(std::memory_order_relaxed) + elapsed, std::memory_order_relaxed);
    if (elapsed > s.slowestStageMs) {
      s.slowestStageMs = elapsed;
      s.slowestStageLabel = label;
    }
  } else {
    s.gameFrameMs.store(elapsed, std::memory_order_relaxed);
  }
}

void FrameDispatch::ReportSlowStage(double thresholdMs) {
  FrameStats& s = *b_.stats;
  if (thresholdMs > s.slowestStageMs) return;
  const uint32_t now = platform::Os().TickCount();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x000002E8 it gives
  // 1000, so the line is due.
  if (now - s.lastPerfReportTick < 1000u) return;
  s.lastPerfReportTick = now;
  LogF(kLogWrn, "PERF: slow plugin stage '%s' %.1f ms (game frame %.1f ms)", s.slowestStageLabel, s.slowestStageMs,
       s.gameFrameMs.load(std::memory_order_relaxed));
}

void FrameDispatch::OnStageFault(const char* faultLabel) {
  const uint32_t count = b_.stats->faultCount.fetch_add(1, std::memory_order_relaxed) + 1;
  // Logs faults 1 to 5, then 300, 600 and so on, so a stage that faults every frame cannot flood
  // the log.
  if (count <= 5 || count % 300 == 0) {
    LogF(kLogWrn,
         "Hook_GameProcess: SEH-caught access violation in %.180s (#%u) - frame skipped (would otherwise trip SA:MP's "
         "crash handler)",
         faultLabel, count);
  }
}

void FrameDispatch::Detour(void* idleArgument) { Instance().RunFrame(idleArgument); }

void Hook_GameProcess(const char* faultLabel) { FrameDispatch::Instance().OnStageFault(faultLabel); }

}  // namespace qv::core
