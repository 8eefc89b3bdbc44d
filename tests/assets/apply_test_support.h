/*
 * Turns an apply request into wire bytes, passes them to the manager and decodes the answers into
 * values a test can compare. StartWithGame must come before CacheAsset, Apply and Frame, because
 * SetUp leaves the manager unset. Apply only delivers the message; queued work runs in Frame, and
 * Results then empties the shared sender.
 */
#pragma once
// The fixture that drives APPLY messages and frames through a manager over
// the recording apply game (fake_apply_game.h).
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "assets/fake_apply_game.h"
#include "support/log_capture.h"

namespace qv::test {

using assets::rw::ModelCategory;
using assets::rw::RefreshResult;

// Tests fill this with braces, so the field order matters; it follows the message.
struct Result {
  uint8_t mode;
  uint32_t target;
  uint8_t ok;
  uint32_t model;
  uint8_t extra;
  bool operator==(const Result&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Result& r) {
  return o << "{" << int(r.mode) << "," << r.target << "," << int(r.ok) << "," << r.model << "," << int(r.extra)
           << "}";
}

class ApplyFixture : public AssetFixture {
 protected:
  FakeApplyGame game;
  LogCapture log;

  void SetUp() override {
    AssetFixture::SetUp();
    // Zero lifts the time limit, so one Frame runs all that is ready unless a test sets a budget.
    config.Set("asset_apply_budget_ms", "0");
  }
  void StartWithGame() {
    transfers = std::make_unique<assets::TransferManager>(cache, limits);
    assets::AssetManagerDeps deps;
    deps.sender = &sender;
    deps.cache = &cache;
    deps.transfers = transfers.get();
    deps.config = &config;
    deps.memWatch = &mem;
    // This is what sets it apart from Start: a game is supplied and no HTTP fetch is configured.
    deps.game = &game;
    mgr = std::make_unique<assets::AssetManager>(deps);
    mgr->Init(cacheDir);
  }
  // Puts bytes in the cache under an asset id the catalogue knows.
  void CacheAsset(uint32_t id, uint8_t seed) {
    const Bytes data = Pattern(64, seed);
    ASSERT_TRUE(cache.Store(HashOf(data), data.data(), data.size()));
    Manifest({{id, 1, 0, HashOf(data)}});
  }
  void Apply(uint8_t mode, uint32_t target, uint32_t dff, uint32_t txd, uint32_t hint = 0, uint32_t col = 0,
             uint8_t kind = 0) {
    AssetWire w;
    w.u8(mode).u32(target).u32(dff).u32(txd);
    // Mode 1 carries hint, col and kind, 22 bytes in all. Other modes carry col alone, 17 bytes,
    // and drop hint and kind.
    if (mode == 1) {
      w.u32(hint).u32(col).u8(kind);
    } else {
      w.u32(col);
    }
    Feed([&](RakNet::BitStream& bs) { mgr->OnApply(bs); }, w.b);
  }
  // APPLY_RESULTs sent since the last call (other messages dropped).
  std::vector<Result> Results() {
    std::vector<Result> out;
    for (const Bytes& m : sender.Take()) {
      // 1 type byte + 1 mode + 4 target + 1 ok + 4 model + 1 extra = 12. The model starts at
      // offset 7, unaligned, hence memcpy.
      if (m.size() != 12 || m[0] != 7) continue;
      Result r{};
      r.mode = m[1];
      std::memcpy(&r.target, &m[2], 4);
      r.ok = m[6];
      std::memcpy(&r.model, &m[7], 4);
      r.extra = m[11];
      out.push_back(r);
    }
    return out;
  }
  void Frame() { mgr->OnGameProcess(); }
};

}  // namespace qv::test
