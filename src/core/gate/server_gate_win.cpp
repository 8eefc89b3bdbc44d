// Windows edge of the server gate: command line, environment, direct file
// access (usable under the loader lock) and name resolution through Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "core/gate/server_gate.h"
#include "core/gate/server_gate_services.h"

namespace qv::core {
namespace {

class WinGateSystem final : public gate_detail::ServicesGateSystem {
 public:
  std::string CommandLine() override {
    const char* line = GetCommandLineA();
    return line ? std::string(line) : std::string();
  }

  std::string LocalAppData() override {
    const DWORD need = GetEnvironmentVariableA("LOCALAPPDATA", nullptr, 0);
    if (need == 0) return {};
    std::string value(need, '\0');
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", value.data(), need);
    if (n == 0 || n >= need) return {};
    value.resize(n);
    return value;
  }

  bool ReadFileBounded(const std::string& path, size_t limit, std::string* out) override {
    out->clear();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    while (out->size() < limit) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(sizeof chunk, limit - out->size()));
      DWORD got = 0;
      if (!ReadFile(h, chunk, want, &got, nullptr) || got == 0) break;
      out->append(chunk, got);
    }
    CloseHandle(h);
    return true;
  }

  void AppendFile(const std::string& path, const std::string& bytes) override {
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }

  int ResolveIpv4(const std::string& host, std::vector<std::string>* ips) override {
    ips->clear();
    WSADATA wsa;
    const bool started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int err = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (err == 0) {
      for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr || p->ai_addrlen < sizeof(sockaddr_in)) continue;
        const auto* b = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
        char text[22];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        ips->push_back(text);
      }
      freeaddrinfo(res);
    }
    if (started) WSACleanup();
    return err;
  }

};

}  // namespace

GateSystem& DefaultGateSystem() {
  static WinGateSystem system;
  return system;
}

}  // namespace qv::core
