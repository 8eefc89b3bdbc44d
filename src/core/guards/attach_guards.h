#pragma once
// Guards installed at attach, before the game loads its data: the vehicle
// definition line fix, two NULL vehicle-structure guards and a null-object
// guard. Their outcomes are logged later by the start-up thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::core {

inline constexpr uint32_t kLoadVehicleObjectAddress = 0x5B6F30;
inline constexpr uint32_t kVehicleStructDummyAddress = 0x4C8E60;
inline constexpr uint32_t kVehicleStructHierAddress = 0x4C8BD0;
inline constexpr uint32_t kNullObjectGuardAddress = 0x691230;

// CVehicleModelInfo fields read by the guards.
inline constexpr uint32_t kModelInfoVehicleStruct = 0x5C;
inline constexpr uint32_t kModelInfoModel = 0x10;
inline constexpr uint32_t kModelInfoClass = 0x4A;

enum LineFixHookStatus : int { kLineFixNotAttempted = 0, kLineFixHooked = 1, kLineFixHookFailed = 2 };

// One detour site: the game's function, our detour and where the trampoline
// to the game's code is kept.
struct AttachHookSite {
  const char* name;
  uint32_t target;
  void* detour;
  void** trampoline;
};
enum AttachSite : size_t { kSiteLineFix, kSiteStructDummy, kSiteStructHier, kSiteNullObject, kAttachSiteCount };

// The sites in this build; empty where the process cannot hold the game's
// 32-bit code.
const AttachHookSite* AttachHookSites(size_t* count);

class AttachGuards {
 public:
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

  void ResetForTest() {
    nullStructHits_.store(0);
    lineFixStatus_.store(kLineFixNotAttempted);
  }

 private:
  AttachGuards() = default;
  bool InstallSite(size_t site);

  std::atomic<int> lineFixStatus_{kLineFixNotAttempted};
  std::atomic<uint32_t> nullStructHits_{0};
};

}  // namespace qv::core
