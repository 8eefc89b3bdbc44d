// The disk cache: lookups, atomic stores, eviction and checks at use.
#include <filesystem>

#include "asset_test_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Checks the cache against files that the tests write, age and damage directly on disk. The fake
// system lets a test make the swap, the write or the delete fail, and most tests then look at both
// the returned value and the files that remain. Each test has its own folder, and the lock
// recorder must still read zero at the end.
class Cache : public ::testing::Test {
 protected:
  FakeOs os;
  platform::ScopedOsBinding bindOs{os};
  TempFolder tmp;
  LockRuleRecorder lockRule;
  // Two missing parent folders, so that Init has to create the whole chain.
  std::string dir = tmp.Path() + "/a/b/qv-cache";
  assets::CacheManager cache;

  void SetUp() override { cache.Init(dir); }
  void TearDown() override { EXPECT_EQ(LockRuleRecorder::count.load(), 0); }

  std::string FileOf(const Bytes& d) { return platform::NativePath(cache.PathFor(HashOf(d))); }
  bool Exists(const Bytes& d) { return fs::exists(FileOf(d)); }
  // Ages a file: its last use `secondsAgo` seconds back.
  void Age(const Bytes& d, int secondsAgo) {
    fs::last_write_time(FileOf(d), fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  }
  uint64_t Enforce() {
    // EnforceLimit is called with the cache mutex already held, so the helper takes it first. The
    // value returned is the number of bytes evicted.
    assets::TrackedLock lock(cache.Mutex());
    return cache.EnforceLimit();
  }
};

TEST_F(Cache, InitCreatesMissingParentsAndSweepsStrayTemporaries) {
  EXPECT_TRUE(fs::is_directory(platform::NativePath(dir)));
  WriteWholeFile(platform::NativePath(dir + "/x.asset.3.tmp"), "partial");
  WriteWholeFile(platform::NativePath(dir + "/keep.asset"), "kept");
  // The sweep is part of Init, so a second manager on the same folder stands for the next start of
  // the program.
  assets::CacheManager again;
  again.Init(dir);
  EXPECT_FALSE(fs::exists(platform::NativePath(dir + "/x.asset.3.tmp")));
  EXPECT_TRUE(fs::exists(platform::NativePath(dir + "/keep.asset")));
}

TEST_F(Cache, ZeroLengthFileIsNotCachedAndTheNextStoreReplacesIt) {
  const Bytes d = Pattern(300);
  // An empty file under the right name, as an interrupted write might leave, must not pass for a
  // cached asset.
  WriteWholeFile(FileOf(d), "");
  EXPECT_FALSE(cache.Has(HashOf(d)));
  EXPECT_EQ(cache.Lookup(HashOf(d)), "");
  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  EXPECT_TRUE(cache.Has(HashOf(d)));
  EXPECT_EQ(ReadWholeFile(FileOf(d)), std::string(d.begin(), d.end()));
}

TEST_F(Cache, StoringTwiceLeavesOneFileWithTheSecondBytesAndNoTemporary) {
  const Bytes d = Pattern(300);
  Bytes other = Pattern(200, 3);
  // These bytes do not match the hash, and Store accepts them all the same: checking is left to
  // Use and Verify. It also shows that the next store really replaces the file and does not stop
  // because one exists.
  ASSERT_TRUE(cache.Store(HashOf(d), other.data(), other.size()));
  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  EXPECT_EQ(ReadWholeFile(FileOf(d)), std::string(d.begin(), d.end()));
  EXPECT_EQ(std::distance(fs::directory_iterator(platform::NativePath(dir)), fs::directory_iterator()), 1);
  // 300 and not 500, so the replaced file no longer counts towards the total.
  EXPECT_EQ(cache.TotalSize(), 300u);
}

TEST_F(Cache, FailedWriteOrSwapLeavesNoTemporaryAndKeepsTheOldFile) {
  const Bytes d = Pattern(300);
  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  // A crash (or refusal) before the swap: the old file stays whole.
  os.files.failReplace = true;
  const Bytes other = Pattern(100, 4);
  EXPECT_FALSE(cache.Store(HashOf(other), other.data(), other.size()));
  os.files.failReplace = false;
  os.files.writeHook = [](const std::string&) { return false; };
  EXPECT_FALSE(cache.Store(HashOf(other), other.data(), other.size()));
  EXPECT_EQ(ReadWholeFile(FileOf(d)), std::string(d.begin(), d.end()));
  EXPECT_FALSE(Exists(other));
  // Only the first file is left in the folder, so neither failed attempt kept its temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(platform::NativePath(dir)), fs::directory_iterator()), 1);
}

TEST_F(Cache, SwapRefusedOverAnIdenticalFileStillCountsAsStored) {
  const Bytes d = Pattern(300);
  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  os.files.failReplace = true;  // as when a reader holds the final file without delete sharing
  EXPECT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  Bytes bad = d;
  // Same size but one bit different: with the swap still refused, Store must notice that the
  // wanted bytes are not on disk and fail.
  bad[0] ^= 1;
  WriteWholeFile(FileOf(d), std::string(bad.begin(), bad.end()));
  EXPECT_FALSE(cache.Store(HashOf(d), d.data(), d.size()));
}

TEST_F(Cache, LimitZeroNeverEvicts) {
  for (uint8_t i = 0; i < 5; ++i) {
    const Bytes d = Pattern(1000, i);
    ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  }
  // No limit has been set in this test, and zero means unlimited, not that everything has to go.
  EXPECT_EQ(Enforce(), 0u);
  EXPECT_EQ(cache.TotalSize(), 5000u);
}

TEST_F(Cache, LimitBelowOneAssetEvictsTheOthersButKeepsTheNewFile) {
  const Bytes old1 = Pattern(500, 1), old2 = Pattern(500, 2), big = Pattern(3000, 3);
  ASSERT_TRUE(cache.Store(HashOf(old1), old1.data(), old1.size()));
  ASSERT_TRUE(cache.Store(HashOf(old2), old2.data(), old2.size()));
  // The two old files fill the limit exactly. Adding 3000 bytes cannot fit even with both gone, so
  // the new file has to be exempt from its own eviction.
  cache.SetLimit(1000);
  ASSERT_TRUE(cache.Store(HashOf(big), big.data(), big.size()));
  EXPECT_TRUE(Exists(big)) << "a store never reports a file it deleted itself";
  EXPECT_TRUE(cache.Has(HashOf(big)));
  EXPECT_FALSE(Exists(old1));
  EXPECT_FALSE(Exists(old2));
}

TEST_F(Cache, TouchedFileSurvivesEvictionOfNewerUnusedFiles) {
  const Bytes a = Pattern(400, 1), b = Pattern(400, 2), c = Pattern(400, 3);
  for (const Bytes* d : {&a, &b, &c}) ASSERT_TRUE(cache.Store(HashOf(*d), d->data(), d->size()));
  Age(a, 300);
  Age(b, 200);
  Age(c, 100);
  // Has marks the file as used now, which moves it from the oldest to the newest. Of 1200 bytes
  // 400 must go, and b is then the oldest.
  ASSERT_TRUE(cache.Has(HashOf(a)));  // used now
  cache.SetLimit(800);
  EXPECT_EQ(Enforce(), 400u);
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_TRUE(Exists(c));
}

TEST_F(Cache, UndeletableFileIsSkippedAndTheNextOneGoes) {
  const Bytes a = Pattern(400, 1), b = Pattern(400, 2), c = Pattern(400, 3);
  for (const Bytes* d : {&a, &b, &c}) ASSERT_TRUE(cache.Store(HashOf(*d), d->data(), d->size()));
  Age(a, 300);
  Age(b, 200);
  Age(c, 100);
  const std::string locked = FileOf(a);
  // Refuses to delete the oldest file only, so eviction must move on to b instead of stopping or
  // counting a as freed.
  os.files.removeHook = [&](const std::string& p) { return platform::NativePath(p) != locked; };
  cache.SetLimit(800);
  EXPECT_EQ(Enforce(), 400u);
  EXPECT_TRUE(Exists(a));
  EXPECT_FALSE(Exists(b));
  // Nothing deletable left over the limit: nothing evicted, warned.
  os.files.removeHook = [](const std::string&) { return false; };
  // 800 bytes remain against a limit of 100. Nothing can be deleted, so the result is 0 and the
  // call must still return.
  cache.SetLimit(100);
  EXPECT_EQ(Enforce(), 0u);
}

TEST_F(Cache, CorruptFileIsCaughtAtFirstUseAndSizeIsCheckedEveryTime) {
  const Bytes d = Pattern(700);
  Bytes bad = d;
  // Changes one bit and keeps the size, so only hashing can find the damage.
  bad[100] ^= 0x40;
  WriteWholeFile(FileOf(d), std::string(bad.begin(), bad.end()));
  EXPECT_TRUE(cache.Has(HashOf(d))) << "presence alone does not read the file";
  // An expected size of 0 means the size is not known, so this verdict comes from the hash. The
  // corrupt file is deleted, which lets the next Store start afresh.
  EXPECT_EQ(cache.Use(HashOf(d), 0, nullptr), assets::CacheUse::kCorrupt);
  EXPECT_FALSE(Exists(d));

  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  std::string path;
  EXPECT_EQ(cache.Use(HashOf(d), 700, &path), assets::CacheUse::kHit);
  EXPECT_EQ(platform::NativePath(path), FileOf(d));
  // A file cut short after it was proved is caught by the size test.
  WriteWholeFile(FileOf(d), std::string(d.begin(), d.begin() + 699));
  // The file was proved just before, so its hash is not what catches this: 699 bytes against 700
  // do. It is deleted too, and the next call reports it missing.
  EXPECT_EQ(cache.Use(HashOf(d), 700, nullptr), assets::CacheUse::kCorrupt);
  EXPECT_EQ(cache.Use(HashOf(d), 700, nullptr), assets::CacheUse::kMissing);
}

TEST_F(Cache, TheGameThreadsUseLeavesAnUnprovenFileToTheWorker) {
  const Bytes good = Pattern(700);
  Bytes bad = Pattern(800, 9);
  // The hash is taken before the bit is flipped, so the file ends up under a name its contents do
  // not match.
  const assets::AssetHash badHash = HashOf(bad);
  bad[5] ^= 1;
  WriteWholeFile(FileOf(good), std::string(good.begin(), good.end()));
  WriteWholeFile(platform::NativePath(cache.PathFor(badHash)), std::string(bad.begin(), bad.end()));
  std::string path;
  // Unproven is neither a hit nor a miss: the file may be good, but hashing it here would hold up
  // the game thread. The path stays empty so that nobody loads it yet.
  EXPECT_EQ(cache.UseIfProven(HashOf(good), 700, &path), assets::CacheUse::kUnproven);
  EXPECT_EQ(path, "");
  // Not hashed: a corrupt file is not found out (nor deleted) by it.
  EXPECT_EQ(cache.UseIfProven(badHash, 0, nullptr), assets::CacheUse::kUnproven);
  EXPECT_TRUE(fs::exists(platform::NativePath(cache.PathFor(badHash))));
  EXPECT_FALSE(cache.IsVerified(HashOf(good)));
  // Once the worker proved them: the good one is a hit, the bad one is gone.
  EXPECT_TRUE(cache.Verify(HashOf(good), 700, nullptr));
  // Verify does the hashing and deletes the file on a mismatch, which is why the later lookup says
  // missing.
  EXPECT_FALSE(cache.Verify(badHash, 0, nullptr));
  EXPECT_EQ(cache.UseIfProven(HashOf(good), 700, &path), assets::CacheUse::kHit);
  EXPECT_EQ(platform::NativePath(path), FileOf(good));
  EXPECT_EQ(cache.UseIfProven(badHash, 0, nullptr), assets::CacheUse::kMissing);
  // The size is still checked every time.
  EXPECT_EQ(cache.UseIfProven(HashOf(good), 701, nullptr), assets::CacheUse::kCorrupt);
}

TEST_F(Cache, FileFromAnEarlierRunIsProvedOnce) {
  const Bytes d = Pattern(700);
  WriteWholeFile(FileOf(d), std::string(d.begin(), d.end()));
  // Written straight to disk and not through Store, so this manager has no proof of it until
  // Verify has read it.
  EXPECT_FALSE(cache.IsVerified(HashOf(d)));
  EXPECT_TRUE(cache.Verify(HashOf(d), 0, nullptr));
  EXPECT_TRUE(cache.IsVerified(HashOf(d)));
  // Set before the call, so Verify gives up early. False then means undecided, and the file must
  // stay, because deleting it would throw away a good asset.
  std::atomic<bool> stop{true};
  const Bytes e = Pattern(800, 9);
  WriteWholeFile(FileOf(e), std::string(e.begin(), e.end()));
  EXPECT_FALSE(cache.Verify(HashOf(e), 0, &stop)) << "a stopping worker decides nothing";
  EXPECT_TRUE(Exists(e));
}

}  // namespace
}  // namespace qv::test
