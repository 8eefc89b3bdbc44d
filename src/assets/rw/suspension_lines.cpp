/*
 * Makes the game recompute a model's suspension lines by writing a marker height into the line
 * array, then checks on later ticks whether the marker has gone. Marking copies the current lines
 * first and records a watch; the tick compares each watch with the model's present lines and
 * either keeps waiting or logs the outcome and drops it. The watch list is the state these steps
 * share, and a watch is only meaningful for the array and line count it was recorded with. Game
 * memory is read and written inside guarded blocks, so a fault becomes a failed result.
 */
#include "assets/rw/suspension_lines.h"

#include <cstring>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "assets/rw/rw_routines.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

// Limits the "no suspension lines" warning to three per SuspensionLines object, since the counter
// is not reset.
constexpr uint32_t kNoLinesLineCap = 3;

// The model's collision data, its line count and its line array (inside a guard).
struct Lines {
  uint32_t data = 0;
  uint8_t count = 0;
  // Can be zero while data is set: the model then has collision data but no lines, the case
  // EnsureSuspensionLines fills in.
  uint32_t array = 0;
};
// Follows the pointers from model info to collision model to collision data and stops at the first
// zero. What was not reached stays zero, so callers test data or array instead of a separate flag.
Lines LinesOfModel(uint32_t modelId) {
  Lines l;
  const uint32_t info = RwLayer::ModelInfo(modelId);
  if (info == 0) return l;
  const uint32_t col = ReadGame<uint32_t>(info + A::kInfoColModel);
  if (col == 0) return l;
  l.data = ReadGame<uint32_t>(col + A::kColData);
  if (l.data == 0) return l;
  l.count = ReadGame<uint8_t>(l.data + A::kColDataLineCount);
  l.array = ReadGame<uint32_t>(l.data + A::kColDataLines);
  return l;
}

bool IsMarked(uint32_t array) {
  const float z = ReadGame<float>(array + A::kLineStartZ);
  return z >= kSuspensionMarkLow && z <= kSuspensionMarkHigh;
}

void Mark(uint32_t array, uint32_t line) {
  WriteGame<uint32_t>(array + line * A::kLineSize + A::kLineStartZ, kSuspensionMarkBits);
}

}  // namespace

SuspensionLines& SuspensionLines::Instance() {
  static SuspensionLines lines;
  return lines;
}

void SuspensionWatchTick() { SuspensionLines::Instance().SuspensionWatchTick(); }

// True with a zero array means the model has collision data without lines. On false, *out is left
// untouched.
bool ReadModelLines(uint32_t modelId, ModelLines* out) {
  Lines l;
  if (!RunGuarded([&] { l = LinesOfModel(modelId); }) || l.data == 0) return false;
  *out = {l.data, l.count, l.array};
  return true;
}

namespace {
// The vehicle's model id as the game keeps it, signed; -1 outside 0..19999.
int32_t VehicleModel(uint32_t vehicle) {
  const int16_t id = ReadGame<int16_t>(vehicle + A::kEntityModel);
  return id < 0 || static_cast<uint32_t>(id) >= A::kModelIdCount ? -1 : id;
}
}  // namespace

bool VehicleHasSuspensionLines(uint32_t vehicle) {
  if (vehicle == 0) return false;
  bool has = false;
  RunGuarded([&] {
    const int32_t model = VehicleModel(vehicle);
    if (model >= 0) has = LinesOfModel(static_cast<uint32_t>(model)).array != 0;
  });
  return has;
}

