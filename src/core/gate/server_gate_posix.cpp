// POSIX stand-in of the gate's Windows edge, so the host tiers link the same
// gate; paths keep the Windows separator and are mapped here.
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

std::string PosixPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

class PosixGateSystem final : public gate_detail::ServicesGateSystem {
 public:
  std::string CommandLine() override {
    // /proc/self/cmdline: arguments separated by NUL, joined with spaces here.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    return line;
  }

  std::string LocalAppData() override {
    const char* v = std::getenv("LOCALAPPDATA");
    return v ? std::string(v) : std::string();
  }

  bool ReadFileBounded(const std::string& path, size_t limit, std::string* out) override {
    out->clear();
    std::FILE* f = std::fopen(PosixPath(path).c_str(), "rb");
    if (!f) return false;
    char chunk[4096];
    while (out->size() < limit) {
      size_t want = std::min(sizeof chunk, limit - out->size());
      size_t got = std::fread(chunk, 1, want, f);
      if (got == 0) break;
      out->append(chunk, got);
    }
    std::fclose(f);
    return true;
  }

  void AppendFile(const std::string& path, const std::string& bytes) override {
    std::FILE* f = std::fopen(PosixPath(path).c_str(), "ab");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  int ResolveIpv4(const std::string& host, std::vector<std::string>* ips) override {
    ips->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int err = getaddrinfo(host.c_str(), nullptr, &hints, &res);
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

GateSystem& DefaultGateSystem() {
  static PosixGateSystem system;
  return system;
}

}  // namespace qv::core
