// POSIX stand-in: no chat client is ever reachable, which is the common case
// on Windows as well.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/presence/discord_rpc_pipe.h"

namespace qv::core {
namespace {

class NoPresencePipe final : public PresencePipe {
 public:
  bool Open(int) override { return false; }
  bool IsOpen() const override { return false; }
  void Close() override {}
  bool Write(const uint8_t*, uint32_t) override { return false; }
  bool Peek(uint32_t&) override { return false; }
  bool Read(uint8_t*, uint32_t, uint32_t&) override { return false; }
};

class PosixPresenceClock final : public PresenceClock {
 public:
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  int64_t Now() override { return static_cast<int64_t>(::time(nullptr)); }
  uint32_t TickCount() override {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  uint32_t ProcessId() override { return static_cast<uint32_t>(::getpid()); }
};

}  // namespace

std::unique_ptr<PresencePipe> MakePlatformPresencePipe(const std::string&) {
  return std::make_unique<NoPresencePipe>();
}

PresenceClock& PlatformPresenceClock() {
  static PosixPresenceClock clock;
  return clock;
}

}  // namespace qv::core