bool SuspensionLines::EnsureSuspensionLines(uint32_t vehicle) {
  if (vehicle == 0) return false;
  int32_t model = -1;
  bool present = false;
  RunGuarded([&] {
    const int32_t id = VehicleModel(vehicle);
    if (id < 0) return;
    const Lines l = LinesOfModel(static_cast<uint32_t>(id));
    if (l.data == 0) return;
    // Existing lines are left exactly as they are, without a mark.
    if (l.array != 0) {
      present = true;
      return;
    }
    const uint32_t bytes = kSuspensionLinesAllocated * A::kLineSize;
    const uint32_t array = R::kGameAlloc(bytes);
    if (array == 0) return;
    // Cleared before the address is stored below, so the collision data never points at
    // uninitialised lines. The marks have to come after this loop, which would wipe them.
    for (uint32_t i = 0; i < bytes; i += 4) WriteGame<uint32_t>(array + i, 0);
    WriteGame<uint8_t>(l.data + A::kColDataLineCount, static_cast<uint8_t>(kSuspensionLinesAllocated));
    WriteGame<uint32_t>(l.data + A::kColDataLines, array);
    Mark(array, 0);
    Mark(array, 1);
    // Set only after everything is written, so the log line below appears just for a completed
    // allocation.
    model = id;
    present = true;
  });
  if (model >= 0)
    LogF(qv::core::kLogInf,
         "RenderWare: model %d had no suspension lines (embedded COL chunks carry none) - allocated %u and marked them "
         "for re-derivation",
         model, kSuspensionLinesAllocated);
  return present;
}

// A model already watched has its entry re-armed; otherwise a new watch is recorded. Returns
// false, with no new watch, when there are no lines or memory cannot be accessed.
bool SuspensionLines::MarkSuspensionForRederivation(uint32_t modelId, uint32_t windowMs) {
  const uint32_t now = qv::platform::Os().TickCount();
  for (SuspensionWatch& w : watches_) {
    if (w.modelId != static_cast<int32_t>(modelId)) continue;
    // Re-marking a watched model re-arms its one entry.
    bool ok = false;
    uint8_t* backup = w.backup.empty() ? nullptr : w.backup.data();
    const size_t backupSize = w.backup.size();
    const uint8_t count = w.lineCount;
    uint32_t array = 0;
    RunGuarded([&] {
      const Lines l = LinesOfModel(modelId);
      // The backup buffer was sized for the recorded line count, so lines of another count would
      // not fit it.
      if (l.array == 0 || l.count != count) return;
      // Lines still carrying the mark are not copied: the backup would then hold the marker, and
      // restoring it would bring the marker back. A failed read throws, which skips the Mark
      // below.
      if (backup != nullptr && !IsMarked(l.array) && !Mem().Read(l.array, backup, backupSize))
        throw qv::gta::GameAccessFault{};
      Mark(l.array, 0);
      array = l.array;
      ok = true;
    });
    // After a failed attempt the entry keeps its earlier start time and array.
    if (ok) {
      w.armedAt = now;
      w.array = array;
    }
    return ok;
  }

  Lines l;
  if (!RunGuarded([&] { l = LinesOfModel(modelId); })) return false;
  if (l.array == 0 || l.count == 0) {
    if (noLinesLines_ < kNoLinesLineCap) {
      ++noLinesLines_;
      LogF(qv::core::kLogWrn,
           "RenderWare: model %d has no suspension lines to mark - its collision came from an embedded COL chunk, "
           "which never carries any",
           static_cast<int32_t>(modelId));
    }
    return false;
  }
  SuspensionWatch w;
  w.modelId = static_cast<int32_t>(modelId);
  w.armedAt = now;
  w.windowMs = windowMs;
  w.lineCount = l.count;
  w.array = l.array;
  w.backup.resize(static_cast<size_t>(l.count) * A::kLineSize);
  uint8_t* backup = w.backup.data();
  const size_t size = w.backup.size();
  const uint32_t array = l.array;
  // The copy must come before the mark, or the backup would contain the marker in place of the
  // stock height.
  if (!RunGuarded([&] {
        if (!Mem().Read(array, backup, size)) throw qv::gta::GameAccessFault{};
        Mark(array, 0);
      }))
    return false;  // the backup goes with w
  // Stored only once the mark is in place. The move empties w, so the log line uses modelId and
  // l.count.
  watches_.push_back(std::move(w));
  LogF(qv::core::kLogInf, "RenderWare: model %d suspension marked for re-derivation from the new clump (%u line(s))",
       static_cast<int32_t>(modelId), static_cast<unsigned>(l.count));
  return true;
}

