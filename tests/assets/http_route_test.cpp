// The HTTP route: URL policy, XFER_URL parsing, the worker's outcomes and its stop.
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/url_policy.h"
#include "core/log/log.h"
#include "asset_test_support.h"

namespace qv::test {
namespace {

// Accepted are a lower-case http or https scheme and a host that is not empty; user names,
// backslashes, queries, fragments, blanks and control bytes are refused. Trailing slashes are
// removed so that a relative path can be joined with exactly one.
TEST(UrlPolicy, BaseUrls) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"http://cdn.example/assets", "http://cdn.example/assets"},
      {"https://cdn.example/a/b///", "https://cdn.example/a/b"},
      {"https://cdn.example:8080", "https://cdn.example:8080"},
      {"http://cdn.example/", "http://cdn.example"},
      {"HTTP://cdn.example", nullptr},
      {"ftp://cdn.example", nullptr},
      {"http://", nullptr},
      {"http:///path", nullptr},
      {"https://user@cdn.example", nullptr},
      {"https://cdn.example\\x", nullptr},
      {"https://cdn.example/a?b", nullptr},
      {"https://cdn.example/a#b", nullptr},
      {"https://cdn.example/a b", nullptr},
      {"https://cdn.example/a\tb", nullptr},
      {"https://cdn.example/a\x7f", nullptr},
      {"cdn.example", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool ok = assets::AcceptBaseUrl(c.in, &out);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    if (ok && c.out != nullptr) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

// An escape is judged by the byte it stands for: %20 and %41 pass, while %2F, %5C and %0A are
// refused and %2e%2e is treated like the two dots it spells. Empty segments are refused too, which
// rules out a leading, doubled or trailing slash.
TEST(UrlPolicy, RelativePaths) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"skins/ped_12.dff", true},
      {"a/b/c/d.txd", true},
      {"file-1_x~y.col", true},
      {"with%20space.dff", true},
      {"v1.2/model.dff", true},
      {"", false},
      {"../secret", false},
      {"a/../b", false},
      {"a/./b", false},
      {".", false},
      {"a/%2e%2e/b", false},
      {"%2E%2E/x", false},
      {"a%2Fb", false},
      {"a%2fb", false},
      {"a%5Cb", false},
      {"a%0Ab", false},
      {"a%2", false},
      {"a%41", true},   // an escape ending the path
      {"a%41/b", true}, // and ending a segment
      {"a%4/1b", false},
      {"a%zz", false},
      {"a\\b", false},
      {"/abs", false},
      {"a//b", false},
      {"a/", false},
      {"a?b", false},
      {"a#b", false},
      {"a b", false},
      {"a@b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(assets::AcceptRelativePath(c.path), c.ok) << c.path;
  // An escape cut by the end of a buffer that ends there: nothing past it is read.
  const std::vector<char> cut = {'a', '%', '4'};
  EXPECT_FALSE(assets::AcceptRelativePath(std::string_view(cut.data(), cut.size())));
}

// Builds a byte for the base length, the base, a 16-bit count, and per entry a u32 id, a length
// byte and the path. Lengths are cut to one byte, so a base or path over 255 characters would
// yield a message that contradicts itself.
Bytes UrlMsg(const std::string& base, const std::vector<std::pair<uint32_t, std::string>>& entries) {
  AssetWire w;
  w.u8(static_cast<uint8_t>(base.size())).str(base).u16(static_cast<uint16_t>(entries.size()));
  for (const auto& [id, path] : entries) w.u32(id).u8(static_cast<uint8_t>(path.size())).str(path);
  return w.b;
}

// A fetch the test opens and closes: it blocks until released (or, when
// honouring cancel, until cancelled), then returns what the test set.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // A running total that is not reset between fetches, so WaitEntered(n) waits for the nth fetch
  // of the whole test.
  int entered = 0;
  // Stays set once released, so later fetches pass straight through until a test clears it again.
  bool released = false;
  bool honourCancel = false;
  std::function<core::HttpResult()> result;
  // Tests read this and the URL without the lock. That works after WaitEntered, while the worker
  // is held in the gate and nothing writes to them.
  uint32_t lastMax = 0;
  std::string lastUrl;

