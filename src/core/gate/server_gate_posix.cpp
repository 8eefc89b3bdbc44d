// POSIX stand-in of the gate's Windows edge, so the host tiers link the same
// gate.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/gate/server_gate.h"
#include "core/gate/server_gate_services.h"

namespace qv::core {
namespace {

class PosixGateSystem final : public gate_detail::ServicesGateSystem {
 public:
  std::string CommandLine() override {
    // /proc/self/cmdline: arguments separated by NUL, joined with spaces here.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // A file that cannot be opened yields an empty line, in which FindArg finds no host.
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    return line;
  }

  int ResolveIpv4(const std::string& host, std::vector<std::string>* ips) override {
    ips->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type is asked for, so an address does not come back once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int err = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // On failure there is no result list to free, and ips stays empty.
    if (err != 0) return err;
    for (addrinfo* p = res; p; p = p->ai_next) {
      if (p->ai_family != AF_INET || !p->ai_addr || p->ai_addrlen < sizeof(sockaddr_in)) continue;
      const auto* b =
          reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr);
      char text[22];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      ips->push_back(text);
    }
    freeaddrinfo(res);
    return 0;
  }

};

}  // namespace

// Built on first use and alive until the process ends, as ServerGate keeps a pointer to it.
GateSystem& DefaultGateSystem() {
  static PosixGateSystem system;
  return system;
}

}  // namespace qv::core
