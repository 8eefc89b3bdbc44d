#pragma once
// Byte-signature search that must match exactly once, exact or masked.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/game_memory.h"

namespace qv::platform {

struct Signature {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> mask;  // empty: exact; else 0 = any byte there

  // "8B 0D ?? ?? ?? ?? 85 C9": hex bytes separated by spaces, "?" or "??" for
  // any byte. Nothing for an empty or malformed text, or one of wildcards only.
  static std::optional<Signature> Parse(std::string_view text);
  static Signature Exact(std::vector<uint8_t> bytes) { return {std::move(bytes), {}}; }
};

enum class SigStatus {
  kFound,       // exactly one match
  kNotFound,    // none (also when the range is shorter than the pattern)
  kAmbiguous,   // two or more: refused, the site cannot be trusted
  kBadPattern,  // empty pattern, mask of the wrong length, or wildcards only
  kUnreadable,  // the range could not be read
};

struct SigMatch {
  SigStatus status = SigStatus::kNotFound;
  uintptr_t address = 0;  // the match, when found
  size_t count = 0;       // matches seen (stops counting at 2)
  bool found() const { return status == SigStatus::kFound; }
};

const char* SigStatusName(SigStatus s);

// Over bytes in hand; `baseAddress` is what bytes[0] stands for in the result.
SigMatch FindUnique(const uint8_t* bytes, size_t size, const Signature& sig, uintptr_t baseAddress);

// Over a range of game memory, read through the seam.
SigMatch FindUniqueInRange(GameMemory& mem, uint32_t start, size_t size, const Signature& sig);

// Over a module mapped in this process: its whole image (SizeOfImage from its
// PE headers), scanned under the fault guard.
SigMatch FindUniqueInModule(uintptr_t moduleBase, const Signature& sig);

}  // namespace qv::platform