  core::HttpResult Fetch(const std::string& url, uint32_t maxBytes, core::HttpCancel* cancel) {
    std::unique_lock<std::mutex> lock(m);
    ++entered;
    lastMax = maxBytes;
    lastUrl = url;
    // Limit and URL are stored before this wakes the test. The wait that follows looks again every
    // 5 ms because a cancel does not signal the condition variable.
    cv.notify_all();
    while (!released && !(honourCancel && cancel->Cancelled())) cv.wait_for(lock, std::chrono::milliseconds(5));
    if (honourCancel && cancel->Cancelled()) {
      core::HttpResult r;
      r.error = "cancelled";
      return r;
    }
    // Runs with the lock held, and a result that throws passes through to the worker while the
    // lock is released on the way out.
    return result();
  }
  void WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(m);
    // A failed ASSERT leaves only this helper, so the test itself carries on after a timeout.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; }));
  }
  void Release(std::function<core::HttpResult()> r) {
    std::lock_guard<std::mutex> lock(m);
    // The result is set before the flag, both under the lock; a fetch let through without a result
    // would call an empty function and throw.
    result = std::move(r);
    released = true;
    cv.notify_all();
  }
};

core::HttpResult Ok(Bytes body) {
  core::HttpResult r;
  r.ok = true;
  r.status = 200;
  // Takes the size before the body is moved away; afterwards body may be empty.
  r.bytes = static_cast<uint32_t>(body.size());
  r.body = std::move(body);
  return r;
}

class HttpRoute : public AssetFixture {
 protected:
  // Shared, because a worker that is left behind may still be inside the gate after the manager is
  // gone.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  void StartGated(uint32_t bound = 2000) {
    // The callback holds its own reference to the gate and nothing of the fixture, so it stays
    // valid for as long as the worker keeps a copy.
    auto g = gate;
    fetch = [g](const std::string& url, uint32_t max, int32_t, core::HttpCancel* cancel) {
      return g->Fetch(url, max, cancel);
    };
    Start(bound);
  }
  void Url(const Bytes& msg) {
    Feed([&](RakNet::BitStream& bs) { mgr->OnXferUrl(bs); }, msg);
  }
  // The handled count is a total since the start and includes failed and skipped fetches. The
  // worker raises it on its own thread, hence the polling, which gives up after about ten seconds.
  void WaitHandled(int n) {
    for (int i = 0; i < 2000 && mgr->GetHttpProgress().handled < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(mgr->GetHttpProgress().handled, n);
  }
  void TearDown() override {
    // Opens the gate first, so that a worker still blocked in a fetch can finish instead of
    // holding up the teardown.
    gate->Release([] { return core::HttpResult{}; });
    AssetFixture::TearDown();
  }
};

TEST_F(HttpRoute, CutMessagesKeepTheEntriesBeforeTheCut) {
  StartGated();
  Manifest({{1, 1, 0, HashOf(Pattern(5, 1))}, {2, 1, 0, HashOf(Pattern(5, 2))}});
  // With an empty base the head takes 3 bytes, a length and the 16-bit count. An entry takes 4 + 1
  // + 7 = 12, so entry 1 ends at byte 15 and the whole message at 27.
  const Bytes full = UrlMsg("", {{1, "one.dff"}, {2, "two.dff"}});
  struct Case {
    size_t keep;       // bytes of the message kept
    bool firstPathSet;
  } cases[] = {
      {0, false},                  // before the base length
      {1, false},                  // before the count
      {2, false},                  // count cut
      {3, false},                  // count read, entry 1 head cut
      {3 + 4 + 1 + 3, false},      // mid path of entry 1
      {3 + 12, true},              // entry 1 whole, entry 2 head cut
      {3 + 12 + 4 + 1 + 2, true},  // mid path of entry 2
  };
  for (const Case& c : cases) {
    Manifest({{1, 1, 0, HashOf(Pattern(5, 1))}, {2, 1, 0, HashOf(Pattern(5, 2))}});  // clears the paths
    Url(Bytes(full.begin(), full.begin() + c.keep));
    assets::AssetCatalogEntry e1, e2;
    ASSERT_TRUE(mgr->GetEntry(1, &e1));
    ASSERT_TRUE(mgr->GetEntry(2, &e2));
    EXPECT_EQ(e1.urlPath, c.firstPathSet ? "one.dff" : "") << c.keep;
    EXPECT_EQ(e2.urlPath, "") << c.keep;
  }
  // A base cut in the middle loses the message; with no base, nothing is queued.
  Url(AssetWire().u8(30).str("http://x").b);
  // Adding both numbers catches a fetch whether or not the worker has already picked it up.
  EXPECT_EQ(mgr->GetHttpProgress().queuedCount + mgr->GetHttpProgress().inFlight, 0u);
  EXPECT_EQ(gate->entered, 0);
}

