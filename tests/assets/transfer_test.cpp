// Chunk transfers: admission limits, resume, reassembly, stalls and the worker.
#include "assets/file_digest.h"
#include "asset_test_support.h"

namespace qv::test {
namespace {

using assets::AssetMeta;

// Size, chunk count and hash all come from the same data, so the metadata is consistent by
// default. A test that needs a mismatch has to spoil a field afterwards or build the metadata from
// different data.
AssetMeta MetaFor(uint32_t assetId, const Bytes& data, uint8_t flags = 0) {
  AssetMeta m;
  m.assetId = assetId;
  m.size = static_cast<uint32_t>(data.size());
  m.chunkCount = assets::ExpectedChunkCount(m.size);
  m.sha256 = HashOf(data);
  m.flags = flags;
  return m;
}

struct Outcome {
  uint32_t transferId;
  uint32_t assetId;
  bool ok;
  // Sampled inside the callback itself, because the lock state means nothing once the callback has
  // returned.
  uint8_t locksHeld;
};

class Transfers : public ::testing::Test {
 protected:
  FakeOs os;
  platform::ScopedOsBinding bindOs{os};
  TempFolder tmp;
  LockRuleRecorder lockRule;
  assets::CacheManager cache;
  std::unique_ptr<assets::TransferManager> tm;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Outcome> outcomes;

  // The callback may run on the worker's thread while the test thread waits, so it appends under
  // the mutex and then wakes WaitOutcomes.
  void Start(assets::TransferLimits limits = {}) {
    cache.Init(tmp.Path() + "/cache");
    tm = std::make_unique<assets::TransferManager>(cache, limits);
    tm->Start([this](uint32_t id, const AssetMeta& meta, bool ok) {
      std::lock_guard<std::mutex> lock(m);
      outcomes.push_back({id, meta.assetId, ok, assets::HeldAssetLocks()});
      cv.notify_all();
    });
  }
  void TearDown() override {
    // Stop has to run here rather than be left to destruction: the mutex, condition variable and
    // outcome list are declared after the manager, so they are destroyed before it, yet the
    // callback uses them. The pointer is null if a test never called Start.
    if (tm) tm->Stop();
    EXPECT_EQ(LockRuleRecorder::count.load(), 0);
  }
  // Waits for at least n outcomes since Start, not n new ones. The predicate is tested before
  // sleeping, so an outcome that has already arrived is not missed. Returns false after ten
  // seconds.
  bool WaitOutcomes(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return outcomes.size() >= n; });
  }
  // Cuts the data into 400-byte chunks, the last one shorter: 801 bytes go out as 400, 400 and 1.
  // Empty data sends nothing.
  void FeedAll(uint32_t xfer, const Bytes& data) {
    for (uint32_t i = 0; i * 400 < data.size(); ++i) {
      const size_t n = std::min<size_t>(400, data.size() - i * 400);
      EXPECT_TRUE(tm->OnChunk(xfer, i, data.data() + i * 400, static_cast<uint32_t>(n)));
    }
  }
  uint32_t Received(uint32_t xfer) {
    for (const auto& p : tm->Snapshot()) {
      if (p.transferId == xfer) return p.receivedChunks;
    }
    // An id that is not running gives UINT32_MAX, so it cannot be mistaken for a running transfer
    // with zero chunks.
    return UINT32_MAX;
  }
};

TEST_F(Transfers, EighthTransferIsAdmittedNinthRefused) {
  Start();
  const Bytes d = Pattern(10);
  for (uint32_t id = 1; id <= 8; ++id) EXPECT_TRUE(tm->Begin(id, MetaFor(id, d))) << id;
  EXPECT_FALSE(tm->Begin(9, MetaFor(9, d)));
  // Re-announcing a running id does not count itself.
  EXPECT_TRUE(tm->Begin(8, MetaFor(8, d)));
  EXPECT_EQ(tm->ActiveTransferCount(), 8u);
}

TEST_F(Transfers, BudgetAdmitsExactlyTheLimitAndNotOneByteMore) {
  Start({8, 1000});
  EXPECT_TRUE(tm->Begin(1, MetaFor(1, Pattern(600))));
  // 600 + 401 = 1001 is over the limit, while 600 + 400 below lands exactly on it. The refusal
  // must leave no trace, or the second try with id 2 would fail as well.
  EXPECT_FALSE(tm->Begin(2, MetaFor(2, Pattern(401))));
  EXPECT_TRUE(tm->Begin(2, MetaFor(2, Pattern(400))));
  EXPECT_EQ(tm->ActiveBytes(), 1000u);
  // Replacing a transfer leaves its own buffer out of the count.
  EXPECT_TRUE(tm->Begin(1, MetaFor(1, Pattern(600, 9))));
  tm->Cancel(2);
  EXPECT_EQ(tm->ActiveBytes(), 600u);
}

