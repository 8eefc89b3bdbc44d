/*
 * Turns cutscene status and state values into log words and packs a report into bytes. The encoder
 * fills a buffer owned by the caller, so it can be reused from one report to the next.
 */
#include "world/cutscene/cutscene_types.h"

#include <cstddef>
#include <iterator>

namespace qv::gta {

const char* CutsceneStatusText(uint8_t status) {
  // Indexed by the status value, so the order is fixed; a value past the end gives "?".
  static constexpr const char* kTexts[] = {"finished",  "skipped",  "stopped",      "busy",
                                           "bad-name",  "not-found", "not-ready",   "load-timeout",
                                           "no-camera-path", "disabled", "no-usable-cutscene-model-slots",
                                           "load-faulted"};
  return status < std::size(kTexts) ? kTexts[status] : "?";
}

const char* CutsceneStateText(CutsceneState s) {
  switch (s) {
    case CutsceneState::kIdle: return "idle";
    case CutsceneState::kLoading: return "loading";
    case CutsceneState::kPlaying: return "playing";
  }
  return "?";
}

// Layout: kind, status, four bytes of played time, name length, name, interior. That is 8 bytes
// plus the name, which is cut at kCutsceneNameMax.
void EncodeCutsceneReport(CutsceneReportKind kind, CutsceneStatus status, uint32_t playedMs, const std::string& name,
                          int32_t interior, std::vector<uint8_t>* out) {
  const size_t n = name.size() < kCutsceneNameMax ? name.size() : kCutsceneNameMax;
  out->clear();
  out->reserve(8 + n);  // one allocation, not one per doubling; none once the buffer has held a report
  out->push_back(static_cast<uint8_t>(kind));
  out->push_back(static_cast<uint8_t>(status));
  // Lowest byte first: 1000 ms (0x3E8) goes out as E8 03 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(playedMs >> (8 * i)));
  out->push_back(static_cast<uint8_t>(n));
  out->insert(out->end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  // An interior that is negative or too large is sent as kNoInterior rather than truncated to a
  // wrong number.
  out->push_back(interior >= 0 && interior < kNoInterior ? static_cast<uint8_t>(interior) : kNoInterior);
}

}  // namespace qv::gta