// Three messages in turn: a refused base leaves the entry untouched, a missing base stores the
// path without a fetch, and a good base then queues only the entry whose own path is accepted.
TEST_F(HttpRoute, RefusedBaseDropsTheWholeMessageRefusedPathOnlyItsEntry) {
  StartGated();
  Manifest({{1, 1, 0, HashOf(Pattern(5, 1))}, {2, 1, 0, HashOf(Pattern(5, 2))}});
  Url(UrlMsg("http://u@h", {{1, "one.dff"}}));
  assets::AssetCatalogEntry e;
  ASSERT_TRUE(mgr->GetEntry(1, &e));
  EXPECT_EQ(e.urlPath, "");
  Url(UrlMsg("", {{1, "one.dff"}}));  // no base yet: the path is kept, nothing queued
  ASSERT_TRUE(mgr->GetEntry(1, &e));
  EXPECT_EQ(e.urlPath, "one.dff");
  Url(UrlMsg("http://h/", {{1, "%2e%2e/x"}, {2, "two.dff"}}));
  ASSERT_TRUE(mgr->GetEntry(1, &e));
  EXPECT_EQ(e.urlPath, "one.dff");
  gate->WaitEntered(1);
  // Asset 1 still has its older path, yet the first fetch is for asset 2: a refused path does not
  // fall back to the stored one. The slash at the end of the base is not doubled.
  EXPECT_EQ(gate->lastUrl, "http://h/two.dff");
}

// No offer has announced a size, so the fetch is allowed the general limit of 1 << 27 bytes. There
// is no transfer id either, so the result carries asset id 5 in its place.
TEST_F(HttpRoute, UnknownSizeIsFetchedWithTheFullLimitAndReportedByAssetId) {
  StartGated();
  const Bytes a = Pattern(3000);
  Manifest({{5, 1, 0, HashOf(a)}});
  sender.Take();
  Url(UrlMsg("https://cdn.example", {{5, "a/b.dff"}}));
  gate->WaitEntered(1);
  EXPECT_EQ(gate->lastMax, 1u << 27);
  gate->Release([a] { return Ok(a); });
  WaitHandled(1);
  EXPECT_EQ(sender.Take(), std::vector<Bytes>{assets::EncodeTransferResult(5, true)});
  EXPECT_NE(mgr->GetCachedPath(5), "");
  EXPECT_EQ(mgr->GetHttpProgress().completed, 1);
}

enum class RouteOutcome { kNotOk, kSizePlusOne, kWrongHash, kStoreFails, kThrows, kSuccess };

// Runs six outcomes, each with and without a refused offer, against a chunk transfer for the same
// asset. Success cancels that transfer and reports under its id. A failure leaves it running and
// sends nothing, unless an offer was turned down meanwhile; then the asset is asked for again,
// because the server believes it was not wanted.
TEST_F(HttpRoute, EveryOutcomeWithAndWithoutARefusedOfferSendsExactlyItsMessages) {
  StartGated();
  Manifest({});
  sender.Take();
  int round = 0;
  uint32_t xfer = 100;
  for (RouteOutcome o : {RouteOutcome::kNotOk, RouteOutcome::kSizePlusOne, RouteOutcome::kWrongHash, RouteOutcome::kStoreFails,
                    RouteOutcome::kThrows, RouteOutcome::kSuccess}) {
    for (bool refused : {false, true}) {
      SCOPED_TRACE(testing::Message() << "outcome " << static_cast<int>(o) << " refused " << refused);
      ++round;
      const uint32_t id = 100 + round;
      const Bytes a = Pattern(2000, static_cast<uint8_t>(round));
      {
        std::lock_guard<std::mutex> lock(gate->m);
        // The gate is still open from the round before; without closing it the fetch would finish
        // before the offer could be refused.
        gate->released = false;
      }
      Manifest({{id, 1, 0, HashOf(a)}});
      const uint32_t running = ++xfer;
      Begin(running, id, a);  // the size becomes known; a chunk transfer runs
      Url(UrlMsg("http://h", {{id, "a.dff"}}));
      // The fetch must be in flight before the second offer arrives, since that is the reason for
      // turning it down.
      gate->WaitEntered(round);
      if (refused) Begin(++xfer, id, a);  // turned down: the asset is being fetched
      // Discards the answers to the manifest and the refused offer, so only what the outcome
      // itself sends is compared.
      sender.Take();
      switch (o) {
        case RouteOutcome::kNotOk:
          gate->Release([] {
            core::HttpResult r;
            r.error = "HTTP 404";
            r.status = 404;
            return r;
          });
          break;
        case RouteOutcome::kSizePlusOne: gate->Release([a] { Bytes b = a; b.push_back(0); return Ok(b); }); break;
        // The length is right and a single bit differs, so only the hash can tell.
        case RouteOutcome::kWrongHash: gate->Release([a] { Bytes b = a; b[7] ^= 1; return Ok(b); }); break;
        case RouteOutcome::kStoreFails:
          // Set before the gate opens, because the worker stores the body as soon as the fetch
          // returns.
          os.files.writeHook = [](const std::string&) { return false; };
          gate->Release([a] { return Ok(a); });
          break;
        // The exception reaches the worker through the fetch. It must still count the asset as
        // handled, or the wait below would time out.
        case RouteOutcome::kThrows: gate->Release([]() -> core::HttpResult { throw std::runtime_error("boom"); }); break;
        case RouteOutcome::kSuccess: gate->Release([a] { return Ok(a); }); break;
      }
      WaitHandled(round);
      std::vector<Bytes> expect;
      if (o == RouteOutcome::kSuccess) {
        expect = {assets::EncodeCancel(running), assets::EncodeTransferResult(running, true)};
      } else if (refused) {
        const uint32_t ids[] = {id};
        expect = {assets::EncodeMissing(ids)};
      }
      EXPECT_EQ(sender.Take(), expect);
      EXPECT_EQ(transfers->ActiveTransferCount(), o == RouteOutcome::kSuccess ? 0u : 1u);
      // Ends the transfer that a failed fetch left running, so that each round starts with none.
      transfers->Cancel(running);
      os.files.writeHook = nullptr;
    }
  }
}

