/*
 * Turns server handling messages into stored overrides and keeps the vehicles in line with them.
 * OnHandlingRpc merges the fields into a per-vehicle or per-model map; ApplyToVehicle then builds
 * a block from stock bytes plus the merged fields, checks it before and after conversion, and
 * points the vehicle at it. Tick runs RunPass every few frames to reapply entries whose vehicle or
 * handling pointer changed and to create entries for vehicles of an overridden model. In each
 * entry, `applied` decides whether the pass has work to do, while `handedTo` decides whether the
 * private block may be freed. Init must come first, since messages and ticks are ignored until it
 * has run.
 */
#include "world/handling/handling_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/fault_report.h"
#include "game/game_access.h"
#include "game/game_blocks.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;
namespace H = handling_offsets;
using qv::core::LogF;
using qv::core::kLogErr;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

constexpr char kSuspensionName[] = "HandlingManager::SetupSuspensionLines";
constexpr uint32_t kLoggedApplies = 5;
constexpr uint32_t kSuspensionIgnoreLines = 3;
constexpr int kDamageFieldsListed = 6;
// Bits 20 to 26: the bits below 27 are 0x7FFFFFF, and clearing the low 20 leaves 0x7F00000, one
// bit for each of the seven suspension fields.
constexpr uint64_t kSuspensionMask = ((uint64_t{1} << (kLastSuspensionField + 1)) - 1) &
                                     ~((uint64_t{1} << kFirstSuspensionField) - 1);

constexpr uint64_t kAllFieldsMask = (uint64_t{1} << kHandlingFieldCount) - 1;
// A count of 64 would make the shift above undefined and leave no spare bit in the 64-bit mask.
static_assert(kHandlingFieldCount < 64);

// The tolerance grows with the stock value: 0.002 around zero, about 3.0 for a stock value of
// 1500. A NaN on either side compares false, so callers test for finite values separately.
bool Differs(float stock, float fresh) { return std::fabs(stock - fresh) > (std::fabs(stock) + 1.f) * 0.002f; }

// Classes without a listed routine give nullptr, and the caller then skips the suspension step
// while the override itself still applies.
const routines::SuspensionSetup* SuspensionSetupOf(uint32_t vehicleClass) {
  switch (vehicleClass) {
    case 0: return &routines::kAutomobileSuspension;
    case 1: return &routines::kMonsterTruckSuspension;
    case 2: return &routines::kQuadSuspension;
    case 9: return &routines::kBikeSuspension;
    case 11: return &routines::kTrailerSuspension;
    default: return nullptr;
  }
}

// Whether N slots are all 0: copied in one piece and OR-ed a word at a time
// at indices fixed when compiled, so no compare or branch runs per slot.
template <size_t... I>
bool WordsZero(const uint32_t* slots, std::index_sequence<I...>) {
  uint64_t words[sizeof...(I)];
  // memcpy because the slots are 32-bit values, so reading them through a uint64_t pointer would
  // break aliasing and possibly alignment.
  std::memcpy(words, slots, sizeof words);
  return (words[I] | ...) == 0;
}
template <uint32_t N>
bool AllEmpty(const uint32_t* slots) {
  // Two slots fill one 64-bit word, so an odd count would leave the last slot unchecked.
  static_assert(N % 2 == 0);
  return WordsZero(slots, std::make_index_sequence<N / 2>{});
}

bool InStockArray(uint32_t block) {
  return block >= L::kStockHandlingBlocks &&
         block < L::kStockHandlingBlocks + L::kStockHandlingCount * L::kHandlingBlockSize;
}

}  // namespace

// Only field values and their mask bits are merged. `flags` is left alone, so callers that want
// the newer flags assign them after the merge.
void HandlingOverride::Merge(const HandlingOverride& other) {
  // Overrides name a few of the fields: only the present ones are visited.
  const uint64_t present = other.mask & kAllFieldsMask;
  // Each step handles the lowest set bit and then clears it: a mask of 0b10100 visits field 2,
  // then field 4, then stops.
  for (uint64_t bits = present; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    value[i] = other.value[i];
  }
  mask |= present;
}

