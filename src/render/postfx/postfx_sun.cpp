// The sun's place on screen for the shafts: the time cycle's sun direction,
// probed once, projected from the local player's position.
#include <algorithm>
#include <cmath>

#include "game/game_layout.h"
#include "game/game_routines.h"
#include "game/game_types.h"
#include "platform/game_memory.h"
#include "platform/memory_region_walk.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_game_layout.h"

namespace qv::render {
namespace {

namespace L = postfx_layout;
namespace G = gta::layout;
using gta::GameVector;

// SunVisibility takes the strength that grows from here up to kFullHeight; GetSunScreenPosition
// gives up at or below this height before it projects anything.
constexpr float kHorizon = 0.01f;        // the sun at or below it casts no shafts
constexpr float kFullHeight = 0.18f;     // the height from which shafts are at full strength
constexpr float kSunDistance = 600.f;    // world units from the player along the sun direction
constexpr float kBehindCamera = 0.1f;    // projected depth at or below it: behind the camera
// The accepted length of a sun vector. Directions should be close to 1 long, so a table of zeros
// or of unrelated floats fails ProbeSun.
constexpr float kMinLength = 0.85f, kMaxLength = 1.15f;

bool Finite(const GameVector& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The local player's position: its matrix's position row, else its placement.
bool PlayerPosition(GameVector* out) {
  // Stays 0 unless the guarded call fills it; a failed call and a null ped both end as "no
  // position".
  uint32_t ped = 0;
  if (!gta::routines::kFindPlayerPed.CallGuarded(&ped, -1) || ped == 0) return false;
  platform::GameMemory& mem = platform::Mem();
  uint32_t matrix = 0;
  if (!mem.ReadValue(ped + G::kEntityMatrix, matrix)) return false;
  const uint32_t at = matrix != 0 ? matrix + G::kMatrixPos : ped + G::kEntityPlacement;
  // A NaN or infinite coordinate is refused here, before it can reach the projection.
  return mem.ReadValue(at, *out) && Finite(*out);
}

}  // namespace

// Full strength inside the screen, then a linear fade that reaches 0 half a screen beyond the
// edge. For u = 1.25, v = 0.5 and heightFactor 1, dx is 0.25 and the result is 1 - 2 * 0.25 = 0.5.
float SunVisibility(float u, float v, float heightFactor) {
  const float dx = u < 0.f ? -u : (u > 1.f ? u - 1.f : 0.f);
  const float dy = v < 0.f ? -v : (v > 1.f ? v - 1.f : 0.f);
  return std::clamp(1.f - 2.f * std::sqrt(dx * dx + dy * dy), 0.f, 1.f) * heightFactor;
}

// Runs while sunState is 0 and settles it at 1 or -1, so the checks and their log line are not
// repeated each frame. Codes 4 to 7 are the ones SunStatusText words.
bool PostFX::ProbeSun() {
  platform::GameMemory& mem = platform::Mem();
  GameVector table[L::kSunDirectionCount];
  uint32_t index = 0;
  uint8_t code = 0;
  if (!platform::RangePasses(L::kSunDirections, sizeof table, platform::kReadMaskAny) ||
      !platform::RangePasses(L::kSunIndex, sizeof index, platform::kReadMaskAny) ||
      !mem.Read(L::kSunDirections, table, sizeof table) || !mem.ReadValue(L::kSunIndex, index)) {
    code = 4;
  } else if (index >= L::kSunDirectionCount) {
    code = 5;
  } else {
    // The whole table is checked, not just the current entry, because GetSunScreenPosition reads
    // the index afresh and may land on another row.
    for (const GameVector& s : table) {
      if (!Finite(s)) {
        code = 6;
        break;
      }
      const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
      if (length < kMinLength || length > kMaxLength) {
        code = 7;
        break;
      }
    }
  }
  if (code == 0) {
    sunState = 1;
    Log(core::kLogInf, "PostFX: CTimeCycle sun vector validated - god rays available");
    return true;
  }
  sunState = -1;
  sunStatusCode = code;
  sunStatusReason = SunStatusText(code);
  if (code == 4) {
    Log(core::kLogWrn, "PostFX: CTimeCycle sun table not readable - god rays disabled (unsupported gta_sa.exe build?)");
  } else if (code == 5) {
    Log(core::kLogWrn, "PostFX: CTimeCycle sun index out of range - god rays disabled");
  } else {
    Log(core::kLogWrn, "PostFX: CTimeCycle sun vectors failed validation - god rays off");
  }
  return false;
}

bool PostFX::GetSunScreenPosition(uint32_t width, uint32_t height, float* u, float* v, float* visibility) {
  // 1.
  if (sunState < 0 || (sunState == 0 && !ProbeSun())) return false;
  // 2.
  platform::GameMemory& mem = platform::Mem();
  uint32_t index = 0;
  // An index that has gone bad since the probe falls back to row 0 instead of reading past the
  // table.
  if (!mem.ReadValue(L::kSunIndex, index) || index >= L::kSunDirectionCount) index = 0;
  GameVector s;
  if (!mem.ReadValue(L::kSunDirections + index * L::kSunDirectionSize, s) || !Finite(s) || s.z <= kHorizon) return false;
  // A sun at z = 0.09 gives 0.09 / 0.18 = 0.5, so shafts grow in gradually after sunrise.
  const float heightFactor = std::clamp(s.z / kFullHeight, 0.f, 1.f);
  // 3.
  GameVector pos;
  if (!PlayerPosition(&pos)) return false;
  // 4.
  const GameVector world{pos.x + s.x * kSunDistance, pos.y + s.y * kSunDistance, pos.z + s.z * kSunDistance};
  GameVector screen{0.f, 0.f, 0.f};
  float scaleX = 0.f, scaleY = 0.f;
  uint8_t onScreen = 0;
  // Only a failed call ends here. The byte it returns is not tested, so a point beyond the screen
  // edge still goes on to the fade.
  if (!gta::routines::kCalcScreenCoors.CallGuarded(&onScreen, &world, &screen, &scaleX, &scaleY, uint8_t{0},
                                                   uint8_t{0})) {
    return false;
  }
  // The size test also guards the divisions below against zero.
  if (!Finite(screen) || screen.z <= kBehindCamera || width < 1 || height < 1) return false;
  // 5.
  const float su = screen.x / static_cast<float>(width), sv = screen.y / static_cast<float>(height);
  const float vis = SunVisibility(su, sv, heightFactor);
  // Written even when the function then returns false for a faint sun, and u and v may lie outside
  // 0..1.
  if (u != nullptr) *u = su;
  if (v != nullptr) *v = sv;
  if (visibility != nullptr) *visibility = vis;
  return vis > 0.01f;
}

}  // namespace qv::render
