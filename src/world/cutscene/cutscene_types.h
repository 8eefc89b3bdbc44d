#pragma once
// The vocabulary of the cutscene player: its states, the status codes and
// kinds of the report it sends the server, and the report's encoding.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::gta {

enum class CutsceneState : uint32_t { kIdle = 0, kLoading = 1, kPlaying = 2 };

enum class CutsceneStatus : uint8_t {
  kFinished = 0,
  kSkipped = 1,
  kStopped = 2,
  kBusy = 3,
  kBadName = 4,
  kNotFound = 5,
  kNotReady = 6,
  kLoadTimeout = 7,
  kNoCameraPath = 8,
  kDisabled = 9,
  kNoSlots = 10,
  kLoadFaulted = 11,
};

enum class CutsceneReportKind : uint8_t { kPlaying = 0, kEnded = 1, kAborted = 2 };

// Log text of a status; "?" for any other value.
const char* CutsceneStatusText(uint8_t status);
inline const char* CutsceneStatusText(CutsceneStatus s) { return CutsceneStatusText(static_cast<uint8_t>(s)); }
// "idle", "loading", "playing" as the overlay shows them.
const char* CutsceneStateText(CutsceneState s);

// The longest scene name the game knows, and the report's cap on it.
inline constexpr size_t kCutsceneNameMax = 7;
inline constexpr uint8_t kNoInterior = 255;

// The report's payload after the event byte: kind, status, played ms, the
// name (length capped at 7) and the interior (255 none), written over `out`
// (its storage is kept: a buffer reused from report to report allocates once).
void EncodeCutsceneReport(CutsceneReportKind kind, CutsceneStatus status, uint32_t playedMs, const std::string& name,
                          int32_t interior, std::vector<uint8_t>* out);

}  // namespace qv::gta
