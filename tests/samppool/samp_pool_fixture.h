#pragma once
// A SampPool over SimMemory with one build's pools laid out, settings and the
// peer view scripted by the test.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "samp/pools/samp_pool.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"
#include "support/sim_samp_pools.h"

namespace qv::test {

struct PoolSettings {
  std::string fallback = "R5";
  bool actorScan = false;
  std::map<int, std::string> livePeers;
};

inline PoolSettings* gPoolSettings = nullptr;

inline qv::network::SampPool::Deps ScriptedPoolDeps() {
  return {[] { return gPoolSettings->fallback; }, [] { return gPoolSettings->actorScan; },
          [](int id, uint32_t, std::string* name) {
            auto it = gPoolSettings->livePeers.find(id);
            if (it == gPoolSettings->livePeers.end()) return false;
            *name = it->second;
            return true;
          }};
}

class SampPoolFixture {
 protected:
  SampPoolFixture() { gPoolSettings = &settings_; }
  ~SampPoolFixture() { gPoolSettings = nullptr; }

  // Lays out `version`'s pools and initialises a fresh SampPool over them.
  qv::network::SampPool& Start(uint8_t version, bool withPools = true) {
    sim_ = std::make_unique<SimSampPools>(mem_, SimPoolLayoutOf(version), withPools);
    pool_ = std::make_unique<qv::network::SampPool>(ScriptedPoolDeps());
    pool_->Init(SimSampPools::kSampBase, SimSampPools::kSampSize);
    return *pool_;
  }

  SimMemory mem_;
  ScopedMemBinding binding_{mem_};
  LogCapture log_;
  PoolSettings settings_;
  std::unique_ptr<SimSampPools> sim_;
  std::unique_ptr<qv::network::SampPool> pool_;
};

}  // namespace qv::test