bool SetVehicleHandling(uint32_t vehicle, uint32_t block) {
  // Mass to buoyancy is one run of the block, and the vehicle keeps mass with
  // turn mass and buoyancy with the centre: two reads and four writes instead
  // of one guarded access per value. The words between are left alone.
  static_assert(H::kTurnMass == H::kMass + 8 && H::kCentreOfMass == H::kMass + 16 && H::kBuoyancy == H::kMass + 32);
  static_assert(L::kVehicleTurnMass == L::kVehicleMass + 4 && L::kVehicleCentreOfMass == L::kVehicleBuoyancy + 4);
  // Both reads come before the first write, so a fault while reading the block leaves the vehicle
  // as it was. A fault during the writes can leave the pointer already switched, which is why
  // ApplyToVehicle records `handedTo` before calling this.
  return RunGuarded([&] {
    const uint32_t flags = ReadGame<uint32_t>(block + H::kHandlingFlags);
    const auto run = ReadGame<std::array<float, 9>>(block + H::kMass);
    const std::array<float, 2> masses{run[0], run[2]};
    // Indices count floats from the mass: turn mass is 8 bytes on, so run[2]; the centre of mass
    // is 16 bytes on, so run[4] to run[6]; buoyancy is 32 bytes on, so run[8]. Buoyancy goes first
    // because the vehicle stores it just ahead of the centre.
    const std::array<float, 4> buoyancyAndCentre{run[8], run[4], run[5], run[6]};
    WriteGame<uint32_t>(vehicle + L::kVehicleHandling, block);
    WriteGame<uint32_t>(vehicle + L::kVehicleHandlingFlags, flags);
    WriteGame(vehicle + L::kVehicleMass, masses);
    WriteGame(vehicle + L::kVehicleBuoyancy, buoyancyAndCentre);
  });
}

// The maps are dropped without restoring vehicles or freeing blocks, so this belongs at start-up
// or after RestoreAll. The cached suspension setting survives it.
void HandlingManager::Init() {
  vehicles_.clear();
  models_.clear();
  frame_ = 0;
  appliedCount_ = 0;
  selfTestDone_ = false;
  ready_ = true;
  LogF(kLogInf, "HandlingManager: ready");
}

bool HandlingManager::AllowSuspension() {
  // The setting is asked for once and then cached, so a later change to it has no effect on this
  // instance. A missing callback counts as not allowed.
  if (allowSuspension_ < 0) allowSuspension_ = deps_.allowSuspension && deps_.allowSuspension() ? 1 : 0;
  return allowSuspension_ == 1;
}

bool HandlingManager::Validate(const HandlingBlock& block, const char* stage) {
  const char* field = FirstInvalidHandlingField(block);
  if (field == nullptr) return true;
  // Passes repeat, so the same failure is logged again only after a different field or stage has
  // failed in between. The comparison is of pointers, not text, which works for `stage` because
  // callers pass string literals.
  if (field != lastInvalidField_ || stage != lastInvalidStage_) {
    lastInvalidField_ = field;
    lastInvalidStage_ = stage;
    LogF(kLogErr,
         "HandlingManager: handling block rejected %s conversion - '%s' is out of range (gears=%d mass=%.3f "
         "maxVel=%.3f)",
         stage, field, block.U8(H::kGears), block.F(H::kMass), block.F(H::kMaxVelocity));
  }
  return false;
}

// Takes a stock block to file units and back through the game's conversion; the result should
// match the input within the tolerance. It only logs and never blocks an override.
void HandlingManager::SelfTest(const HandlingBlock& stock) {
  HandlingBlock rebuilt = stock;
  HandlingToFileUnits(rebuilt);
  if (!converter_.ConvertInGuard(rebuilt)) return;
  struct Checked {
    const char* name;
    uint32_t off;
  };
  static constexpr Checked kChecked[] = {
      {"mass", 0x04},       {"turnMass", 0x0C},  {"brakeDecel", 0x94},   {"collDamage", 0xC8},
      {"engineAccel", 0x7C}, {"maxFlatVel", 0x88}, {"maxRevVel", 0x8C},   {"buoyancy", 0x24},
      {"comX", 0x14},       {"comY", 0x18},      {"comZ", 0x1C},         {"suspForce", 0xAC},
      {"suspDamp", 0xB0},   {"suspHiSpdDamp", 0xB4}, {"suspUpper", 0xB8}, {"suspLower", 0xBC},
      {"suspBias", 0xC0},   {"suspAntiDive", 0xC4}, {"traction", 0x28},
  };
  for (const Checked& c : kChecked) {
    const float a = stock.F(c.off), b = rebuilt.F(c.off);
    // The second test catches a value that turned into NaN or infinity on one side only, which
    // Differs can miss.
    if (Differs(a, b) || std::isfinite(a) != std::isfinite(b))
      LogF(kLogWrn,
           "HandlingManager: unit round-trip mismatch on '%s' (stock %.5f -> rebuilt %.5f) - overrides on this build "
           "may shift that field",
           c.name, a, b);
  }
}