TEST_F(Transfers, FlagTwoKeepsAnIdenticalRunningTransferOtherwiseItRestarts) {
  Start();
  const Bytes d = Pattern(1200);
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, d)));
  // One chunk is stored before each new Begin; without it a resumed and a restarted transfer would
  // both report zero chunks.
  tm->OnChunk(1, 0, d.data(), 400);
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, d, assets::kFlagKeepRunning)));
  EXPECT_EQ(Received(1), 1u) << "resumed";
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, d)));
  EXPECT_EQ(Received(1), 0u) << "restarted without the flag";
  tm->OnChunk(1, 0, d.data(), 400);
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, Pattern(1201), assets::kFlagKeepRunning)));
  EXPECT_EQ(Received(1), 0u) << "restarted for another size";
  tm->OnChunk(1, 0, d.data(), 400);
  // The second argument of Pattern changes the content but not the length, so only the hash
  // differs here.
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, Pattern(1200, 5), assets::kFlagKeepRunning)));
  EXPECT_EQ(Received(1), 0u) << "restarted for another hash";
}

TEST_F(Transfers, ShortFinalChunkCompletesAndTheFileIsStoredLockFree) {
  Start();
  const Bytes d = Pattern(801);
  // Transfer id and asset id differ on purpose, so that mixing them up in the callback would show.
  ASSERT_TRUE(tm->Begin(7, MetaFor(70, d)));
  FeedAll(7, d);
  ASSERT_TRUE(WaitOutcomes(1));
  EXPECT_EQ(outcomes[0].transferId, 7u);
  EXPECT_EQ(outcomes[0].assetId, 70u);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].locksHeld, 0) << "the callback runs with no asset lock held";
  const std::string file = platform::NativePath(cache.PathFor(HashOf(d)));
  EXPECT_EQ(ReadWholeFile(file), std::string(d.begin(), d.end()));
  EXPECT_TRUE(tm->Snapshot().empty());
  // The budget is released only once the worker is through.
  for (int i = 0; i < 1000 && tm->ActiveBytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(tm->ActiveBytes(), 0u);
}

TEST_F(Transfers, OverlongFinalChunkIsDroppedAndTheTransferStalls) {
  Start();
  const Bytes d = Pattern(801);
  ASSERT_TRUE(tm->Begin(7, MetaFor(70, d)));
  tm->OnChunk(7, 0, d.data(), 400);
  tm->OnChunk(7, 1, d.data() + 400, 400);
  // Chunk 2 of 801 bytes has room for one byte, so two are too many. OnChunk still returns true
  // because the id is running; only the received count shows that the chunk was dropped.
  const Bytes longer(2, 1);
  EXPECT_TRUE(tm->OnChunk(7, 2, longer.data(), 2));
  EXPECT_EQ(Received(7), 2u);
  os.tick += 20000;
  // No earlier look is needed, because the chunks already started the clock. The failure is
  // reported before CheckStalls returns, so the outcome is read without waiting.
  tm->CheckStalls(20000);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_EQ(tm->ActiveBytes(), 0u);
}

// 800 bytes make two chunks, so the valid indices are 0 and 1, and index 2 equals the count. A
// true result means that the id is running, not that the chunk was stored.
TEST_F(Transfers, IndexAtCountAndDuplicatesChangeNothingAndAreNotStrays) {
  Start();
  const Bytes d = Pattern(800);
  ASSERT_TRUE(tm->Begin(3, MetaFor(30, d)));
  EXPECT_TRUE(tm->OnChunk(3, 0, d.data(), 400));
  EXPECT_TRUE(tm->OnChunk(3, 0, d.data(), 400));
  EXPECT_TRUE(tm->OnChunk(3, 2, d.data(), 400));
  EXPECT_TRUE(tm->OnChunk(3, 2, d.data(), 0));  // fits the size, so only the index refuses it
  EXPECT_EQ(Received(3), 1u);
  // 64 chunks: a received-flag one past the count lies past the flags' storage.
  const Bytes big = Pattern(64 * 400);
  ASSERT_TRUE(tm->Begin(5, MetaFor(50, big)));
  // Valid indices are 0 to 63. The offset 64 * 400 plus a length of 0 equals the buffer size, so a
  // size check alone would let this through.
  EXPECT_TRUE(tm->OnChunk(5, 64, big.data(), 0));
  EXPECT_EQ(Received(5), 0u);
  EXPECT_FALSE(tm->OnChunk(4, 0, d.data(), 400)) << "an id nobody runs";
}

