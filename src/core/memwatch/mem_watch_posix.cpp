// POSIX stand-in: there is no Windows address space to walk on the test tiers,
// so the walk fails and the guard allows everything.
#include "core/memwatch/mem_watch.h"

namespace qv::core {
namespace {

void Range(uint64_t* minAddress, uint64_t* maxAddress) {
  *minAddress = 0x10000;
  *maxAddress = 0x7FFEFFFF;
}
bool Query(uint64_t, MemRegion*) { return false; }
bool Counters(uint64_t*, uint64_t*) { return false; }
bool LargeAddressAware() { return false; }

constexpr MemWatchOs kReal{&Range, &Query, &Counters, &LargeAddressAware};

}  // namespace

const MemWatchOs& RealMemWatchOs() { return kReal; }

}  // namespace qv::core