void HandlingManager::LogUntouchedDamage(uint16_t id, uint16_t model, const HandlingOverride& ovr,
                                         const HandlingBlock& stock, const HandlingBlock& fresh) {
  // The list is built only for a line the log will take.
  if (!qv::core::Log::Instance().Takes(kLogWrn)) return;
  char text[320];
  size_t used = 0;
  int differing = 0;
  text[0] = '\0';
  for (int i = 0; i < kHandlingFieldCount; ++i) {
    // Byte fields are no 32-bit words (the last ones would read past the block).
    if (ovr.Has(i) || kHandlingFields[i].type == HandlingType::kU8) continue;
    const uint32_t off = kHandlingFields[i].offset;
    const float a = stock.F(off), b = fresh.F(off);
    if (!std::isfinite(a) || !std::isfinite(b) || !Differs(a, b)) continue;
    ++differing;
    // Fields past the listed limit are still counted, so the total in the log line is complete.
    // snprintf returns the length it wanted, so `used` can pass the buffer size; stopping here
    // keeps `sizeof text - used` from wrapping around.
    if (differing > kDamageFieldsListed || used >= sizeof text) continue;
    const int n = std::snprintf(text + used, sizeof text - used, differing == 1 ? "field(s) %u:%.4f->%.4f" : " %u:%.4f->%.4f",
                                static_cast<unsigned>(i), a, b);
    if (n > 0) used += static_cast<size_t>(n);
  }
  if (differing == 0) return;
  LogF(kLogWrn,
       "HandlingManager: vehicle %u (model %u) - %d field(s) the override never touched came back DIFFERENT from "
       "stock after the unit round trip: %s. These are conversion damage, not server intent.",
       id, model, differing, text);
}