TEST_F(HttpRoute, FetchSkippedForLackOfAddressSpaceAsksAgainOnlyForARefusedOffer) {
  StartGated();
  const Bytes a = Pattern(2000), b = Pattern(100, 4);
  Manifest({{5, 1, 0, HashOf(a)}, {6, 1, 0, HashOf(b)}});
  Begin(40, 5, a);
  Url(UrlMsg("http://h", {{6, "b.dff"}, {5, "a.dff"}}));
  gate->WaitEntered(1);   // holds the worker on asset 6; asset 5 waits in the queue
  Begin(41, 5, a);        // refused for HTTP
  sender.Take();
  // Changed while the worker is held inside the fetch for asset 6, so the shortage only meets
  // asset 5, which is still waiting in the queue.
  FakeSpace::largestFree = core::kMemHeadroom + a.size() + 1000;  // 5's buffer no longer fits
  mem.Drop();  // the snapshot is walked again at the next ask
  gate->Release([b] { return Ok(b); });
  WaitHandled(2);
  const uint32_t five[] = {5};
  EXPECT_EQ(sender.Take(), (std::vector<Bytes>{assets::EncodeTransferResult(6, true), assets::EncodeMissing(five)}));
  EXPECT_EQ(gate->entered, 1) << "no fetch without room for its buffer";
  // Without a refused offer the skip sends nothing.
  Url(UrlMsg("", {{5, "a.dff"}}));
  WaitHandled(3);
  EXPECT_TRUE(sender.Take().empty());
  EXPECT_EQ(gate->entered, 1);
}

TEST_F(HttpRoute, RefusedMissingKeepsTheIdForTheNextAttempt) {
  StartGated();
  sender.accept = false;
  const Bytes a = Pattern(900);
  Manifest({{5, 1, 0, HashOf(a)}});
  Begin(40, 5, a);
  Url(UrlMsg("http://h", {{5, "a.dff"}}));
  gate->WaitEntered(1);
  Begin(41, 5, a);
  gate->Release([] { return core::HttpResult{}; });
  WaitHandled(1);
  // Throws away the attempts made while the sender refused, which it records all the same.
  sender.Take();
  sender.accept = true;
  // The refused request kept its note, so this call sends it; once it is accepted the note is gone
  // and the second call stays silent.
  mgr->RerequestAfterHttpFailure(5);
  mgr->RerequestAfterHttpFailure(5);
  const uint32_t five[] = {5};
  EXPECT_EQ(sender.Take(), std::vector<Bytes>{assets::EncodeMissing(five)});
}

