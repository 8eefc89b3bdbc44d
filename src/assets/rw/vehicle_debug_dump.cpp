// Bike diagnostics after an in-place rebuild: which structural frames the
// game found, optional extras it dropped, each atomic's frame, and the model's
// suspension lines.
#include <cstdio>
#include <string>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_routines.h"
#include "assets/rw/vehicle_refresh.h"
#include "core/log/log.h"
#include "core/settings/config.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {
constexpr const char* kNodeNames[10] = {"",          "chassis",  "forks_front", "forks_rear", "wheel_front",
                                        "wheel_rear", "mudguard", "handlebars",  "misc_A",     "misc_B"};
// A node value inside this range counts as a resolved frame pointer. The dump tests the number
// alone and does not follow it.
constexpr uint32_t kResolvedLow = 0x10001, kResolvedHigh = 0xEFFFFFFF;
constexpr uint32_t kMaxLinesDumped = 12;
// A clump's atomic ring is walked at most this far: a corrupt ring must not spin.
constexpr int kMaxAtomicsDumped = 64;

// Gives -1 for a null clump or a faulted call, which keeps "unknown" apart from a real count of
// zero.
int32_t Atomics(uint32_t clump) {
  if (clump == 0) return -1;
  int32_t n = -1;
  RunGuarded([&] { n = R::kRpClumpGetNumAtomics(clump); });
  return n;
}

// One line per atomic of the clump: which frame carries it, under which
// parent, where, and whether the game draws it.
void DumpAtomics(RwLayer& rw, uint32_t clump) {
  // The ring's head is a link inside the clump itself, so coming back to its address means the
  // walk is complete. A failed read gives 0 and ends the walk as well.
  const uint32_t head = clump + A::kClumpAtomicList;
  uint32_t link = Mem().ReadOr<uint32_t>(head + A::kLinkNext, 0);
  for (int i = 0; link != 0 && link != head && i < kMaxAtomicsDumped; ++i) {
    // Links point at the link field embedded in each atomic, so its offset is subtracted to get
    // the atomic's own address.
    const uint32_t atomic = link - A::kAtomicClumpLink;
    const uint32_t frame = Mem().ReadOr<uint32_t>(atomic + A::kObjectParent, 0);
    const uint32_t parent = frame == 0 ? 0 : Mem().ReadOr<uint32_t>(frame + A::kObjectParent, 0);
    float at[3] = {};
    // A failed read may leave the array partly filled, so the position is reset to the origin
    // before it is printed.
    if (frame != 0 && !Mem().Read(frame + A::kFramePosition, at, sizeof at)) at[0] = at[1] = at[2] = 0;
    const uint8_t flags = Mem().ReadOr<uint8_t>(atomic + A::kObjectFlags, 0);
    LogF(kLogInf, "RenderWare:   atomic %2d  frame='%.32s'  under='%.32s'  at (%.2f %.2f %.2f)  flags=0x%02X %s", i,
         rw.FrameName(frame).c_str(), rw.FrameName(parent).c_str(), at[0], at[1], at[2], flags,
         (flags & A::kAtomicRenderFlag) != 0 ? "drawn" : "HIDDEN (rpATOMICRENDER clear)");
    link = Mem().ReadOr<uint32_t>(link + A::kLinkNext, 0);
  }
}
}  // namespace

