// Start-up services of the gate: the loaded settings.
#include "core/gate/server_gate_services.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "core/settings/config.h"

namespace qv::core::gate_detail {

std::string GetSetting(const std::string& key, const std::string& def) {
  Config& config = Config::Instance();
  std::shared_lock lock(config.Mutex());
  return config.GetRaw(key, def);
}

// The gate runs on the start-up thread and must report whether the value
// reached the file, but a stuck disk must not hold the game's start for long.
constexpr std::chrono::milliseconds kSettingWriteWait{2000};

bool SetSetting(const std::string& key, const std::string& value) {
  Config& config = Config::Instance();
  return config.Set(key, value) && config.Flush(kSettingWriteWait);
}

}  // namespace qv::core::gate_detail
