// The decoder's view of a station's response: random reads over a body that
// can only be read forward, the head and a window of the latest bytes kept.
#include "render/audio/stream_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "render/audio/stream_cursor.h"
#include "render/audio/watched_body.h"

namespace qv::render {
namespace {

uint8_t ByteAt(uint64_t i) { return uint8_t((i * 131) ^ (i >> 9)); }

constexpr int64_t kLive = -1;

// A body of `size` bytes in steps of at most `step`, announcing `announced`
// (its size unless told); fails after `failAt`.
class PatternBody : public StreamBody {
 public:
  PatternBody(uint64_t size, uint32_t step, uint64_t failAt = UINT64_MAX, int64_t announced = -2)
      : size_(size), step_(step), failAt_(failAt), announced_(announced == -2 ? int64_t(size) : announced) {}
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
    if (at_ >= failAt_) return false;
    *got = uint32_t(std::min<uint64_t>({size, step_, size_ - at_}));
    for (uint32_t i = 0; i < *got; ++i) out[i] = ByteAt(at_ + i);
    at_ += *got;
    if (overclaim_ && *got != 0) *got = size + 1;  // says it wrote past the buffer
    return true;
  }
  int64_t Length() const override { return announced_; }
  const std::string& ContentType() const override { return type_; }
  const std::string& Url() const override { return url_; }
  uint64_t delivered() const { return at_; }
  bool overclaim_ = false;

