/*
 * Gives the asset tests a manager they can drive from one thread with hand-built messages.
 * AssetWire and the message builders produce the bytes, Feed wraps them in a stream, and the
 * fixture's short helpers pass that stream to the matching handler. What the manager sends ends up
 * in the recording sender. Lock rule breaks and the simulated free memory are kept in static
 * members, so they are shared by the whole process and must be reset for each test. A test sets
 * its options, calls Start, sends messages and leaves the stop and the final checks to TearDown.
 */
#pragma once
// Shared pieces of the asset tests: a sender that records what would leave,
// a lock-rule recorder, inbound message builders and a manager fixture over a
// temporary cache folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assets/asset_codec.h"
#include "assets/asset_lock.h"
#include "assets/asset_manager.h"
#include "assets/asset_sender.h"
#include "assets/cache_manager.h"
#include "assets/transfer_manager.h"
#include "core/settings/config.h"
#include "core/memwatch/mem_watch.h"
#include "platform/sha256.h"
#include "wire/bitstream.h"
#include "assets/recording_sender.h"
#include "support/fake_os.h"

namespace qv::test {

// Counts broken lock rules while alive.
class LockRuleRecorder {
 public:
  // The count is static and starts again from zero here, so two recorders alive at once would
  // disturb each other. The earlier handler comes back on destruction.
  LockRuleRecorder() { previous_ = assets::SetLockViolationHandler(&Record); count = 0; }
  ~LockRuleRecorder() { assets::SetLockViolationHandler(previous_); }
  static inline std::atomic<int> count{0};

 private:
  // The handler gets no object to work on, which is why the count is static; it is atomic because
  // locks may be taken on several threads.
  static void Record(const char*) { ++count; }
  assets::LockViolationHandler previous_;
};

// Little-endian byte writer for inbound messages.
struct AssetWire {
  Bytes b;
  AssetWire& u8(uint8_t v) { b.push_back(v); return *this; }
  // The low byte goes first, so 0x0102 is written as 02 01. u32 builds on this with the low half
  // first.
  AssetWire& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  AssetWire& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  AssetWire& raw(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  AssetWire& str(const std::string& s) { return raw(s.data(), s.size()); }
  AssetWire& hash(const assets::AssetHash& h) { return raw(h.data(), h.size()); }
};

inline assets::AssetHash HashOf(const Bytes& data) {
  assets::AssetHash h;
  core::Sha256::Digest(data.data(), data.size(), h.data());
  return h;
}

inline Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  // i * 7 alone repeats every 256 bytes, so i >> 9 adds one for each 512. With seed 1, byte 0 is 1
  // and byte 512 is 2, which makes swapped blocks show up in the hash.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

inline Bytes ManifestMsg(const std::vector<assets::ManifestEntry>& entries, int countOverride = -1) {
  AssetWire w;
  // An override of zero or more announces a count that need not match the entries that follow, for
  // tests of short or false messages.
  w.u16(static_cast<uint16_t>(countOverride >= 0 ? countOverride : static_cast<int>(entries.size())));
  for (const auto& e : entries) w.u32(e.assetId).u32(e.version).u8(e.kind).hash(e.sha256);
  return w.b;
}

inline Bytes XferBeginMsg(uint32_t xfer, uint32_t asset, uint32_t size, uint32_t chunks, const assets::AssetHash& sha,
                          uint8_t flags = 0) {
  return AssetWire().u32(xfer).u32(asset).u32(7).u8(3).u32(size).u32(chunks).hash(sha).u8(flags).b;
}

inline Bytes ChunkMsg(uint32_t xfer, uint32_t index, const uint8_t* data, uint16_t len) {
  return AssetWire().u32(xfer).u32(index).u16(len).raw(data, len).b;
}

// Feeds one message body to a handler, the way the binding table would.
template <class Handler>
void Feed(Handler&& handler, const Bytes& body) {
  RakNet::BitStream bs(body.data(), static_cast<uint32_t>(body.size()), true);
  handler(bs);
}

// A simulated address space whose one free block the test sets.
struct FakeSpace {
  // Starts at 2 GiB. It is static because the memory watch calls plain functions that receive no
  // object.
  static inline std::atomic<uint64_t> largestFree{1ull << 31};
  static void Range(uint64_t* lo, uint64_t* hi) { *lo = 0; *hi = 1ull << 32; }
  static bool Query(uint64_t address, core::MemRegion* r) {
    // The walk sees two regions: [0, free) is free and the rest up to 4 GiB is used. A query at
    // any address but 0 reports everything from there on as used, so the walk ends.
    const uint64_t free = largestFree.load();
    if (address == 0) {
      *r = {0, free, true};
    } else {
      *r = {address, (1ull << 32) - address, false};
    }
    return true;
  }
  static bool Counters(uint64_t* p, uint64_t* w) { *p = 0; *w = 0; return true; }
  static bool Laa() { return true; }
};
inline const core::MemWatchOs kFakeSpaceOs{&FakeSpace::Range, &FakeSpace::Query, &FakeSpace::Counters,
                                           &FakeSpace::Laa};

// One manager over its own cache, transfers, settings and address space.
class AssetFixture : public ::testing::Test {
 protected:
  FakeOs os;
  // Declared after os so that it is destroyed first, while the fake it points to still exists.
  platform::ScopedOsBinding bindOs{os};
  TempFolder tmp;
  std::string cacheDir = tmp.Path() + "/qv-cache";
  core::Config config;
  RecordingSender sender;
  LockRuleRecorder lockRule;
  core::MemWatch mem{kFakeSpaceOs};
  assets::CacheManager cache;
  // The manager gets raw pointers to the members above, so the order matters: members are
  // destroyed from last to first, and mgr goes before transfers, cache and sender.
  std::unique_ptr<assets::TransferManager> transfers;
  std::unique_ptr<assets::AssetManager> mgr;
  assets::HttpFetch fetch;
  assets::TransferLimits limits;

