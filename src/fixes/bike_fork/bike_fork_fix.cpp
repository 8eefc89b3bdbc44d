/*
 * Wraps a game routine in a detour that prepares the bike, calls the original through the
 * trampoline and then undoes its change to the matrix. Install hands the hook call a site that
 * points at trampoline_, and a non-null trampoline_ is from then on the mark of being installed.
 * On each call the suspension lines are checked first, then the matrix is saved and replaced, the
 * game's routine runs, and the saved bytes go back. When the matrix cannot be swapped the routine
 * still runs, just without the bracket.
 */
#include "fixes/bike_fork/bike_fork_fix.h"

#include <cstring>

#include "assets/rw/game_addresses.h"
#include "assets/rw/suspension_lines.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::fixes {

namespace L = qv::gta::layout;
using core::kLogInf;
using core::kLogWrn;
using core::LogF;
using platform::Mem;
using platform::RunGuarded;

namespace {

constexpr uint32_t kMatrixBytes = bike_fork::kRowBytes * bike_fork::kRows;
static_assert(kMatrixBytes == assets::rw::GameAddresses::kMatrixBytes);

// The trampoline as the game's routine with the EDX it was given.
using SetupThroughTrampoline = qv::gta::routines::Fast<void(uint32_t bike, uint32_t edx)>;

// Copied bytewise, so the address needs no float alignment. Row 3, column 1 is read at 3 * 16 + 1
// * 4 = byte 52.
float RowValue(const uint8_t* matrix, uint32_t row, uint32_t column) {
  float v;
  std::memcpy(&v, matrix + row * bike_fork::kRowBytes + column * 4, sizeof v);
  return v;
}

// The identity rotation at the origin, with the fourth word of each row kept.
void SetIdentityKeepingFourthWords(uint8_t* matrix) {
  for (uint32_t row = 0; row < bike_fork::kRows; ++row)
    for (uint32_t column = 0; column < 3; ++column) {
      // Row 3 has no matching column below 3, so the position becomes 0, 0, 0.
      const float v = row == column ? 1.0f : 0.0f;
      std::memcpy(matrix + row * bike_fork::kRowBytes + column * 4, &v, sizeof v);
    }
}

// The frame whose modelling matrix is bracketed: the bike's virtual table
// must lie in the game image, its RenderWare object and that object's parent
// frame must be set. 0 when any test fails or a read faults.
uint32_t BracketFrame(uint32_t bike) {
  uint32_t frame = 0;
  // The last read alone assigns frame, so an earlier exit, by test or fault, leaves it 0.
  RunGuarded([&] {
    const uint32_t vtable = gta::ReadGame<uint32_t>(bike + L::kEntityVtable);
    if (vtable < L::kImageBegin || vtable >= L::kImageEnd) return;
    const uint32_t object = gta::ReadGame<uint32_t>(bike + L::kEntityRwObject);
    if (object == 0) return;
    frame = gta::ReadGame<uint32_t>(object + L::kRwObjectParent);
  });
  return frame;
}

}  // namespace

BikeForkFix& BikeForkFix::Instance() {
  static BikeForkFix fix;
  return fix;
}

bool BikeForkFix::HasSuspensionLines(uint32_t vehicle) { return assets::rw::VehicleHasSuspensionLines(vehicle); }

bool BikeForkFix::AllocateSuspensionLines(uint32_t vehicle) {
  return assets::rw::SuspensionLines::Instance().EnsureSuspensionLines(vehicle);
}

bool BikeForkFix::Install(core::HookResult (*hook)(const core::HookSite& site)) {
  if (trampoline_ != nullptr) return true;
  core::HookSite site = core::GameHookSite(gta::routines::kBikeSuspension, BikeForkDetour(), &trampoline_);
  site.name = "BikeForkFix";
  const core::HookResult r = hook(site);
  if (r.ok()) {
    LogF(kLogInf,
         "BikeForkFix: CBike::SetupSuspensionLines bracketed - the front fork offset is now derived in model space "
         "on a live bike (missing NRG-500 front wheel after a per-instance reskin)");
  } else if (r.error == core::HookError::kBackendDown) {
    LogF(kLogWrn,
         "BikeForkFix: MinHook unavailable - a reskinned bike will lose its front wheel (CBike::SetupSuspensionLines "
         "derives the front fork offset in world space on a live bike)");
  } else {
    LogF(kLogWrn,
         "BikeForkFix: could not hook CBike::SetupSuspensionLines (0x6B89B0) - a reskinned bike keeps its missing "
         "front wheel");
  }
  return r.ok();
}

