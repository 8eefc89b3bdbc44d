// The cache and the HTTP route on the real Windows file system and WinHTTP.
#include <windows.h>

#include "asset_test_support.h"
#include "support/loopback_server.h"

namespace qv::test {
namespace {

// Opens an existing file for reading and keeps it open the way another program might, so the tests
// can see how the cache copes. The share flags decide what others may do meanwhile: without
// FILE_SHARE_DELETE, Windows refuses to delete or replace the file. The caller checks for
// INVALID_HANDLE_VALUE and closes the handle.
HANDLE OpenHeld(const std::string& path, DWORD share) {
  return CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// No fake system is bound here, unlike in the fixture of the portable cache tests, so sharing
// rules and file times are those of Windows.
class WinCache : public ::testing::Test {
 protected:
  TempFolder tmp;
  LockRuleRecorder lockRule;
  assets::CacheManager cache;
  void SetUp() override { cache.Init(tmp.Path() + "\\qv-cache"); }
  void TearDown() override { EXPECT_EQ(LockRuleRecorder::count.load(), 0); }
};

TEST_F(WinCache, StoreOverAFinalFileHeldOpenWithAndWithoutDeleteSharing) {
  const Bytes d = Pattern(5000);
  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  const std::string path = cache.PathFor(HashOf(d));
  for (DWORD share : {DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}, DWORD{FILE_SHARE_READ}}) {
    HANDLE h = OpenHeld(path, share);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file already holds these very bytes, so Store must report success even where the open
    // handle blocks the swap.
    EXPECT_TRUE(cache.Store(HashOf(d), d.data(), d.size())) << share;
    CloseHandle(h);
    EXPECT_EQ(ReadWholeFile(path), std::string(d.begin(), d.end()));
  }
  // Damaged bytes held open without delete sharing cannot be replaced: not stored.
  Bytes bad = d;
  // One flipped bit keeps the size the same, so only a comparison of the contents can tell the
  // file from a good one.
  bad[1] ^= 1;
  WriteWholeFile(path, std::string(bad.begin(), bad.end()));
  HANDLE h = OpenHeld(path, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(cache.Store(HashOf(d), d.data(), d.size()));
  CloseHandle(h);
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA((tmp.Path() + "\\qv-cache\\*.tmp").c_str(), &fd);
  // An invalid handle is how FindFirstFile reports that nothing matches, so here it is the wanted
  // result.
  EXPECT_EQ(f, INVALID_HANDLE_VALUE) << "no temporary left behind";
  if (f != INVALID_HANDLE_VALUE) FindClose(f);
}

TEST_F(WinCache, TouchReachesAFileHeldOpenByAReader) {
  const Bytes d = Pattern(300);
  ASSERT_TRUE(cache.Store(HashOf(d), d.data(), d.size()));
  const std::string path = cache.PathFor(HashOf(d));
  // Setting a file time needs only the right to write attributes, not to write data.
  HANDLE w = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  FILETIME old{};
  old.dwHighDateTime = 0x01D00000;  // 2014
  ASSERT_TRUE(SetFileTime(w, nullptr, nullptr, &old));
  CloseHandle(w);
  // The reader does not share writing, so the touch must work without opening the file for data
  // writes.
  HANDLE h = OpenHeld(path, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(cache.Has(HashOf(d)));
  FILETIME now{};
  GetFileTime(h, nullptr, nullptr, &now);
  CloseHandle(h);
  // Comparing the high halves is enough: one step there is about 429 seconds, and the old time
  // lies years back.
  EXPECT_GT(now.dwHighDateTime, old.dwHighDateTime);
}

class WinHttpRoute : public AssetFixture {};

TEST_F(WinHttpRoute, OneDownloadFromTheLoopbackServerIsCachedAndReportedOnce) {
  LoopbackServer server;
  const Bytes a = Pattern(70000);
  server.SetBody("/art/car.txd", a);
  config.Set("asset_http_block_local", "0");  // the test server is on this machine
  Start();  // the real HttpGet
  Manifest({{5, 1, 0, HashOf(a)}});
  // Drops what the manifest caused to be sent, so that the next message is the transfer result.
  sender.Take();
  // The body is a length byte and the base URL, a 16-bit count, then for each entry the asset id,
  // a length byte and the path; "car.txd" has 7 characters.
  Feed([&](RakNet::BitStream& bs) { mgr->OnXferUrl(bs); },
       AssetWire().u8(static_cast<uint8_t>(server.Url("/art/").size())).str(server.Url("/art/")).u16(1).u32(5).u8(7).str("car.txd").b);
  // The download ends on another thread, so the test waits with an upper bound instead of reading
  // at once.
  ASSERT_TRUE(sender.WaitFor(1, 20000));
  EXPECT_EQ(sender.Take(), std::vector<Bytes>{assets::EncodeTransferResult(5, true)});
  const std::string path = mgr->GetCachedPath(5);
  ASSERT_NE(path, "");
  EXPECT_EQ(ReadWholeFile(path), std::string(a.begin(), a.end()));
  // Named again: already cached, neither fetched nor reported twice.
  Feed([&](RakNet::BitStream& bs) { mgr->OnXferUrl(bs); }, AssetWire().u8(0).u16(1).u32(5).u8(7).str("car.txd").b);
  // Still the single hit from the first download, because the asset is found in the cache.
  EXPECT_EQ(server.Hits("/art/car.txd"), 1);
  EXPECT_TRUE(sender.Take().empty());
}

TEST_F(WinHttpRoute, ADownloadHostOnThePlayersOwnMachineIsRefusedByDefault) {
  LoopbackServer server;
  const Bytes a = Pattern(700);
  server.SetBody("/art/car.txd", a);
  // The block setting is left alone here, unlike in the test above, so its default applies.
  Start();
  Manifest({{5, 1, 0, HashOf(a)}});
  Feed([&](RakNet::BitStream& bs) { mgr->OnXferUrl(bs); },
       AssetWire().u8(static_cast<uint8_t>(server.Url("/art/").size())).str(server.Url("/art/")).u16(1).u32(5).u8(7).str("car.txd").b);
  // Polls for up to 4000 * 5 ms = 20 s. There is no success message to wait for, and a refused
  // entry still counts as handled.
  for (int i = 0; i < 4000 && mgr->GetHttpProgress().handled < 1; ++i) Sleep(5);
  ASSERT_EQ(mgr->GetHttpProgress().handled, 1);
  // Zero hits show that the refusal came before any request reached the server.
  EXPECT_EQ(server.Hits("/art/car.txd"), 0);
  EXPECT_EQ(mgr->GetCachedPath(5), "");
}

}  // namespace
}  // namespace qv::test