  void SetUp() override {
    // A size set by an earlier test would otherwise carry over into this one.
    FakeSpace::largestFree = 1ull << 31;
    config.Set("asset_stall_timeout_ms", "20000");
  }
  // Builds and starts the manager; tests set fetch, limits and settings first.
  void Start(uint32_t httpStopBoundMs = 2000) {
    // Takes the limits as they stand now, which is why tests set them before the call.
    transfers = std::make_unique<assets::TransferManager>(cache, limits);
    assets::AssetManagerDeps deps;
    deps.sender = &sender;
    deps.cache = &cache;
    deps.transfers = transfers.get();
    deps.config = &config;
    deps.memWatch = &mem;
    deps.fetch = fetch;
    deps.httpStopBoundMs = httpStopBoundMs;
    mgr = std::make_unique<assets::AssetManager>(deps);
    mgr->Init(cacheDir);
  }
  void TearDown() override {
    // The manager stops before the transfers it uses, and the counts are read last so that they
    // include breaks during the stop. The null checks cover tests that never call Start.
    if (mgr) mgr->Shutdown();
    if (transfers) transfers->Stop();
    EXPECT_EQ(LockRuleRecorder::count.load(), 0) << "an asset lock rule was broken";
    EXPECT_EQ(sender.sentUnderLock.load(), 0) << "a message was sent with an asset lock held";
  }

  void Manifest(const std::vector<assets::ManifestEntry>& e) {
    Feed([&](RakNet::BitStream& bs) { mgr->OnManifest(bs); }, ManifestMsg(e));
  }
  // Chunk count and hash are worked out from data, so the announcement matches what SendAll
  // delivers. A test that wants a mismatch builds the message itself.
  void Begin(uint32_t xfer, uint32_t asset, const Bytes& data, uint8_t flags = 0) {
    Feed([&](RakNet::BitStream& bs) { mgr->OnXferBegin(bs); },
         XferBeginMsg(xfer, asset, static_cast<uint32_t>(data.size()),
                      assets::ExpectedChunkCount(static_cast<uint32_t>(data.size())), HashOf(data), flags));
  }
  void Chunk(uint32_t xfer, uint32_t index, const uint8_t* data, uint16_t len) {
    Feed([&](RakNet::BitStream& bs) { mgr->OnXferChunk(bs); }, ChunkMsg(xfer, index, data, len));
  }
  // Sends every chunk of `data` for `xfer`.
  void SendAll(uint32_t xfer, const Bytes& data) {
    // Splits by 400 bytes: 1000 bytes give chunks of 400, 400 and 200, while 800 give exactly two.
    // Empty data sends nothing.
    for (uint32_t i = 0; i * 400 < data.size(); ++i) {
      const size_t n = std::min<size_t>(400, data.size() - i * 400);
      Chunk(xfer, i, data.data() + i * 400, static_cast<uint16_t>(n));
    }
  }
  // Native form, so that the result can go straight to file functions and be compared with other
  // native paths.
  std::string CachedFile(const Bytes& data) { return platform::NativePath(cache.PathFor(HashOf(data))); }
};

}  // namespace qv::test
