// Start-up services of the gate: the loaded settings.
#include "core/gate/server_gate_services.h"

#include <mutex>
#include <shared_mutex>

#include "core/settings/config.h"

namespace qv::core::gate_detail {

std::string GetSetting(const std::string& key, const std::string& def) {
  Config& config = Config::Instance();
  std::shared_lock lock(config.Mutex());
  return config.GetRaw(key, def);
}

bool SetSetting(const std::string& key, const std::string& value) { return Config::Instance().Set(key, value); }

}  // namespace qv::core::gate_detail
