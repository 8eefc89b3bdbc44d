#pragma once
// Guards installed at attach, before the game loads its data: the vehicle
// definition line fix, two NULL vehicle-structure guards and a null-object
// guard. Their outcomes are logged later by the start-up thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/hooks/hook_site.h"
#include "platform/game_call.h"

namespace qv::core {

class HookManager;
class VehiclePoolEnlarger;

// The game routines the guards go in front of.
inline constexpr platform::GameRoutine<platform::CallConv::kCdecl, int(const char*)> kLoadVehicleObject{
    0x5B6F30, "LoadVehicleObject"};
inline constexpr platform::GameRoutine<platform::CallConv::kThiscall, int(void*)> kVehicleStructDummy{
    0x4C8E60, "VehicleStruct dummy"};
inline constexpr platform::GameRoutine<platform::CallConv::kThiscall, int(void*)> kVehicleStructHier{
    0x4C8BD0, "VehicleStruct hier"};
inline constexpr platform::GameRoutine<platform::CallConv::kThiscall,
                                       int(void*, uint32_t, uint32_t, uint32_t, uint32_t)>
    kNullObjectGuardTarget{0x691230, "null-object guard"};

// CVehicleModelInfo fields read by the guards.
inline constexpr uint32_t kModelInfoVehicleStruct = 0x5C;
inline constexpr uint32_t kModelInfoModel = 0x10;
inline constexpr uint32_t kModelInfoClass = 0x4A;

enum LineFixHookStatus : int { kLineFixNotAttempted = 0, kLineFixHooked = 1, kLineFixHookFailed = 2 };

enum AttachSite : size_t { kSiteLineFix, kSiteStructDummy, kSiteStructHier, kSiteNullObject, kAttachSiteCount };

// The sites in this build; empty where the process cannot hold the game's
// 32-bit code.
const HookSite* AttachHookSites(size_t* count);

class AttachGuards {
 public:
  struct Deps {
    HookManager* hooks = nullptr;
    const VehiclePoolEnlarger* pool = nullptr;  // whose outcome start-up reports
  };

  explicit AttachGuards(Deps deps) : deps_(deps) {}
  AttachGuards(const AttachGuards&) = delete;
  AttachGuards& operator=(const AttachGuards&) = delete;

  // Bound to HookManager::Instance() and VehiclePoolEnlarger::Instance(); the
  // detours count their hits here.
  static AttachGuards& Instance();

  // Hooks through HookManager; each is a no-op returning false when the
  // build has no sites.
  bool InstallLineFix();  // also records the status reported at start-up
  bool InstallVehicleStructGuards();
  bool InstallNullObjectGuard();

  int LineFixStatus() const { return lineFixStatus_.load(std::memory_order_acquire); }
  // The start-up lines for the line fix and for the pool enlarger.
  void LogLineFixOutcome();
  void LogPoolOutcome();

  // A vehicle model info the game's function may run on: not null and its
  // m_pVehicleStruct set (read guarded; a fault counts as missing).
  static bool HasVehicleStruct(uint32_t modelInfo);
  // Counts one skipped call; true (with the line) for the hits that are written.
  bool NullStructHit(const char* label, uint32_t modelInfo, std::string* line);
  static bool ShouldReportHit(uint32_t count) { return count <= 8 || count % 200 == 0; }
  static std::string FormatNullStructLine(const char* label, uint32_t count, uint32_t modelInfo);

 private:
  bool InstallSite(size_t site);

  Deps deps_;
  std::atomic<int> lineFixStatus_{kLineFixNotAttempted};
  std::atomic<uint32_t> nullStructHits_{0};
};

}  // namespace qv::core