TEST_F(HttpRoute, CoverageIsLoggedOncePerDrain) {
  TempFolder logDir;
  const std::string logPath = logDir.File("qv-plugin.log");
  core::Log::Instance().Open(logPath);
  StartGated();
  // Opened in advance with a failing result, so fetches end at once and the queue drains without
  // further steps.
  gate->Release([] { return core::HttpResult{}; });
  Manifest({{5, 1, 0, HashOf(Pattern(9))}, {6, 1, 0, HashOf(Pattern(8))}});
  auto coverageLines = [&] {
    const std::string log = ReadWholeFile(logPath);
    size_t n = 0;
    for (size_t at = log.find("HTTP coverage"); at != std::string::npos; at = log.find("HTTP coverage", at + 1)) ++n;
    return n;
  };
  // The line may be written after the asset is counted as handled, so the log is polled as well.
  auto waitLines = [&](size_t n) {
    for (int i = 0; i < 2000 && coverageLines() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  Url(UrlMsg("http://h", {{5, "a.dff"}, {6, "b.dff"}}));
  WaitHandled(2);
  waitLines(1);
  Url(UrlMsg("", {{5, "a.dff"}}));
  WaitHandled(3);
  waitLines(2);
  // Gives a surplus line time to appear before the count is taken as final.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(coverageLines(), 2u);
}

// A server repeating its lists: each asset waits once, the one in flight not at all.
TEST_F(HttpRoute, AnAssetIsQueuedOnce) {
  StartGated();
  Manifest({{5, 1, 0, HashOf(Pattern(9))}, {6, 1, 0, HashOf(Pattern(8))}});
  Url(UrlMsg("http://h", {{5, "a.dff"}, {6, "b.dff"}}));
  gate->WaitEntered(1);
  Url(UrlMsg("http://h", {{5, "a.dff"}, {6, "b.dff"}, {6, "b.dff"}}));
  // Asset 5 is held in the gate and asset 6 is already waiting, so the repeated list, with 6 in it
  // twice, adds nothing.
  EXPECT_EQ(mgr->GetHttpProgress().queuedCount, 1u);
}

TEST_F(HttpRoute, StopCancelsTheFetchInFlightAndDropsTheQueue) {
  // Set before the manager starts, when no worker can be reading it yet.
  gate->honourCancel = true;
  StartGated();
  Manifest({{5, 1, 0, HashOf(Pattern(9))}, {6, 1, 0, HashOf(Pattern(8))}});
  Url(UrlMsg("http://h", {{5, "a.dff"}, {6, "b.dff"}}));
  gate->WaitEntered(1);
  sender.Take();
  mgr->Shutdown();
  EXPECT_FALSE(mgr->HttpWorkerRunning());
  EXPECT_EQ(gate->entered, 1) << "the queued fetch was dropped";
  EXPECT_TRUE(sender.Take().empty()) << "a cancelled fetch reports nothing";
}

TEST_F(HttpRoute, FetchThatIgnoresCancelIsLeftBehindWithinTheBound) {
  StartGated(100);
  Manifest({{5, 1, 0, HashOf(Pattern(9))}});
  Url(UrlMsg("http://h", {{5, "a.dff"}}));
  gate->WaitEntered(1);
  const auto t0 = std::chrono::steady_clock::now();
  mgr->Shutdown();
  // The bound is 100 ms; the rest is slack for a slow machine. Without a bound the stop would hang
  // here, as the gate ignores the cancel and has not been opened.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_TRUE(mgr->HttpWorkerRunning());
  gate->Release([] { return core::HttpResult{}; });
  // The worker that was left behind ends by itself once its fetch returns.
  for (int i = 0; i < 2000 && mgr->HttpWorkerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(mgr->HttpWorkerRunning());
}

// A stop that gives up on a fetch may be the manager's destruction: the worker
// left behind must not touch the manager when its fetch finally returns.
TEST_F(HttpRoute, AWorkerLeftBehindOutlivesTheManagerSafely) {
  StartGated(100);
  Manifest({{5, 1, 0, HashOf(Pattern(9))}});
  Url(UrlMsg("http://h", {{5, "a.dff"}}));
  gate->WaitEntered(1);
  sender.Take();
  // Destroyed while the fetch is still blocked, so everything the worker does after the call
  // happens without a manager.
  mgr.reset();
  fetch = nullptr;  // the only copies of the gate left: the test's and the worker's
  // The body matches the hash in the manifest, so a live manager would have reported success. The
  // silence checked below is therefore not that of a failed fetch.
  gate->Release([] { return Ok(Pattern(9)); });
  // The worker drops its own copy of the fetch once the call has returned.
  for (int i = 0; i < 2000 && gate.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(gate.use_count(), 1);
  EXPECT_TRUE(sender.Take().empty()) << "a fetch that outlived its manager reports nothing";
}

}  // namespace
}  // namespace qv::test
