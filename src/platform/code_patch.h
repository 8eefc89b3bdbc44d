#pragma once
// Compare-then-patch: every site of a fix is byte-checked before anything is
// written, the writes go through the code writer (protection lifted, restored,
// instruction cache flushed) as one unit that is rolled back on failure, and
// the original bytes are kept so the fix can be reverted exactly.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/frozen_write.h"
#include "platform/game_memory.h"

namespace qv::platform {

struct PatchSite {
  uint32_t address = 0;
  std::vector<uint8_t> expected;     // the stock bytes
  std::vector<uint8_t> replacement;  // same length
  std::vector<uint8_t> mask;         // empty: all expected bytes count; else 0 = any byte there
};

enum class PatchError {
  kNone,
  kNoSites,           // a patch with nothing to do
  kBadSite,           // empty site, lengths differ, or a range that wraps
  kUnreadable,        // a site could not be read
  kBytesDiffer,       // a site does not hold its expected bytes (nothing written)
  kWriteFailed,       // a write failed; everything written was rolled back
  kRollbackFailed,    // a write failed and rolling back failed too: the image is mixed
  kChangedSinceApply, // revert refused: a site no longer holds our bytes (someone else wrote there)
  kRevertFailed,      // writing the original bytes back failed at a site
  kThreadsBusy,       // another thread kept standing in the bytes; nothing written
};

const char* PatchErrorName(PatchError e);

struct PatchResult {
  PatchError error = PatchError::kNone;
  size_t site = 0;             // index of the site the error is about
  uint32_t address = 0;        // its address
  std::vector<uint8_t> found;  // the bytes found there, when they could be read
  bool ok() const { return error == PatchError::kNone; }
};

class CodePatch {
 public:
  CodePatch() = default;
  explicit CodePatch(std::vector<PatchSite> sites) : sites_(std::move(sites)) {}

  CodePatch& Add(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replacement);
  CodePatch& AddMasked(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> mask,
                       std::vector<uint8_t> replacement);

  // Verifies every site, then writes them all while the other threads are
  // frozen (all sites under one freeze, so no thread sees half of the unit).
  // An applied patch is left as is.
  PatchResult Apply(GameMemory& mem = Mem(), ThreadHold& threads = Threads());
  // Writes the saved original bytes back, after checking every site still
  // holds what Apply wrote. A site that fails to revert keeps the patch
  // applied there, so a later Revert retries it. Not applied: nothing to do.
  PatchResult Revert(GameMemory& mem = Mem(), ThreadHold& threads = Threads());

  bool IsApplied() const { return applied_; }
  // Whether every site currently holds its replacement (patched by anyone).
  bool HoldsReplacement(GameMemory& mem = Mem()) const;
  const std::vector<PatchSite>& Sites() const { return sites_; }
  // Per site, the bytes found there when it was written (empty until applied).
  const std::vector<std::vector<uint8_t>>& SavedBytes() const { return saved_; }
  // Per site, whether it holds our bytes now (empty until applied).
  const std::vector<bool>& SitesWritten() const { return written_; }

 private:
  std::vector<PatchSite> sites_;
  std::vector<std::vector<uint8_t>> saved_;  // bytes read before writing, per site
  std::vector<bool> written_;
  bool applied_ = false;
};

// Whether `actual` matches `expected` where `mask` (empty: everywhere) is non-zero.
bool BytesMatch(const uint8_t* actual, const std::vector<uint8_t>& expected, const std::vector<uint8_t>& mask);

// The first min(n, maxBytes) bytes as "%02X " each (so the text ends in a space).
std::string HexBytes(const uint8_t* bytes, size_t n, size_t maxBytes = 16);

// n bytes of multi-byte no-operation instructions (6-byte forms, then the rest).
std::vector<uint8_t> MakeNops(int n);

}  // namespace qv::platform