// Reads and logs in a fixed order: frame nodes, atomic counts, per-atomic lines, suspension lines,
// then the verdict on missing nodes. The verdict comes last but rests on the counts gathered in
// the first loop.
void VehicleRefresh::VehicleDebugDump(uint32_t vehicle, int32_t model) {
  if (vehicle == 0) return;
  // A negative debug_ means the setting has not been read yet. After the first call the answer is
  // kept, so later changes to the setting have no effect on this object.
  if (debug_ < 0) debug_ = qv::core::Config::Instance().GetBool("log_vehicle_asset_debug", false) ? 1 : 0;
  if (debug_ == 0) return;

  int resolved = 0, missingCount = 0, optionalAbsent = 0;
  std::string missing;
  uint32_t node1 = 0;
  for (uint32_t n = 1; n <= 9; ++n) {
    // Slot 0 is skipped, which is why its name is empty. Slots are four bytes wide, so node 3 is
    // read 12 bytes past the start of the array.
    const uint32_t node = Mem().ReadOr<uint32_t>(vehicle + VehicleLayout::kBikeNodes + 4 * n, 0);
    if (n == 1) node1 = node;
    if (node >= kResolvedLow && node <= kResolvedHigh) {
      // Nodes 1 to 7 are expected on a bike, while 8 and 9 may be absent. A nonzero value outside
      // the pointer range falls in none of the three counts.
      ++resolved;
    } else if (node == 0 && n <= 7) {
      ++missingCount;
      // The seven names with their trailing spaces take 74 characters, so they all fit both this
      // cap and the 120 characters the log line prints.
      if (missing.size() + std::string(kNodeNames[n]).size() + 1 < 160) missing += std::string(kNodeNames[n]) + " ";
    } else if (node == 0) {
      ++optionalAbsent;
    }
  }
  if (node1 == 0 && resolved == 0) {
    LogF(kLogWrn,
         "RenderWare: bike node dump looks wrong (nothing resolves) - the m_aBikeNodes offset is derived, not "
         "verified; ignore this line rather than trusting it");
    return;
  }
  // A model without a recorded count gets -1, which the comparison below excludes.
  const auto dffIt = rw_.DffAtomicCounts().find(model);
  const int32_t dff = dffIt == rw_.DffAtomicCounts().end() ? -1 : dffIt->second;
  uint32_t modelClump = 0;
  rw_.GetModelArt(static_cast<uint32_t>(model), &modelClump, nullptr);
  const int32_t master = Atomics(modelClump);
  const uint32_t entityClump = Mem().ReadOr<uint32_t>(vehicle + 0x18, 0);
  const int32_t entity = Atomics(entityClump);
  // With 12 atomics in the dff and 10 on the model's clump, 2 are reported as extras. Both counts
  // must be known, because a -1 would distort the difference.
  if (dff >= 0 && master >= 0 && dff - master > 0) {
    LogF(kLogWrn,
         "RenderWare: %d atomic(s) of this bike are still OPTIONAL EXTRAS (dff had %d, master keeps %d, this instance "
         "got %d) - KeepVehicleExtras did not catch them. GTA attaches at most TWO extras and picks them AT RANDOM, so "
         "those parts show up only sometimes. A wheel that keeps vanishing is almost certainly one of them.",
         dff - master, dff, master, entity);
  } else {
    LogF(kLogInf, "RenderWare: bike clump atomics dff=%d master=%d entity=%d (model %d) - no optional extras", dff,
         master, entity, model);
  }
  // FrameName depends on the name offset, so discovery has to run before the offset is tested and
  // the atomics are dumped.
  if (entityClump != 0) rw_.DiscoverFrameNameOffset(entityClump);
  if (rw_.FrameNameOffset() < 0) {
    LogF(kLogWrn, "RenderWare: could not work out where RwFrame keeps node names - skipping the per-atomic dump");
  } else if (entityClump != 0) {
    DumpAtomics(rw_, entityClump);
  }

  ModelLines l;
  if (!ReadModelLines(static_cast<uint32_t>(model), &l)) {
    LogF(kLogWrn, "RenderWare: model %d has no collision data - no suspension lines", model);
  } else {
    LogF(kLogInf, "RenderWare: model %d col %p, %u suspension line(s)%s", model, qv::gta::AsPtr(l.data),
         static_cast<unsigned>(l.count), l.array == 0 ? " (null array)" : "");
    // A null array skips the loop even when the count is nonzero, and the cap bounds the output if
    // the count is garbage.
    for (uint32_t i = 0; l.array != 0 && i < l.count && i < kMaxLinesDumped; ++i) {
      float p[8] = {};  // start, pad, end, pad
      if (!Mem().Read(l.array + i * A::kLineSize, p, sizeof p)) break;
      // p[2] is the start point's z. A value inside the mark window is the marker rather than a
      // real height, so the line has not been derived again since it was marked.
      const bool marked = p[2] >= kSuspensionMarkLow && p[2] <= kSuspensionMarkHigh;
      LogF(kLogInf, "RenderWare:   line %2d  p0=(%.2f %.2f %.2f)  p1=(%.2f %.2f %.2f)%s", static_cast<int>(i), p[0],
           p[1], p[2], p[4], p[5], p[6], marked ? "  <- RE-DERIVE MARKER STILL ARMED (wheel built ~100 km away)" : "");
    }
  }
  if (missingCount > 0) {
    LogF(kLogWrn,
         "RenderWare: bike is MISSING %d node(s) after reskin: %.120s- CClumpModelInfo::FillFrameArray matches frames "
         "BY NAME, so these frames are named differently in the custom dff (or absent). That is why the part does not "
         "render.",
         missingCount, missing.c_str());
  } else {
    LogF(kLogInf,
         "RenderWare: bike nodes OK after reskin (%d resolved, %d optional misc node(s) absent - normal). Every "
         "structural frame the game looks for is present, so a part that still does not render is NOT a "
         "frame-naming problem.",
         resolved, optionalAbsent);
  }
}

}  // namespace qv::assets::rw
