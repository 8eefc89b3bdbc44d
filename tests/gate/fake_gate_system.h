#pragma once
// Gate seam for tests: command line, resolver answers and settings are given.
// The data folder's files come from GateOs. GateRig is a gate of its own over
// such a system, its log lines recorded.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/gate/server_gate.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"

namespace qv::test {

class FakeGateSystem final : public core::GateSystem {
 public:
  std::string commandLine;
  std::map<std::string, std::vector<std::string>> dns;  // missing name: resolver error
  std::map<std::string, std::string> settings;
  bool settingsWritable = true;

  std::vector<std::string> resolved;                           // names asked

  std::string CommandLine() override { return commandLine; }
  int ResolveIpv4(const std::string& host, std::vector<std::string>* ips) override {
    resolved.push_back(host);
    auto it = dns.find(host);
    if (it == dns.end()) return 11001;
    *ips = it->second;
    return 0;
  }
  std::string GetSetting(const std::string& key, const std::string& def) override {
    auto it = settings.find(key);
    return it == settings.end() ? def : it->second;
  }
  bool SetSetting(const std::string& key, const std::string& value) override {
    if (!settingsWritable) return false;
    settings[key] = value;
    return true;
  }
};

// The OS seam of a gate test: LOCALAPPDATA set, the data folder's files in memory.
struct GateOs {
  static constexpr const char* kLocalAppData = "C:\\Users\\p\\AppData\\Local";
  FakeOs os;
  platform::ScopedOsBinding bind{os};
  GateOs() {
    os.files.onDisk = false;
    os.environment["LOCALAPPDATA"] = kLocalAppData;
  }
  void Ini(const std::string& text) { os.files.Put(std::string(kLocalAppData) + "\\qv-plugin\\qv-plugin.ini", text); }
};

struct GateRig {
  explicit GateRig(core::GateSystem& system) : gate({&system, &log}) {}
  // The recorded lines as (level, text).
  std::vector<std::pair<int, std::string>> Logged() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& l : log.lines) out.emplace_back(l.level, l.text);
    return out;
  }
  RecordingSink log;
  core::ServerGate gate;
};

}  // namespace qv::test