// Returns true only when the vehicle now points at a freshly built block. After most failures
// `applied` does not name this vehicle, so the next pass tries again.
bool HandlingManager::ApplyToVehicle(uint16_t id, HandlingVehicleEntry& entry, uint32_t vehicle) {
  if (vehicle == 0 || !IsValidEntity(vehicle)) {
    entry.applied = 0;
    return false;
  }
  if (entry.handedTo != 0 && entry.handedTo != vehicle) {
    // The block is about to be rewritten for another vehicle: the earlier one
    // gets its stock block back, or keeps this block for good.
    RestoreStock(entry);
    // Still set means the earlier vehicle could not be confirmed off the block. Forgetting the
    // address without freeing it leaves that memory valid for that vehicle, and a new block is
    // allocated further down.
    if (entry.handedTo != 0) {
      entry.handedTo = 0;
      entry.privateBlock = 0;
    }
  }
  uint16_t model = 0;
  uint32_t current = 0;
  if (!RunGuarded([&] {
        model = ReadGame<uint16_t>(vehicle + L::kEntityModel);
        current = ReadGame<uint32_t>(vehicle + L::kVehicleHandling);
      })) {
    entry.applied = 0;
    return false;
  }
  // The stock address is looked up once per model, because after an apply the vehicle's own
  // pointer leads to the private block instead.
  if (entry.stock == 0 || entry.model != model) {
    if (current == 0) return false;
    uint32_t stock = current;
    // A pointer outside the stock array is traced back through the block's index field: index 3
    // gives the array base plus three block sizes. An index beyond the array is refused rather
    // than turned into an address.
    if (!InStockArray(current)) {
      uint32_t index = 0;
      if (!Mem().ReadValue(current + H::kIndex, index) || index >= L::kStockHandlingCount) return false;
      stock = L::kStockHandlingBlocks + index * L::kHandlingBlockSize;
    }
    entry.stock = stock;
    entry.model = model;
  }
  HandlingBlock stock;
  if (!Mem().Read(entry.stock, stock.bytes, kHandlingBlockBytes)) return false;
  if (!selfTestDone_) {
    // Set before the test runs, so a failed conversion there is not repeated on every apply.
    selfTestDone_ = true;
    SelfTest(stock);
  }

  HandlingOverride effective;
  if (auto m = models_.find(model); m != models_.end()) effective.Merge(m->second);
  // Merged after the model's fields so the vehicle's own values win: with mass 1000 for the model
  // and 2000 for the vehicle, 2000 is used.
  effective.Merge(entry.own);
  if (!AllowSuspension() && (effective.mask & kSuspensionMask) != 0) {
    const unsigned removed = static_cast<unsigned>(__builtin_popcountll(effective.mask & kSuspensionMask));
    // Only this local copy loses the bits; the stored overrides keep their suspension fields.
    effective.mask &= ~kSuspensionMask;
    if (suspensionIgnoreLines_ < kSuspensionIgnoreLines) {
      ++suspensionIgnoreLines_;
      LogF(kLogWrn,
           "HandlingManager: model %u - ignoring %u suspension field(s) in the override; the stock suspension is kept "
           "so the car rests where its wheels and collision expect (handling_allow_suspension = 1 to let the server "
           "set them again)",
           model, removed);
    }
  }
  if (effective.Empty()) {
    RestoreStock(entry);
    return false;
  }

  // Starting from stock each time keeps repeated applies from piling up conversion error, and a
  // field no longer overridden falls back to its stock value.
  HandlingBlock work = stock;
  HandlingToFileUnits(work);
  for (uint64_t bits = effective.mask; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    SetHandlingField(work, i, effective.value[i]);
  }
  // The check and the game's conversion give the same answer for the same
  // bytes: a block refused for this vehicle is not converted again each pass.
  if (entry.refusedFor == vehicle && std::memcmp(entry.refused.bytes, work.bytes, kHandlingBlockBytes) == 0)
    return false;
  // Kept because the conversion overwrites `work`, while the comparison above needs the bytes from
  // before it.
  const HandlingBlock built = work;
  const bool fit = Validate(work, "before");
  // A failed conversion is not remembered as a refusal, so it is tried again on a later pass.
  if (fit && !converter_.ConvertInGuard(work)) return false;
  if (!fit || !Validate(work, "after")) {
    entry.refusedFor = vehicle;
    entry.refused = built;
    return false;
  }

  // The block is reused between applies, so a vehicle already using it sees the new bytes from
  // this write on; that is why both checks come earlier.
  if (entry.privateBlock == 0) entry.privateBlock = GameBlocks().Allocate(kHandlingBlockBytes);
  if (entry.privateBlock == 0 || !Mem().Write(entry.privateBlock, work.bytes, kHandlingBlockBytes)) return false;
  if (appliedCount_ < kLoggedApplies) LogUntouchedDamage(id, model, effective, stock, work);

  entry.handedTo = vehicle;  // a faulting write may have left the pointer set
  if (!SetVehicleHandling(vehicle, entry.privateBlock)) {
    entry.applied = 0;
    return false;
  }
  // Runs after the switch so the routine works on a vehicle that already has the new block. A
  // fault here is reported, but the override still counts as applied.
  if (entry.flags & kHandlingFlagSuspensionSetup) {
    uint32_t vehicleClass = 0;
    if (Mem().ReadValue(vehicle + L::kVehicleClass, vehicleClass)) {
      if (const routines::SuspensionSetup* setup = SuspensionSetupOf(vehicleClass))
        if (!RunGuarded([&] { (*setup)(vehicle); })) ReportGtaFault(kSuspensionName);
    }
  }
  entry.applied = vehicle;
  ++appliedCount_;
  if (appliedCount_ <= kLoggedApplies) {
    LogF(kLogInf, "HandlingManager: applied override to vehicle %u (model %u, %u field(s))", id, model,
         static_cast<unsigned>(__builtin_popcountll(effective.mask)));
    auto tag = [&](int field) { return effective.Has(field) ? " (OVR)" : " (inherited)"; };
    auto f = [&](const HandlingBlock& b, int field) { return static_cast<double>(b.F(kHandlingFields[field].offset)); };
    LogF(kLogInf,
         "HandlingManager:   ride height - suspUpper %.3f->%.3f%s  suspLower %.3f->%.3f%s  comZ %.3f->%.3f%s  "
         "suspForce %.3f->%.3f%s",
         f(stock, 23), f(work, 23), tag(23), f(stock, 24), f(work, 24), tag(24), f(stock, 5), f(work, 5), tag(5),
         f(stock, 20), f(work, 20), tag(20));
  }
  return true;
}