TEST_F(Transfers, StallClockStartsAtTheFirstLookAndSurvivesTheTickWrap) {
  Start();
  const Bytes d = Pattern(800);
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, d)));
  tm->CheckStalls(0);
  os.tick += 1000000;
  tm->CheckStalls(0);
  EXPECT_EQ(tm->ActiveTransferCount(), 1u) << "timeout 0: never";

  // The looks with timeout 0 must not have started the clock, or the jump to this tick would count
  // as silence. The value lies 4096 below the wrap, so adding 19999 gives 15903; elapsed time only
  // comes out right with unsigned subtraction.
  os.tick = 0xFFFFF000u;
  tm->CheckStalls(20000);  // first look starts the clock
  os.tick += 19999;        // wraps past zero
  tm->CheckStalls(20000);
  EXPECT_EQ(tm->ActiveTransferCount(), 1u);
  os.tick += 1;
  tm->CheckStalls(20000);
  EXPECT_EQ(tm->ActiveTransferCount(), 0u);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].ok);

  // A chunk restarts the silence.
  ASSERT_TRUE(tm->Begin(2, MetaFor(2, d)));
  tm->CheckStalls(20000);
  os.tick += 15000;
  tm->OnChunk(2, 0, d.data(), 400);
  os.tick += 15000;
  // 30000 ms have passed since the look that started the clock but only 15000 since the chunk, so
  // the transfer survives only if the chunk reset it.
  tm->CheckStalls(20000);
  EXPECT_EQ(tm->ActiveTransferCount(), 1u);
}

TEST_F(Transfers, WrongHashOrFailedStoreReportsFailure) {
  Start();
  const Bytes d = Pattern(500);
  AssetMeta wrong = MetaFor(1, d);
  // One flipped bit in the announced hash; every chunk is still accepted, so the failure can only
  // appear once the whole buffer is digested.
  wrong.sha256[0] ^= 1;
  ASSERT_TRUE(tm->Begin(1, wrong));
  FeedAll(1, d);
  ASSERT_TRUE(WaitOutcomes(1));
  EXPECT_FALSE(outcomes[0].ok);

  // From here each file write fails while the hash is right, which leaves storing as the only step
  // that can go wrong.
  os.files.writeHook = [](const std::string&) { return false; };
  ASSERT_TRUE(tm->Begin(2, MetaFor(2, d)));
  FeedAll(2, d);
  ASSERT_TRUE(WaitOutcomes(2));
  EXPECT_FALSE(outcomes[1].ok);
}

TEST_F(Transfers, StopForgetsEverythingAndFreesTheBudget) {
  Start();
  const Bytes d = Pattern(800);
  ASSERT_TRUE(tm->Begin(1, MetaFor(1, d)));
  ASSERT_TRUE(tm->Begin(2, MetaFor(2, d)));
  tm->OnChunk(1, 0, d.data(), 400);
  // One transfer is partly received and the other untouched; both must go. TearDown calls Stop
  // again, so a second call has to be harmless.
  tm->Stop();
  EXPECT_TRUE(tm->Snapshot().empty());
  EXPECT_EQ(tm->ActiveBytes(), 0u);
  EXPECT_EQ(tm->ActiveTransferCount(), 0u);
}

TEST(TransferDigest, StepwiseDigestMatchesOneShotAndStopsBetweenSteps) {
  // Three full steps and 17 bytes over, so the last step is a partial one.
  const Bytes d = Pattern(3 * assets::kDigestStep + 17);
  assets::AssetHash h{};
  std::atomic<bool> stop{false};
  ASSERT_TRUE(assets::DigestBuffer(d.data(), d.size(), &stop, &h));
  EXPECT_EQ(h, HashOf(d));
  // The arguments are the same as in the successful call, so the false result comes from the stop
  // flag alone.
  stop = true;
  EXPECT_FALSE(assets::DigestBuffer(d.data(), d.size(), &stop, &h));
}

}  // namespace
}  // namespace qv::test
