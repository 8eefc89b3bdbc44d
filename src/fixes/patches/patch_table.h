#pragma once
// The rows of the game-fix catalogue: what each fix is, how it is shown and,
// for byte edits, the 1.0 US bytes and their replacements. Addresses are
// absolute addresses of the game executable and are never rebased.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::fixes {

// How the overlay groups the fixes.
enum PatchCategory : int32_t {
  kPatchCrash = 0,     // crashes and stability
  kPatchVisual = 1,    // visual and rendering
  kPatchGameplay = 2,  // gameplay, input and performance
};

enum class PatchKind : uint8_t {
  kNone,      // listed, not implemented
  kByteEdit,  // verified byte edits at fixed addresses
  kHook,      // an install/uninstall pair of its own (see hook_slots.h)
};

// The longest edit of the table; rows keep their bytes in fixed arrays.
inline constexpr size_t kMaxEditBytes = 8;

struct EditRow {
  uint32_t address;
  uint8_t length;
  uint8_t expected[kMaxEditBytes];
  uint8_t patched[kMaxEditBytes];  // unused when `nops` is set
  bool nops;                       // the replacement is MakeNops(length)
};

struct PatchRow {
  const char* id;  // also forms the setting key patch_<id>
  const char* nameCz;
  const char* nameEn;
  const char* descCz;
  const char* descEn;
  int32_t category;
  bool defaultEnabled;
  bool implemented;
  PatchKind kind;
  std::span<const EditRow> edits;
};

inline constexpr size_t kPatchRowCount = 29;

// The catalogue in table order.
std::span<const PatchRow> PatchRows();

}  // namespace qv::fixes
