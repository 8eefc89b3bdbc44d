#pragma once
// The gate's start-up services (loaded settings, logger), shared by the
// Windows binding and its POSIX stand-in.
#include <string>

namespace qv::core::gate_detail {

std::string GetSetting(const std::string& key, const std::string& def);
bool SetSetting(const std::string& key, const std::string& value);
void LogLine(int level, const std::string& text);

}  // namespace qv::core::gate_detail
