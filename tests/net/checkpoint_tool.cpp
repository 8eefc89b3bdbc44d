// The network checkpoint as a program of its own, for tests that drive a
// real browser engine through it: prints "port <n>" once it listens, writes
// its log lines to stderr, and runs until its standard input closes.
//   qv_checkpoint_tool [--allow <comma list of hosts>]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "core/checkpoint/checkpoint_proxy.h"
#include "platform/net/tcp_socket.h"
#include "platform/os_env.h"

namespace {

class StderrSink final : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view text) override {
    std::lock_guard<std::mutex> l(lock_);
    std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    std::fflush(stderr);
  }

 private:
  std::mutex lock_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string allowed;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--allow") == 0) allowed = argv[++i];
  StderrSink sink;
  qv::core::CheckpointProxy proxy(qv::core::CheckpointProxyDeps{
      &sink,
      [allowed] { return allowed; },
      &qv::platform::net::ResolveName,
      &qv::core::IsLocalNetworkAddress,
      [] { return qv::platform::RealOs().TickCount(); },
  });
  if (!proxy.Init()) return 1;
  std::printf("port %u\n", unsigned(proxy.Port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  proxy.Shutdown();
  return 0;
}
