// POSIX stand-in of the enlarger's Windows edge. There is no portable way to
// stop another thread, so the swap is refused here; tests bind their own host.
#include <chrono>
#include <thread>

#include "core/pool/vehicle_pool_enlarger.h"

namespace qv::core {
namespace {

class PosixPoolEnlargerHost final : public PoolEnlargerHost {
 public:
  uint32_t GameAlloc(uint32_t size) override {
#if defined(__i386__)
    void* p = nullptr;
    if (!kGameAlloc.CallGuarded(&p, size)) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
#else
    return 0;
#endif
  }
  bool HoldGameThread() override { return false; }
  void ReleaseGameThread() override {}
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

PoolEnlargerHost& DefaultPoolEnlargerHost() {
  static PosixPoolEnlargerHost host;
  return host;
}

bool RecordPoolGameThread() { return true; }  // no thread to hold here

bool StartPoolEnlargerThread() {
  std::thread([] { VehiclePoolEnlarger::Instance().RunPoll(); }).detach();
  return true;
}

}  // namespace qv::core
