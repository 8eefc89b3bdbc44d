#pragma once
// The player's body in the game's cutscenes and the cast's drawing: the
// shoulder-bone repair the outfit builds share, the cast parser's stock
// immediate, the render-callback inventory and the cast draw wrapper.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::gta {

// Node indices of the two zero-length shoulder bones and their arm parents
// (-1 when the hierarchy lacks the bone).
struct ShoulderNodes {
  int n301 = -1, n302 = -1, n22 = -1, n32 = -1;
};
// The last node of each bone id among `boneIds` (node records in order). Pure.
ShoulderNodes FindShoulderNodes(const int32_t* boneIds, size_t nodeCount);
// Moves every influence on 301 to 22 and on 302 to 32 in the bone-index
// bytes; returns the number of bytes changed. Pure.
int RemapShoulderBones(uint8_t* boneIndices, size_t count, const ShoulderNodes& nodes);
// On a model's skinned clump; true when at least one influence moved.
bool RepairShoulderHelpers(int32_t model);

// Puts the cast parser's csplay model id back to 1 when it is not (the
// instruction's opcode byte must be 0xBD).
void RestoreCastParserImmediate();

// The one-line inventory of render callbacks seen on the cast's atomics.
struct CallbackTally {
  uint32_t callback = 0;
  int count = 0;
  std::vector<int32_t> models;  // up to 4
};
inline constexpr size_t kMaxTallies = 8;
inline constexpr size_t kMaxTallyModels = 4;
void TallyCallback(std::vector<CallbackTally>& tallies, uint32_t callback, int32_t model);
// The line's text with its caps (items while <= 703 long, models while < 744,
// "+" while < 760); `unknown` tells whether a callback is neither game one. Pure.
std::string CallbackInventoryLine(int atomics, const std::vector<CallbackTally>& tallies, bool* unknown);
// Gives in-world-ped-drawn cast atomics back the default callback; returns how many.
int RestoreVanillaRenderCallbacks();

// The draw wrapper over the cast's atomics.
struct CastDrawEntry {
  uint32_t atomic = 0;
  uint32_t callback = 0;
  int32_t model = 0;
  uint8_t hasSkin = 0;
};
inline constexpr size_t kMaxCastDrawEntries = 96;
struct CastDrawTable {
  CastDrawEntry entries[kMaxCastDrawEntries];
  size_t count = 0;
  int32_t skipActorModel = -1;
  int32_t onlyActorModel = -1;
};
// The process-wide table the wrapper reads (the game calls it with the atomic only).
CastDrawTable& CastDraw();

// The wrapper's address as the game stores it in an atomic.
uint32_t CastDrawWrapperAddress();
// The render callback itself: the atomic in, the atomic out.
#if defined(__i386__)
extern "C" uint32_t __attribute__((cdecl)) CastDrawWrapper(uint32_t atomic);
#else
extern "C" uint32_t CastDrawWrapper(uint32_t atomic);
#endif
size_t InstallCastDrawWrapper();
void RemoveCastDrawWrapper();

// Reads a cast entry's name (at most 31 characters); "" on a fault.
std::string CastEntryName(int32_t index);
int32_t CastEntryModel(int32_t index);  // -1 on a fault
int32_t CastCount();                    // 0 on a fault or a count of 51 or more

}  // namespace qv::gta
