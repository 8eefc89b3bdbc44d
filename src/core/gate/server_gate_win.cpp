// Windows edge of the server gate: the command line and name resolution
// through Winsock.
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

  int ResolveIpv4(const std::string& host, std::vector<std::string>* ips) override {
    ips->clear();
    WSADATA wsa;
    // getaddrinfo needs Winsock started. The result is kept because WSACleanup must balance a
    // successful start alone; after a failed start getaddrinfo reports its own error.
    const bool started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int err = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // The list exists just on success, so it is read and freed inside this branch.
    if (err == 0) {
      for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr || p->ai_addrlen < sizeof(sockaddr_in)) continue;
        // The address lies in memory in network order, so b[0] is the first written octet.
        const auto* b = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
        char text[22];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        ips->push_back(text);
      }
      freeaddrinfo(res);
    }
    // Comes after freeaddrinfo, when the addresses are already copied into ips.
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