void HandlingManager::RestoreStock(HandlingVehicleEntry& entry) {
  entry.applied = 0;
  const uint32_t vehicle = entry.handedTo;
  if (vehicle == 0) return;
  if (!IsValidEntity(vehicle)) {
    entry.handedTo = 0;  // gone: nothing uses the block through it
    return;
  }
  uint32_t current = 0;
  if (!Mem().ReadValue(vehicle + L::kVehicleHandling, current)) return;  // unknown: still counted as a user
  // The vehicle has moved to some other block, so the private one is free of it and the newer
  // pointer is left in place.
  if (current != entry.privateBlock) {
    entry.handedTo = 0;
    return;
  }
  // With no known stock block, or when the write faults, `handedTo` stays set and Erase will not
  // free the private block.
  if (entry.stock != 0 && SetVehicleHandling(vehicle, entry.stock)) entry.handedTo = 0;
}

void HandlingManager::Erase(std::map<uint16_t, HandlingVehicleEntry>::iterator it) {
  HandlingVehicleEntry& entry = it->second;
  RestoreStock(entry);
  // A block a live vehicle may still point at is never given back.
  if (entry.privateBlock != 0 && entry.handedTo == 0) GameBlocks().Free(entry.privateBlock);
  // This invalidates the iterator, so loops over the map take the next one before calling Erase.
  vehicles_.erase(it);
}

void HandlingManager::OnHandlingRpc(RakNet::BitStream& bs) {
  if (!ready_) return;
  uint8_t op = 0;
  uint16_t target = 0;
  if (!bs.Read(op) || !bs.Read(target)) return;
  HandlingOverride fields;
  if (op == 0 || op == 2) {
    uint8_t flags = 0, count = 0;
    if (!bs.Read(flags) || !bs.Read(count)) return;
    for (unsigned i = 0; i < count; ++i) {
      uint8_t field = 0;
      uint32_t value = 0;
      // A message that ends early is dropped whole, since nothing has been stored at this point.
      if (!bs.Read(field) || !bs.Read(value)) return;
      // Skipped only after its value was read, so the stream stays in step: an unknown field 40
      // costs its five bytes and the next pair is read correctly. A field sent twice keeps the
      // last value.
      if (field >= kHandlingFieldCount) continue;
      fields.mask |= uint64_t{1} << field;
      fields.value[field] = value;
    }
    fields.flags = flags;
  }
  switch (op) {
    case 0: {
      if (target >= kSampVehicleSlots || fields.Empty()) return;
      auto it = vehicles_.find(target);
      if (it == vehicles_.end()) {
        // The cap stops new entries only; vehicles that already have one can still be updated.
        if (vehicles_.size() >= kMaxVehicleOverrides) {
          if (!capWarned_) {
            capWarned_ = true;
            LogF(kLogWrn, "HandlingManager: vehicle-override cap reached - further overrides ignored");
          }
          return;
        }
        it = vehicles_.emplace(target, HandlingVehicleEntry{}).first;
      }
      HandlingVehicleEntry& entry = it->second;
      entry.own.Merge(fields);
      entry.flags = fields.flags;
      // The entry now holds fields of its own, so it must outlive the model override it may have
      // come from.
      entry.inherited = 0;
      // The result is ignored on purpose of retrying: the entry stays, and the pass applies it
      // once the vehicle can be reached.
      ApplyToVehicle(target, entry, deps_.samp->getVehiclePtr(target));
      return;
    }
    case 1: {
      auto it = vehicles_.find(target);
      // If a model override still covers this vehicle, the next pass gives it a new inherited
      // entry.
      if (it != vehicles_.end()) Erase(it);
      return;
    }
    case 2: {
      if (target < kFirstHandlingModel || target > kLastHandlingModel || fields.Empty()) return;
      auto it = models_.find(target);
      if (it == models_.end()) {
        if (models_.size() >= kMaxModelOverrides) return;
        it = models_.emplace(target, HandlingOverride{}).first;
      }
      it->second.Merge(fields);
      it->second.flags = fields.flags;
      // Vehicles of the model that already carry an override (inherited or
      // their own) take the changed fields on this pass too: the pass skips
      // an entry still applied to its vehicle.
      for (auto& [id, entry] : vehicles_)
        if (entry.model == target) entry.applied = 0;
      RunPass();
      return;
    }
    case 3: {
      // Removed before the loop so that ApplyToVehicle rebuilds entries with fields of their own
      // without the model's. Entries that only inherited are erased and return to stock.
      models_.erase(target);
      for (auto it = vehicles_.begin(); it != vehicles_.end();) {
        auto next = std::next(it);
        if (it->second.model == target) {
          if (it->second.own.Empty())
            Erase(it);
          else
            ApplyToVehicle(it->first, it->second, deps_.samp->getVehiclePtr(it->first));
        }
        it = next;
      }
      return;
    }
    case 4: {
      while (!vehicles_.empty()) Erase(vehicles_.begin());
      models_.clear();
      return;
    }
    default:
      return;
  }
}