void BikeForkFix::CallGame(uint32_t bike, uint32_t edx) const {
  SetupThroughTrampoline(Trampoline(), "bike suspension trampoline")(bike, edx);
}

void BikeForkFix::OnSetupSuspensionLines(uint32_t bike, uint32_t edx) {
  // Without a trampoline there is no original routine to call.
  if (trampoline_ == nullptr) return;

  // The order matters: allocation is tried only when lines are missing, and the limiter is
  // consulted only after one succeeded, so its three notes are not spent on ordinary calls.
  if (!HasSuspensionLines(bike) && AllocateSuspensionLines(bike) && allocationNotes_.ShouldLog())
    LogF(kLogInf,
         "BikeForkFix: this bike's collision had no suspension lines (custom DFF with an embedded COL chunk) - "
         "allocated the four the game's own caller would have, so the setup runs instead of being skipped. Skipping "
         "it is what left reskinned bikes hanging in the air.");
  // Asked again because the allocation may have failed; returning here leaves the game's routine
  // uncalled for this bike.
  if (!HasSuspensionLines(bike)) {
    if (skipWarnings_.ShouldLog())
      LogF(kLogWrn,
           "BikeForkFix: suspension setup skipped - this bike's collision has no suspension lines; calling through "
           "would fault at 0x6B89D1");
    return;
  }

  // The bracket: the stock matrix saved, identity written in one piece.
  uint8_t saved[kMatrixBytes];
  bool bracket = false;
  const uint32_t frame = BracketFrame(bike);
  if (frame != 0) {
    const uint32_t matrix = frame + L::kRwFrameMatrix;
    if (Mem().Read(matrix, saved, kMatrixBytes)) {
      uint8_t identity[kMatrixBytes];
      // Starting from a copy of the stock bytes carries the fourth words over into the identity.
      std::memcpy(identity, saved, kMatrixBytes);
      SetIdentityKeepingFourthWords(identity);
      bracket = Mem().Write(matrix, identity, kMatrixBytes);
      // A write cut short must not leave a half-identity matrix behind.
      if (!bracket) Mem().Write(matrix, saved, kMatrixBytes);
    }
  }

  CallGame(bike, edx);

  // No bracket means the frame was 0, the read failed, or the write failed and the stock bytes
  // were already written again.
  if (!bracket) return;
  // Restored before the logging below, and from all 64 saved bytes, so whatever the routine left
  // in the matrix is overwritten.
  Mem().Write(frame + L::kRwFrameMatrix, saved, kMatrixBytes);

  const float x = RowValue(saved, bike_fork::kPositionRow, 0), y = RowValue(saved, bike_fork::kPositionRow, 1),
              z = RowValue(saved, bike_fork::kPositionRow, 2);
  // The saved matrix is the one with the world position. First comes last in the test, so a bike
  // at the origin does not use up the single line.
  if ((x == 0.0f && y == 0.0f && z == 0.0f) || !forkLine_.First()) return;
  const float forkY = Mem().ReadOr<float>(bike + bike_fork::kFrontForkY, 0.0f);
  const float forkZ = Mem().ReadOr<float>(bike + bike_fork::kFrontForkZ, 0.0f);
  LogF(kLogInf,
       "BikeForkFix: bike at (%.1f %.1f %.1f) - front fork offset derived in model space, m_fFrontForkY/Z = %.2f / "
       "%.2f",
       static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), static_cast<double>(forkY),
       static_cast<double>(forkZ));
}

// Forgets the trampoline without removing a hook, and gives the capped messages their full
// allowance again.
void BikeForkFix::ResetForTest() {
  trampoline_ = nullptr;
  allocationNotes_.Reset();
  skipWarnings_.Reset();
  forkLine_.Reset();
}

#if !(defined(__i386__) || defined(_M_IX86))
namespace {
void BikeForkBody(uint32_t bike, uint32_t edx) { BikeForkFix::Instance().OnSetupSuspensionLines(bike, edx); }
}  // namespace
void* BikeForkDetour() { return reinterpret_cast<void*>(&BikeForkBody); }
#endif

}  // namespace qv::fixes
