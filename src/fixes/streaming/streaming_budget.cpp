/*
 * Reads and overwrites the game's streaming budget variable directly. SetBudgetMb goes through
 * Probe, which remembers its verdict and the value it found, so the stock figure is taken before
 * the first write from here. The getters bypass the probe.
 */
#include "fixes/streaming/streaming_budget.h"

#include <algorithm>

#include "core/log/log.h"
#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"

namespace qv::fixes {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;
using platform::Mem;
namespace S = streaming;

Streaming& Streaming::Instance() {
  static Streaming s;
  return s;
}

bool Streaming::Probe() {
  if (probeState_ >= 0) return probeState_ == 1;
  // Marked unusable up front, so each early return below leaves a final failure.
  probeState_ = 0;
  uint32_t value = 0;
  if (!platform::RangePasses(S::kMemoryAvailable, sizeof value, platform::kReadMaskAny) ||
      !Mem().ReadValue(S::kMemoryAvailable, value)) {
    LogF(kLogWrn, "Streaming: ms_memoryAvailable not readable - budget left alone");
    return false;
  }
  if (value < S::kPlausibleMin || value > S::kPlausibleMax) {
    LogF(kLogWrn,
         "Streaming: ms_memoryAvailable reads %u, outside the plausible %u-%u range - leaving it alone (wrong address "
         "for this build?)",
         value, S::kPlausibleMin, S::kPlausibleMax);
    return false;
  }
  stockBudget_ = value;
  if (value != S::kGameDefault)
    LogF(kLogInf,
         "Streaming: ms_memoryAvailable is %u, not GTA's %u - another mod set it. Taking it over; 'Stock' in the menu "
         "restores %u, not the game default.",
         value, S::kGameDefault, value);
  probeState_ = 1;
  return true;
}

uint32_t Streaming::GetAvailable() { return Mem().ReadOr<uint32_t>(S::kMemoryAvailable, 0); }
uint32_t Streaming::GetUsed() { return Mem().ReadOr<uint32_t>(S::kMemoryUsed, 0); }

bool Streaming::SetBudgetMb(int32_t mb, bool quiet) {
  if (!Probe()) return false;
  // The cast comes before the shift because 2048 MB is 0x80000000 bytes, which fits uint32_t but
  // not int32_t. A request for 4096 is cut to 2048 first.
  const uint32_t bytes = mb > 0 ? static_cast<uint32_t>(std::min(mb, S::kMaxMb)) << 20 : stockBudget_;
  if (!Mem().WriteValue(S::kMemoryAvailable, bytes)) {
    LogF(kLogWrn, "Streaming: write to ms_memoryAvailable faulted");
    probeState_ = 0;  // every later call fails at once
    return false;
  }
  if (!quiet)
    LogF(kLogInf, "Streaming: ms_memoryAvailable set to %u bytes (%d MB, stock %u)", bytes,
         static_cast<int32_t>(bytes >> 20), stockBudget_);
  return true;
}

void Streaming::ApplyOnFirstFrame(int32_t (*readSettingMb)()) {
  if (firstFrameDone_) return;
  firstFrameDone_ = true;
  const int32_t mb = readSettingMb();
  // With a setting of 0 or less the variable is neither probed nor written here.
  if (mb > 0) SetBudgetMb(mb);
}

}  // namespace qv::fixes