// Records a watch without writing a mark. A non-null backup must hold count * kLineSize bytes,
// which are copied.
void SuspensionLines::AddSuspensionWatch(uint32_t modelId, uint8_t count, const uint8_t* backup, uint32_t windowMs) {
  SuspensionWatch w;
  w.modelId = static_cast<int32_t>(modelId);
  w.armedAt = qv::platform::Os().TickCount();
  w.windowMs = windowMs;
  w.lineCount = count;
  ModelLines now;
  // If the counts differ, the array stays 0 and the next check reports kLinesGone.
  if (ReadModelLines(modelId, &now) && now.count == count) w.array = now.array;
  if (backup != nullptr) w.backup.assign(backup, backup + static_cast<size_t>(count) * A::kLineSize);
  watches_.push_back(std::move(w));
}

WatchResult SuspensionLines::Check(SuspensionWatch& w, uint32_t now) {
  // Starting from this value means a fault, or a failed write of the backup, also ends the watch
  // as kLinesGone.
  WatchResult result = WatchResult::kLinesGone;
  const uint32_t model = static_cast<uint32_t>(w.modelId);
  const uint8_t* backup = w.backup.empty() ? nullptr : w.backup.data();
  const size_t size = w.backup.size();
  // Unsigned subtraction stays right when the tick counter wraps: armed at 0xFFFFFFF0 and checked
  // at 0x10, the elapsed time is 32 ms.
  const bool expired = now - w.armedAt >= w.windowMs;
  const uint8_t count = w.lineCount;
  const uint32_t watched = w.array;
  RunGuarded([&] {
    const Lines l = LinesOfModel(model);
    // Another array or count means another apply replaced the lines: the backup
    // no longer fits them.
    if (l.array == 0 || l.array != watched || l.count != count) return;
    // Tested before the expiry, so a mark consumed late still counts as re-derived.
    if (!IsMarked(l.array)) {
      result = WatchResult::kRederived;
    } else if (!expired) {
      result = WatchResult::kWatching;
    } else {
      // The setup ignored the mark: the wheels follow the stock lines again.
      if (backup != nullptr && !Mem().Write(l.array, backup, size)) throw qv::gta::GameAccessFault{};
      result = WatchResult::kRestored;
    }
  });
  return result;
}

void SuspensionLines::SuspensionWatchTick() {
  if (watches_.empty()) return;
  const uint32_t now = qv::platform::Os().TickCount();
  for (size_t i = 0; i < watches_.size();) {
    const WatchResult r = Check(watches_[i], now);
    const int32_t model = watches_[i].modelId;
    switch (r) {
      case WatchResult::kWatching:
        ++i;
        // Continues the for loop, skipping the erase below that ends a watch for the other
        // results.
        continue;
      case WatchResult::kRederived:
        LogF(qv::core::kLogInf,
             "RenderWare: clone %d suspension re-derived from the custom clump (the setup routine consumed the "
             "marker) - wheel placement follows the custom dff",
             model);
        break;
      case WatchResult::kRestored:
        LogF(qv::core::kLogWrn,
             "RenderWare: clone %d suspension marker was NOT consumed within 3 s - this build's SetupSuspensionLines "
             "ignores it; restored the copied stock lines (wheels follow STOCK geometry on this custom model)",
             model);
        break;
      case WatchResult::kLinesGone:
        LogF(qv::core::kLogWrn,
             "RenderWare: clone %d has no suspension lines to check - its collision was replaced by the embedded COL "
             "chunk, which carries none",
             model);
        break;
    }
    // The index is not advanced here, because erasing entry 1 of three moves entry 2 into its
    // place.
    watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Forgets the model's entries without touching game memory: a pending mark stays in the lines and
// the backup is discarded.
void SuspensionLines::DropSuspensionWatch(uint32_t modelId) {
  std::erase_if(watches_, [&](const SuspensionWatch& w) { return w.modelId == static_cast<int32_t>(modelId); });
}

}  // namespace qv::assets::rw