void HandlingManager::RunPass() {
  uint32_t* const slots = snapshot_;
  const uint32_t count = deps_.samp->snapshotVehicles(slots);
  if (count == 0) {
    // Entries and their blocks are kept; clearing `applied` makes the pass apply them again when
    // vehicles return.
    for (auto& [id, entry] : vehicles_) entry.applied = 0;
    return;
  }
  const bool withModels = !models_.empty();
  // An unreadable model becomes 0, which matches no override because accepted models start at 400.
  auto modelOf = [](uint32_t vehicle) { return Mem().ReadOr<uint16_t>(vehicle + L::kEntityModel, 0); };
  for (auto it = vehicles_.begin(); it != vehicles_.end();) {
    auto next = std::next(it);
    const uint16_t id = it->first;
    HandlingVehicleEntry& entry = it->second;
    const uint32_t vehicle = id < kSampVehicleSlots ? slots[id] : 0;
    if (vehicle == 0) {
      entry.applied = 0;
    } else if (entry.inherited && entry.own.Empty() && !(withModels && models_.count(modelOf(vehicle)))) {
      // The entry existed only for a model override that no longer matches, for example when the
      // id now belongs to a vehicle of another model.
      Erase(it);
    } else if (entry.applied != vehicle ||
               Mem().ReadOr<uint32_t>(vehicle + L::kVehicleHandling, 0) != entry.privateBlock) {
      // Reached for a new vehicle under this id, after an earlier failure, or when the handling
      // pointer no longer leads to the private block.
      ApplyToVehicle(id, entry, vehicle);
    }
    it = next;
  }
  if (!withModels) return;
  // Vehicles of an overridden model get an entry of their own: one walk of
  // the slots, a block and then a run of empty ones skipped at once, which
  // stops at the last vehicle the snapshot counted.
  constexpr uint32_t kRun = 8, kBlock = 64;
  static_assert(kSampVehicleSlots % kRun == 0 && kBlock % kRun == 0);
  uint32_t seen = 0;
  for (uint32_t base = 0; base < kSampVehicleSlots && seen < count; base += kRun) {
    // The tail short of a whole block goes by runs.
    if (base % kBlock == 0 && base + kBlock <= kSampVehicleSlots && AllEmpty<kBlock>(slots + base)) {
      // The loop adds the last run itself: from base 64 this gives 120, and the loop's step makes
      // it 128, the next block.
      base += kBlock - kRun;
      continue;
    }
    if (AllEmpty<kRun>(slots + base)) continue;
    for (uint32_t i = base; i < base + kRun; ++i) {
      const uint32_t vehicle = slots[i];
      if (vehicle == 0) continue;
      ++seen;
      auto m = models_.find(modelOf(vehicle));
      if (m == models_.end()) continue;
      const uint16_t id = static_cast<uint16_t>(i);
      // Existing entries were already handled in the walk above.
      if (vehicles_.count(id)) continue;
      if (vehicles_.size() >= kMaxVehicleOverrides) return;
      HandlingVehicleEntry& entry = vehicles_.emplace(id, HandlingVehicleEntry{}).first->second;
      // Marks the entry as removable by the pass. It stays in the map even if the apply below
      // fails, so later passes retry it.
      entry.inherited = 1;
      entry.flags = m->second.flags;
      ApplyToVehicle(id, entry, vehicle);
    }
  }
}

void HandlingManager::Tick() {
  if (!ready_ || (vehicles_.empty() && models_.empty())) return;
  // Frames are counted only while overrides exist, because the check above returns first.
  if (++frame_ % kHandlingPassEvery != 0) return;
  RunPass();
}

void HandlingManager::RestoreAll() {
  // Cleared first, so messages and ticks are ignored from here until Init runs again.
  ready_ = false;
  while (!vehicles_.empty()) Erase(vehicles_.begin());
  models_.clear();
}

}  // namespace qv::gta
