// The cutscene module's status lines: the game's cutscene internals, the
// loading status with the cast still waiting, and the model-slot census.
#include <cstdio>
#include <string>

#include "core/log/log.h"
#include "world/cutscene/cutscene_body.h"
#include "world/cutscene/cutscene_layout.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_slots.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace C = cutscene_layout;
using qv::core::LogF;
using qv::core::kLogInf;
using qv::platform::Mem;

namespace {
// Checked before an entry is added, not after: a list of 380 characters still takes one more entry
// of up to 95, so it can reach 475.
constexpr size_t kWaitingListMax = 380;
// A hard cut in characters, so the last run shown may be incomplete.
constexpr size_t kCensusMax = 700;
// Wider than the stock cast block 300..319, so the log also shows the neighbouring slots on both
// sides.
constexpr int32_t kCensusFirst = 288;
constexpr int32_t kCensusLast = 340;
}  // namespace

void CutsceneManager::LogInternals(const char* label) {
  if (!core::Log::Instance().Takes(kLogInf)) return;  // eight game reads for one line
  // Read once, so the printed count and the table-full mark in the same line agree.
  const int32_t animBlocks = Mem().ReadOr<int32_t>(C::kAnimBlocks, 0);
  LogF(kLogInf,
       "CutsceneManager: %s - '%s' internals: loadStatus=%d playStatus=%d objs=%d anim=%d dat=%d processing=%d "
       "animBlocks=%d/%d animations=%d%s",
       label ? label : "", sceneName_.c_str(), Mem().ReadOr<int32_t>(C::kLoadStatus, 0),
       Mem().ReadOr<int32_t>(C::kPlayStatus, 0), Mem().ReadOr<int32_t>(C::kObjectCount, 0),
       Mem().ReadOr<uint8_t>(C::kAnimLoaded, 0) ? 1 : 0, Mem().ReadOr<uint8_t>(C::kHasCameraPath, 0) ? 1 : 0,
       Mem().ReadOr<uint8_t>(C::kProcessing, 0) ? 1 : 0, animBlocks, C::kAnimBlockCapacity,
       Mem().ReadOr<int32_t>(C::kAnimations, 0),
       animBlocks >= C::kAnimBlockCapacity ? "  <-- ANIM BLOCK TABLE FULL, the cutscene's .IFP cannot be added" : "");
}

// Sorts the cast by streaming state: entries in state 1 are counted, the others are listed by
// name. A state of -1, unreadable or out of range, therefore shows up as waiting.
void CutsceneManager::LogLoadingStatus(uint32_t ms) {
  const int32_t n = CastCount();
  if (n == 0) {
    LogF(kLogInf, "CutsceneManager: '%s' loading %u ms - the game has not parsed a cast yet", sceneName_.c_str(), ms);
    return;
  }
  int loaded = 0, withClump = 0;
  std::string waiting;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t model = CastEntryModel(i);
    const int32_t st = StreamingLoadState(model);
    if (st == 1) {
      ++loaded;
      // Streamed in and having a clump are counted apart, so the line shows a model that has
      // loaded but has no clump.
      if (ModelClump(model)) ++withClump;
      continue;
    }
    // Once the list is long enough, further waiting entries skip the name and sector reads, while
    // the loop goes on so the loaded count stays complete.
    if (waiting.size() > kWaitingListMax) continue;
    const std::string name = CastEntryName(i);
    // The id comes from the game's cast list, so it is checked before it becomes an offset into
    // the streaming table.
    const uint32_t sectors =
        model >= 0 && model < C::kStreamingIds
            ? Mem().ReadOr<uint32_t>(C::kStreamingInfo + C::kStreamingSize * static_cast<uint32_t>(model) + C::kStreamSectors, 0)
            : 0;
    char item[96];
    std::snprintf(item, sizeof(item), "%s%d'%s' st=%d cd=%u img=%s", waiting.empty() ? "" : " ", model, name.c_str(), st,
                  sectors, HasCastModelFile(name.c_str()) ? "y" : "n");
    waiting += item;
  }
  LogF(kLogInf, "CutsceneManager: '%s' loading %u ms - cast %d/%d streamed in, %d with a clump%s%s", sceneName_.c_str(),
       ms, loaded, n, withClump, waiting.empty() ? "" : ", waiting on: ", waiting.c_str());
}

// Joins neighbouring ids with the same presence and class into one item. If 288..299 share a class
// and 300 is empty, reaching 300 writes "288-299:" with that class, and 300 opens the next run.
void CutsceneManager::LogModelSlotCensus() {
  std::string runs;
  auto flush = [&](int32_t first, int32_t last, bool has, uint32_t cls) {
    char item[40];
    if (first == last) {
      if (has) std::snprintf(item, sizeof(item), "%d:%08X", first, cls);
      else std::snprintf(item, sizeof(item), "%d:-", first);
    } else if (has) {
      std::snprintf(item, sizeof(item), "%d-%d:%08X", first, last, cls);
    } else {
      std::snprintf(item, sizeof(item), "%d-%d:-", first, last);
    }
    if (!runs.empty()) runs += ' ';
    runs += item;
  };
  int32_t first = kCensusFirst;
  bool has = HasModelInfo(first);
  uint32_t cls = ModelClass(first);
  // Runs one id past the end: at 341 the test for continuing cannot hold, which flushes the last
  // run without a separate call after the loop.
  for (int32_t id = kCensusFirst + 1; id <= kCensusLast + 1; ++id) {
    const bool h = id <= kCensusLast && HasModelInfo(id);
    const uint32_t c = id <= kCensusLast ? ModelClass(id) : 0;
    if (id <= kCensusLast && h == has && c == cls) continue;
    flush(first, id - 1, has, cls);
    first = id;
    has = h;
    cls = c;
  }
  if (runs.size() > kCensusMax) runs.resize(kCensusMax);
  LogF(kLogInf, "CutsceneManager: model slot census %d..%d (id[-id]:class-vtable, '-' = no slot): %s | cutscene dir %s",
       kCensusFirst, kCensusLast, runs.c_str(), Mem().ReadOr<uint32_t>(C::kCutsceneDir, 0) ? "allocated" : "NULL");
}

}  // namespace qv::gta
