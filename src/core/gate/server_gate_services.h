#pragma once
// The gate's start-up services (loaded settings), shared by the
// Windows binding and its POSIX stand-in.
#include <string>

#include "core/gate/server_gate.h"

namespace qv::core::gate_detail {

std::string GetSetting(const std::string& key, const std::string& def);
bool SetSetting(const std::string& key, const std::string& value);

// The part of a production binding that is the same on every platform.
class ServicesGateSystem : public GateSystem {
 public:
  std::string GetSetting(const std::string& key, const std::string& def) override {
    return gate_detail::GetSetting(key, def);
  }
  bool SetSetting(const std::string& key, const std::string& value) override {
    return gate_detail::SetSetting(key, value);
  }
};

}  // namespace qv::core::gate_detail
