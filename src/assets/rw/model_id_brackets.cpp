/*
 * Lets game routines that key on a model id treat a vehicle wearing a clone id as its parent.
 * InstallModelIdBrackets records the clone-parent pair and puts in the hooks; from then on a game
 * call enters the row's detour, which passes its index to BracketBody, and that swaps the id,
 * calls on through the trampoline and swaps back. The map, the trampolines and the installed flags
 * are file-wide state without a lock. One row index ties the tables together, so their orders must
 * change together.
 */
#include "assets/rw/model_id_brackets.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_routines.h"
#include "assets/rw/vehicle_refresh.h"
#include "core/hooks/hook_manager.h"
#include "core/log/log.h"
#include "platform/game_memory.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;

// Row order is fixed by the other tables: row 3, GetTowHitchPos, takes kBracketArgs[3] = 3 stack
// arguments and so has a three-argument detour, and row 6 must stay the plane's ProcessControl,
// which kBracketPlaneProcessControl names.
const std::array<BracketRow, kBracketCount> kBracketRows = {{
    {R::kAutomobileProcessControl.Address(), "Auto::ProcessCtl"},
    {R::kSetTowLink.Address(), "SetTowLink"},
    {R::kBreakTowLink.Address(), "BreakTowLink"},
    {R::kGetTowHitchPos.Address(), "GetTowHitchPos"},
    {R::kGetTowBarPos.Address(), "GetTowBarPos"},
    {R::kAutomobilePreRender.Address(), "Auto::PreRender"},
    {R::kPlaneProcessControl.Address(), "Plane::ProcessCtl"},
    {R::kPlanePreRender.Address(), "Plane::PreRender"},
}};

namespace {

// The hook site receives a slot's address, so these need static storage; BracketBody reads its
// slot on every call.
std::array<void*, kBracketCount> g_trampolines{};
std::array<bool, kBracketCount> g_installed{};

qv::core::HookResult InstallThroughManager(const qv::core::HookSite& site) {
  return qv::core::HookManager::Instance().Install(site);
}
const BracketHooks kProduction{&qv::core::HookManager::IsBackendReady, &InstallThroughManager};

// Idempotent per row: a hooked row reports true without a second hook, and a failed one keeps its
// flag false.
bool InstallOne(int i, const BracketHooks& hooks) {
  if (g_installed[i]) return true;
  const qv::core::HookSite site{kBracketRows[i].label, kBracketRows[i].address, BracketDetour(i), &g_trampolines[i]};
  g_installed[i] = hooks.install(site).ok();
  return g_installed[i];
}

// Puts the parent's id into the vehicle for its lifetime.
class ModelSwap {
 public:
  // vehicle_ is set only after the write succeeds, so an early return leaves an object whose
  // destructor does nothing. With 5000 -> 432 in the map, a vehicle carrying 5000 gets 432 and
  // saved_ holds 5000.
  explicit ModelSwap(uint32_t vehicle) {
    if (vehicle == 0 || BracketMap().empty()) return;
    uint16_t model = 0;
    if (!Mem().ReadValue(vehicle + A::kEntityModel, model)) return;
    const auto it = BracketMap().find(model);
    if (it == BracketMap().end()) return;
    if (!Mem().WriteValue<uint16_t>(vehicle + A::kEntityModel, static_cast<uint16_t>(it->second))) return;
    vehicle_ = vehicle;
    saved_ = model;
    parent_ = it->second;
  }
  ~ModelSwap() {
    if (vehicle_ != 0) Mem().WriteValue<uint16_t>(vehicle_ + A::kEntityModel, saved_);
  }
  // A copy would write the saved id back a second time, when its own life ends.
  ModelSwap(const ModelSwap&) = delete;
  ModelSwap& operator=(const ModelSwap&) = delete;
  int32_t Parent() const { return parent_; }

 private:
  uint32_t vehicle_ = 0;
  uint16_t saved_ = 0;
  // Stays -1 when nothing was swapped, which BracketBody's "> 0" test relies on.
  int32_t parent_ = -1;
};

}  // namespace

std::map<int32_t, int32_t>& BracketMap() {
  static std::map<int32_t, int32_t> map;
  return map;
}

const BracketHooks& ProductionBracketHooks() { return kProduction; }

uint32_t BracketTrampoline(int index) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_trampolines[static_cast<size_t>(index)]));
}
bool BracketInstalled(int index) { return g_installed[static_cast<size_t>(index)]; }

