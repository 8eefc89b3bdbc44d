#pragma once
// A private LagCompClient over a scripted clock, settings and SampPool.
#include <memory>
#include <string>

#include "network/lagcomp/lag_comp.h"
#include "samp/pools/samp_pool.h"

namespace qv::test {

struct LagEnv {
  uint32_t now = 100000;
  bool smoothing = false;
  bool smoothingPresent = false;
  bool suppress = false;
  uint16_t localId = 0xFFFF;
  qv::network::SampPool pool{qv::network::SampPool::Deps{[] { return std::string("R5"); }, [] { return false; },
                                                         [](int, uint32_t, std::string*) { return false; }}};
};

inline LagEnv* g_lagEnv = nullptr;

inline const qv::network::LagCompDeps& TestLagCompDeps() {
  static const qv::network::LagCompDeps deps{
      [] { return g_lagEnv->now; },
      [] { return g_lagEnv->smoothing; },
      [] { return g_lagEnv->smoothingPresent; },
      [] { return g_lagEnv->suppress; },
      [] { return g_lagEnv->localId; },
      []() -> qv::network::SampPool& { return g_lagEnv->pool; },
  };
  return deps;
}

// Binds the environment for its lifetime and owns the client under test.
class LagEnvScope {
 public:
  LagEnvScope() { g_lagEnv = &env; }
  ~LagEnvScope() { g_lagEnv = nullptr; }
  LagEnv env;
  qv::network::LagCompClient client{TestLagCompDeps()};
};

}  // namespace qv::test
