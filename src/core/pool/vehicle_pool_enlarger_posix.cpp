// POSIX stand-in of the enlarger's Windows edge. There is no portable way to
// stop another thread, so the swap is refused here; tests bind their own host.
#include <chrono>
#include <thread>

#include "core/log/log.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "platform/fault_guard.h"

namespace qv::core {
namespace {

class PosixPoolEnlargerHost final : public PoolEnlargerHost {
 public:
  uint32_t GameAlloc(uint32_t size) override {
#if defined(__i386__)
    using AllocFn = void* (*)(uint32_t);
    void* p = nullptr;
    const auto fn = reinterpret_cast<AllocFn>(static_cast<uintptr_t>(kGameAllocAddress));
    if (!platform::RunGuarded([&] { p = fn(size); })) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
#else
    return 0;
#endif
  }
  bool HoldGameThread() override { return false; }
  void ReleaseGameThread() override {}
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void Log(int level, const char* text) override { LogF(static_cast<uint8_t>(level), "%s", text); }
};

}  // namespace

PoolEnlargerHost& DefaultPoolEnlargerHost() {
  static PosixPoolEnlargerHost host;
  return host;
}

bool StartPoolEnlargerThread() {
  std::thread([] { VehiclePoolEnlarger::Instance().RunPoll(); }).detach();
  return true;
}

}  // namespace qv::core