void ResetBracketsForTest() {
  g_trampolines.fill(nullptr);
  g_installed.fill(false);
  BracketMap().clear();
}

// The swap is declared first so that it outlives the game call: the return value is computed under
// the parent's id, then the destructor restores the clone's.
uint32_t BracketBody(int index, uint32_t vehicle, uint32_t a, uint32_t b, uint32_t c) {
  ModelSwap swap(vehicle);
  if (index == kBracketPlaneProcessControl && swap.Parent() > 0)
    VehicleRefresh::Instance().ApplyPlaneSpecial(vehicle, swap.Parent());
  const uint32_t trampoline = BracketTrampoline(index);
  // The trampoline must be called with the routine's own argument count, because a thiscall callee
  // pops its stack arguments itself.
  switch (kBracketArgs[static_cast<size_t>(index)]) {
    case 2: return R::BracketTwoArgs(trampoline, kBracketRows[index].label)(vehicle, a, b);
    case 3: return R::BracketThreeArgs(trampoline, kBracketRows[index].label)(vehicle, a, b, c);
    default: return R::BracketNoArgs(trampoline, kBracketRows[index].label)(vehicle);
  }
}

void InstallModelIdBrackets(int32_t cloneId, int32_t parentId, const BracketHooks& hooks) {
  if (cloneId < 1 || parentId < 1) return;
  // Recorded before any hook is tried, so the pair is kept even when hooking fails below; a
  // repeated clone id takes the newer parent.
  BracketMap()[cloneId] = parentId;
  // Row 0 stands for the whole set. Once it is in, a further clone needs only its map entry, and
  // rows that failed earlier are not tried again.
  if (g_installed[0]) return;
  if (!hooks.backendReady()) {
    LogF(kLogWrn,
         "RenderWare: MinHook unavailable - special vehicles keep the clone id and will lose their tank gun / tow "
         "hitch");
    return;
  }
  // Tried alone and first: if it fails, no other row is hooked, and the next call starts over.
  if (!InstallOne(0, hooks)) {
    LogF(kLogWrn,
         "RenderWare: could not hook CAutomobile::ProcessControl - a skinned tank/tow truck will keep the skin but "
         "lose its special behaviour");
    return;
  }
  int installed = 1;
  std::string failed;
  for (int i = 1; i < kBracketCount; ++i) {
    if (InstallOne(i, hooks)) {
      ++installed;
    } else if (failed.size() + std::strlen(kBracketRows[i].label) + 1 < 192) {
      // The seven labels with their spaces come to 103 characters, so the list fits both this
      // bound and the log's %.180s.
      failed += kBracketRows[i].label;
      failed += ' ';
    }
  }
  LogF(kLogInf,
       "RenderWare: %d of %d model-id brackets installed - special vehicles keep their behaviour while wearing a "
       "per-instance skin",
       installed, kBracketCount);
  if (installed < kBracketCount)
    LogF(kLogWrn,
         "RenderWare: these brackets did NOT install: %.180s- the matching behaviour (towing, moving parts, tank "
         "suspension) stays broken on skinned special vehicles",
         failed.c_str());
}

#if !(defined(__i386__) || defined(_M_IX86))
// No game code runs in a 64-bit process: the hook gets native functions a test calls as the game would.
namespace {
// The game passes no row number, so each row gets its own instantiation with the index built in.
template <int I>
uint32_t Native0(uint32_t v) {
  return BracketBody(I, v, 0, 0, 0);
}
template <int I>
uint32_t Native2(uint32_t v, uint32_t a, uint32_t b) {
  return BracketBody(I, v, a, b, 0);
}
template <int I>
uint32_t Native3(uint32_t v, uint32_t a, uint32_t b, uint32_t c) {
  return BracketBody(I, v, a, b, c);
}
}  // namespace

void* BracketDetour(int index) {
  static void* const kDetours[kBracketCount] = {
      reinterpret_cast<void*>(&Native0<0>), reinterpret_cast<void*>(&Native2<1>), reinterpret_cast<void*>(&Native0<2>),
      reinterpret_cast<void*>(&Native3<3>), reinterpret_cast<void*>(&Native3<4>), reinterpret_cast<void*>(&Native0<5>),
      reinterpret_cast<void*>(&Native0<6>), reinterpret_cast<void*>(&Native0<7>)};
  return kDetours[index];
}
#endif

}  // namespace qv::assets::rw
