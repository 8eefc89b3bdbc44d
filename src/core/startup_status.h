#pragma once
// Outcomes of attach-time work (under the loader lock the log is not open yet):
// recorded here and reported by the start-up thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::core {

enum LoadVehicleGuardStatus : int { kLvgNotAttempted = 0, kLvgHooked = 1, kLvgFailed = 2 };

enum PoolEnlargerStatus : int {
  kPoolPending = 0,
  kPoolEnlarged = 1,
  kPoolFailed = 2,
  kPoolPendingPoll = 3,
  kPoolAlreadyLarge = 4,
  kPoolMissedWindow = 5,
  kPoolNeverAppeared = 6,
};

inline constexpr size_t kSplashLineSize = 192;

struct StartupStatus {
  std::atomic<int> loadVehicleGuard{kLvgNotAttempted};
  std::atomic<int> poolEnlarger{kPoolPending};
  char splashLine[kSplashLineSize] = {};  // filled at attach, logged once by start-up
  bool splashHooked = false;
  bool splashLogged = false;
};

StartupStatus& GetStartupStatus();

}  // namespace qv::core
