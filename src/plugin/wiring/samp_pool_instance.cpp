// Production wiring of the process-wide SampPool.
#include <string>

#include "core/settings/config.h"
#include "samp/pools/samp_pool.h"
#include "samp/pools/samp_pool_lifecycle.h"
#include "network/peersync/peer_sync.h"

namespace qv::network {
namespace {

// The setting is read when the pool asks; without one the answer is R5.
std::string FallbackVersion() { return qv::core::Config::Instance().GetString("samp_fallback_version", "R5"); }
bool ActorPoolScan() { return qv::core::Config::Instance().GetBool("actor_pool_scan", false); }

}  // namespace

// The first call builds the pool. LivePeerNameOf goes in as a plain function, so PeerSyncManager
// isn't constructed here but when a name is first asked for.
SampPool& SampPool::Instance() {
  static SampPool pool(Deps{&FallbackVersion, &ActorPoolScan, &LivePeerNameOf});
  return pool;
}

bool InitSampPool(uint32_t base, uint32_t size) { return SampPool::Instance().Init(base, size); }

}  // namespace qv::network
