#pragma once
// Detours around eight vehicle routines that key behaviour on the model id
// (towing, moving parts, plane and tank specials): while one runs on a
// vehicle wearing a clone id, the vehicle carries its parent's id. Game
// thread only.
#include <array>
#include <cstdint>
#include <map>

#include "core/hooks/hook_site.h"

namespace qv::assets::rw {

inline constexpr int kBracketCount = 8;
// Stack arguments of each bracketed routine, in table order: thiscall with
// these, so the detour pops what the game pushed.
inline constexpr std::array<int, kBracketCount> kBracketArgs = {0, 2, 0, 3, 3, 0, 0, 0};
inline constexpr int kBracketPlaneProcessControl = 6;

struct BracketRow {
  uint32_t address;
  const char* label;  // the ProcessControl row's is only for its hook record
};
extern const std::array<BracketRow, kBracketCount> kBracketRows;

// Clone id -> parent id.
std::map<int32_t, int32_t>& BracketMap();

struct BracketHooks {
  bool (*backendReady)();
  qv::core::HookResult (*install)(const qv::core::HookSite& site);
};
const BracketHooks& ProductionBracketHooks();

void InstallModelIdBrackets(int32_t cloneId, int32_t parentId, const BracketHooks& hooks = ProductionBracketHooks());

// The detour's body: swaps the id in, calls the game's routine through the
// trampoline with the same arguments, swaps it back on every path.
uint32_t BracketBody(int index, uint32_t vehicle, uint32_t a, uint32_t b, uint32_t c);
// The detour of row `index`: thiscall in 32-bit x86; in a 64-bit process a
// native function over the body.
void* BracketDetour(int index);
uint32_t BracketTrampoline(int index);
bool BracketInstalled(int index);
void ResetBracketsForTest();

}  // namespace qv::assets::rw
