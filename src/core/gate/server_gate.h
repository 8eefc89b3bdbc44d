#pragma once
// Allowlist of servers the plug-in runs on. Decided twice: at load inside the
// DLL entry (raw command line and raw ini bytes only: no logger, no settings
// object, no DNS) and on the start-up thread with name resolution. An
// allowlist, not an access protection.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/line_sink.h"

namespace qv::core {

struct ServerTarget {
  std::string host;  // value after "-h"
  int port = 0;      // value after "-p", 0 when absent
  bool hasHost = false;
};

struct ResolvedPair {
  std::string host;
  std::string ip;
};

// Everything the gate takes from outside the process's own logic besides the
// OS seam's data folder and files. Production binds the Windows calls; tests
// supply command line, resolver and settings.
class GateSystem {
 public:
  virtual ~GateSystem() = default;
  virtual std::string CommandLine() = 0;
  // IPv4 texts the name resolves to; returns 0 or the resolver's error code.
  virtual int ResolveIpv4(const std::string& host, std::vector<std::string>* ips) = 0;
  // Loaded settings: start-up only, never from the DLL entry.
  virtual std::string GetSetting(const std::string& key, const std::string& def) = 0;
  virtual bool SetSetting(const std::string& key, const std::string& value) = 0;
};

// The built-in allowlist, used when `qv_servers` is absent or empty.
inline constexpr const char* kDefaultServerList =
    "play.qv-server.example:7777,192.0.2.10:7777,198.51.100.10:7777";

// Settings and files the gate reads at load (kept beside each other so the
// two readers stay in step).
inline constexpr const char* kGateKeyEnabled = "qv_servergate";
inline constexpr const char* kGateKeyServers = "qv_servers";
inline constexpr const char* kGateKeyResolved = "qv_servers_resolved";
inline constexpr size_t kGateIniReadLimit = 0x80000;
// Longest piece of a command-line host copied into a log line.
inline constexpr size_t kGateLoggedHostMax = 200;

class ServerGate {
 public:
  struct Deps {
    GateSystem* system = nullptr;
    LineSink* log = nullptr;  // start-up only, never from the DLL entry
  };

  explicit ServerGate(Deps deps) : system_(deps.system), log_(deps.log) {}
  ServerGate(const ServerGate&) = delete;
  ServerGate& operator=(const ServerGate&) = delete;

  // Bound to DefaultGateSystem() and the process log.
  static ServerGate& Instance();

  // Load-time verdict; false refuses the load.
  bool PreCheck();
  bool IsEnabled();
  ServerTarget ParseCommandLine();
  // Start-up allowlist from the loaded settings (default list when empty).
  std::vector<std::string> ReadServerList();
  // Full verdict with name resolution; remembers what allowed names resolved to.
  bool Check(const ServerTarget& target, const std::vector<std::string>& allowlist);
  std::vector<std::string> ResolveHost(const std::string& host);
  void RememberResolved(const std::vector<ResolvedPair>& pairs);
  // The start-up step: target line, off switch, verdict and its log lines.
  // False means start-up must stop.
  bool StartupCheck();

  std::string ReadIniRaw(std::string_view key);
  void LogRawRefusal(const std::string& host, int port);

  // Text rules, pure.
  static std::string FindArg(std::string_view commandLine, std::string_view flag);
  static void SplitHostPort(std::string_view entry, std::string* host, int* port);
  static std::vector<ResolvedPair> ParsePairs(std::string_view text);
  static std::vector<std::string> SplitList(std::string_view text);
  static std::string Trim(std::string_view text);
  static bool EqualsIgnoreCase(std::string_view a, std::string_view b);
  static bool IsLocalHost(std::string_view host);
  static bool IsIpv4Literal(std::string_view host);
  static bool PortsCompatible(int entryPort, int targetPort) {
    return entryPort == 0 || targetPort == 0 || entryPort == targetPort;
  }
  // atoi's reading of a number, clamped to int instead of overflowing.
  static int ParseInt(std::string_view text);
  // Value of `key` in ini bytes: first match, key ignoring case, value cut at ";" or "#".
  static std::string FindIniValue(std::string_view bytes, std::string_view key);
  // Host as it may appear in a log line: bounded, control bytes replaced.
  static std::string LoggableHost(std::string_view host);
  static std::string RefusalLine(const std::string& host, int port);
  static std::string Join(const std::vector<std::string>& items, std::string_view sep);

 private:
  GateSystem* system_;
  LineSink* log_;
};

// Production binding (Windows edge, or its POSIX stand-in).
GateSystem& DefaultGateSystem();

}  // namespace qv::core
