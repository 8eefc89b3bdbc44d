// POSIX stand-in: there is no Windows address space to walk on the test tiers,
// so the walk fails and the guard allows everything.
#include "core/memwatch/mem_watch.h"
#include "platform/sys_time.h"

namespace qv::core {
namespace {

void Range(uint64_t* minAddress, uint64_t* maxAddress) {
  *minAddress = 0x10000;
  *maxAddress = 0x7FFEFFFF;
}
bool Query(uint64_t, MemRegion*) { return false; }
bool Counters(uint64_t*, uint64_t*) { return false; }
bool LargeAddressAware() { return false; }
uint32_t Tick() { return RealSysTime().tickMs(); }

constexpr MemWatchOs kReal{&Range, &Query, &Counters, &LargeAddressAware, &Tick};

}  // namespace

const MemWatchOs& RealMemWatchOs() { return kReal; }

}  // namespace qv::core