 private:
  uint64_t size_;
  uint32_t step_;
  uint64_t failAt_;
  int64_t announced_;
  uint64_t at_ = 0;
  std::string type_, url_;
};

// Reads `size` at `position` and says whether they are the body's bytes.
::testing::AssertionResult ReadsBodyAt(StreamWindow& w, uint64_t position, uint32_t size, uint32_t wantGot) {
  std::vector<uint8_t> buffer(size);
  uint32_t got = 0;
  if (!w.ReadFull(position, buffer.data(), size, &got)) return ::testing::AssertionFailure() << "read failed";
  if (got != wantGot) return ::testing::AssertionFailure() << "got " << got;
  for (uint32_t i = 0; i < got; ++i)
    if (buffer[i] != ByteAt(position + i)) return ::testing::AssertionFailure() << "byte " << position + i;
  return ::testing::AssertionSuccess();
}

TEST(StreamWindow, ReadsAnywhereItKeepsAndShortOnlyAtTheEnd) {
  constexpr uint64_t kSize = 100000;
  auto body = std::make_unique<PatternBody>(kSize, 1000);  // steps shorter than the reads
  StreamWindow w(std::move(body));
  EXPECT_EQ(w.Length(), int64_t(kSize));
  EXPECT_TRUE(ReadsBodyAt(w, 0, 12, 12));
  EXPECT_TRUE(ReadsBodyAt(w, 50000, 4096, 4096));  // a forward skip reads on
  EXPECT_TRUE(ReadsBodyAt(w, 44, 3000, 3000));     // back into the head
  EXPECT_FALSE(w.EndAt(kSize));
  EXPECT_TRUE(ReadsBodyAt(w, kSize - 10, 64, 10));  // short at the end only
  EXPECT_TRUE(w.EndAt(kSize));
  EXPECT_TRUE(ReadsBodyAt(w, kSize, 64, 0));
  EXPECT_TRUE(ReadsBodyAt(w, kSize + 5000, 64, 0));
}

TEST(StreamWindow, KeepsTheHeadAndALatestWindowOfALongStream) {
  constexpr uint64_t kSize = StreamWindow::kHeadBytes + 5ull * StreamWindow::kWindowBytes;
  auto owned = std::make_unique<PatternBody>(kSize, 16 * 1024, UINT64_MAX, kLive);
  PatternBody* body = owned.get();
  StreamWindow w(std::move(owned));
  // Read straight through, as a decoder plays.
  const uint64_t last = kSize - 4096;
  EXPECT_TRUE(ReadsBodyAt(w, last, 4096, 4096));
  EXPECT_EQ(body->delivered(), kSize) << "read on to the position, nothing more";
  EXPECT_TRUE(ReadsBodyAt(w, 100, 4096, 4096)) << "the head is kept";
  EXPECT_TRUE(ReadsBodyAt(w, kSize - StreamWindow::kWindowBytes, 4096, 4096)) << "a window back is kept";
  uint32_t got = 7;
  uint8_t b[16];
  EXPECT_FALSE(w.ReadFull(StreamWindow::kHeadBytes + 16, b, sizeof b, &got)) << "what went is not made up";
  EXPECT_EQ(got, 0u);
}

TEST(StreamWindow, AFailedBodyReadFailsTheRead) {
  StreamWindow w(std::make_unique<PatternBody>(100000, 1000, 5000));
  EXPECT_TRUE(ReadsBodyAt(w, 0, 4000, 4000));
  uint8_t b[4096];
  uint32_t got = 0;
  EXPECT_FALSE(w.ReadFull(3000, b, sizeof b, &got));
  EXPECT_FALSE(w.EndAt(5000)) << "a failure is no end";
}

// A step back of a whole window is always there, and the oldest half goes
// only once twice that is held.
TEST(StreamWindow, TheWindowGoesByHalvesAtTwiceItsSize) {
  constexpr uint64_t kHead = StreamWindow::kHeadBytes, kWindow = StreamWindow::kWindowBytes;
  for (const int64_t announced : {kLive, int64_t{StreamWindow::kWholeFileBytes} + 1}) {
    SCOPED_TRACE(announced == kLive ? "live" : "longer than a file kept whole");
    StreamWindow w(std::make_unique<PatternBody>(kHead + 4 * kWindow, 16 * 1024, UINT64_MAX, announced));
    EXPECT_FALSE(w.KeepsAll());
    EXPECT_TRUE(ReadsBodyAt(w, kHead + 2 * kWindow - 4096, 4096, 4096));  // twice the window held
    EXPECT_TRUE(ReadsBodyAt(w, kHead, 4096, 4096)) << "the window went before twice its size was held";
    EXPECT_TRUE(ReadsBodyAt(w, kHead + 2 * kWindow, 4096, 4096));  // past it: the oldest half goes
    EXPECT_TRUE(ReadsBodyAt(w, kHead + kWindow + 16 * 1024, 4096, 4096)) << "less than a window back is kept";
    uint8_t b[16];
    uint32_t got = 0;
    EXPECT_FALSE(w.ReadFull(kHead + kWindow - 16, b, sizeof b, &got));
  }
}

// A file announced up to the cap is kept whole: its index read at the end
// first, then the audio from the start, and nothing fetched twice.
TEST(StreamWindow, AFileIsKeptWholeAndReadOnce) {
  constexpr uint64_t kSize = StreamWindow::kHeadBytes + 3ull * StreamWindow::kWindowBytes + 777;
  auto owned = std::make_unique<PatternBody>(kSize, 16 * 1024);
  PatternBody* body = owned.get();
  StreamWindow w(std::move(owned));
  EXPECT_TRUE(w.KeepsAll());
  EXPECT_TRUE(ReadsBodyAt(w, kSize - 500, 500, 500));  // the index
  EXPECT_EQ(body->delivered(), kSize);
  for (uint64_t at = 0; at < kSize; at += 300000) EXPECT_TRUE(ReadsBodyAt(w, at, 4096, uint32_t(std::min<uint64_t>(4096, kSize - at))));
  EXPECT_EQ(body->delivered(), kSize);
}

TEST(StreamWindow, ABodyClaimingMoreThanItWasAskedFailsTheRead) {
  auto owned = std::make_unique<PatternBody>(100000, 1000);
  owned->overclaim_ = true;
  StreamWindow w(std::move(owned));
  uint8_t b[64];
  uint32_t got = 0;
  EXPECT_FALSE(w.ReadFull(0, b, sizeof b, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(w.EndAt(0));
}

// A body that answers only when let: one reader waits on it, the others
// read what is kept meanwhile.
class GatedBody : public StreamBody {
 public:
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
    if (reads_.fetch_add(1) >= 1) {
      waiting_ = true;
      while (!open_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *got = std::min<uint32_t>(size, 1000);
    for (uint32_t i = 0; i < *got; ++i) out[i] = ByteAt(at_ + i);
    at_ += *got;
    return true;
  }
  int64_t Length() const override { return kLive; }
  const std::string& ContentType() const override { return text_; }
  const std::string& Url() const override { return text_; }
  std::atomic<bool> waiting_{false}, open_{false};

 private:
  std::atomic<int> reads_{0};
  uint64_t at_ = 0;
  std::string text_;
};

// The worker's watch counts what the body really gave: a count past what
// was asked fails the read and is not taken for the file's end.
TEST(WatchedBody, ACountPastWhatWasAskedIsNoCountAndTheEndIsTheAnnouncedLength) {
  for (const bool overclaim : {false, true}) {
    auto owned = std::make_unique<PatternBody>(3000, 1000);
    owned->overclaim_ = overclaim;
    auto watch = std::make_shared<BodyWatch>();
    WatchedBody body(std::move(owned), watch);
    uint8_t b[1000];
    uint32_t got = 0;
    EXPECT_EQ(body.Read(b, 999, &got), !overclaim);
    EXPECT_EQ(body.Read(b, 999, &got), !overclaim);
    EXPECT_EQ(body.Read(b, 999, &got), !overclaim);
    EXPECT_FALSE(watch->readToItsEnd.load()) << "2997 of 3000";
    EXPECT_EQ(body.Read(b, 999, &got), !overclaim);
    EXPECT_EQ(watch->readToItsEnd.load(), !overclaim);
    EXPECT_EQ(watch->bytes.load(), overclaim ? 0u : 3000u);
  }
}

TEST(StreamWindow, ADownloadKeepsNoReaderOfWhatIsKeptWaiting) {
  auto owned = std::make_unique<GatedBody>();
  GatedBody* body = owned.get();
  StreamWindow w(std::move(owned));
  ASSERT_TRUE(ReadsBodyAt(w, 0, 500, 500));
  std::thread ahead([&] { EXPECT_TRUE(ReadsBodyAt(w, 5000, 100, 100)); });
  while (!body->waiting_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto kept = std::async(std::launch::async, [&] { return ReadsBodyAt(w, 100, 800, 800) && !w.EndAt(900); });
  const bool answered = kept.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  body->open_ = true;
  ahead.join();
  EXPECT_TRUE(answered) << "a read of kept bytes waited for the download";
  EXPECT_TRUE(kept.get());
}

// The decoder's file: reads move the position by what they read, a failed
// one leaves it, and the end is the announced length or, without one, the
// body's last byte.
TEST(StreamCursor, ReadsMoveThePositionAndTheEndIsWhatTheBodySays) {
  StreamCursor file(std::make_unique<PatternBody>(10000, 1000));
  EXPECT_EQ(file.Length(), 10000u);
  std::vector<uint8_t> b(4096);
  uint32_t got = 0;
  ASSERT_TRUE(file.Read(b.data(), 3000, &got));
  EXPECT_EQ(got, 3000u);
  EXPECT_EQ(file.Position(), 3000u);
  ASSERT_TRUE(file.Read(b.data(), 100, &got));
  EXPECT_EQ(b[0], ByteAt(3000));
  EXPECT_EQ(file.Position(), 3100u);
  EXPECT_FALSE(file.AtEnd());
  uint64_t at = 0;
  ASSERT_TRUE(file.Seek(StreamCursor::From::kCurrent, 6800, &at));
  EXPECT_EQ(at, 9900u);
  ASSERT_TRUE(file.Read(b.data(), 4096, &got));
  EXPECT_EQ(got, 100u);  // short at the end only
  EXPECT_EQ(file.Position(), 10000u);
  EXPECT_TRUE(file.AtEnd());
  EXPECT_FALSE(file.Seek(StreamCursor::From::kCurrent, -10001, &at)) << "before the start";
  EXPECT_EQ(file.Position(), 10000u);
  file.SetPosition(UINT64_MAX - 5);
  EXPECT_FALSE(file.Seek(StreamCursor::From::kCurrent, 10, &at)) << "past what a position holds";
  EXPECT_EQ(file.Position(), UINT64_MAX - 5);
  ASSERT_TRUE(file.Seek(StreamCursor::From::kStart, 44, &at));
  EXPECT_EQ(file.Position(), 44u);
  ASSERT_TRUE(file.Seek(StreamCursor::From::kCurrent, -44, &at)) << "back to the start";
  EXPECT_EQ(at, 0u);

  StreamCursor live(std::make_unique<PatternBody>(5000, 1000, 3000, kLive));
  EXPECT_EQ(live.Length(), StreamCursor::kUnknownLength);
  live.SetPosition(2000);
  EXPECT_FALSE(live.Read(b.data(), 2000, &got)) << "the body failed at 3000";
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(live.Position(), 2000u);
  EXPECT_FALSE(live.AtEnd()) << "a failure is no end";

  StreamCursor ends(std::make_unique<PatternBody>(5000, 1000, UINT64_MAX, kLive));
  ends.SetPosition(4000);
  EXPECT_FALSE(ends.AtEnd()) << "an end not read yet";
  ASSERT_TRUE(ends.Read(b.data(), 4096, &got));
  EXPECT_EQ(got, 1000u);
  EXPECT_TRUE(ends.AtEnd()) << "a live stream's end, once read, is its end";
}

}  // namespace
}  // namespace qv::render
