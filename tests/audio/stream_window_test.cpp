// The decoder's view of a station's response: random reads over a body that
// can only be read forward, the head and a window of the latest bytes kept.
#include "render/audio/stream_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::render {
namespace {

uint8_t ByteAt(uint64_t i) { return uint8_t((i * 131) ^ (i >> 9)); }

// A body of `size` bytes in steps of at most `step`; fails after `failAt`.
class PatternBody : public StreamBody {
 public:
  PatternBody(uint64_t size, uint32_t step, uint64_t failAt = UINT64_MAX)
      : size_(size), step_(step), failAt_(failAt) {}
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
    if (at_ >= failAt_) return false;
    *got = uint32_t(std::min<uint64_t>({size, step_, size_ - at_}));
    for (uint32_t i = 0; i < *got; ++i) out[i] = ByteAt(at_ + i);
    at_ += *got;
    reads_ += 1;
    return true;
  }
  int64_t Length() const override { return int64_t(size_); }
  const std::string& ContentType() const override { return type_; }
  const std::string& Url() const override { return url_; }
  uint64_t delivered() const { return at_; }

 private:
  uint64_t size_;
  uint32_t step_;
  uint64_t failAt_;
  uint64_t at_ = 0;
  int reads_ = 0;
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
  auto owned = std::make_unique<PatternBody>(kSize, 16 * 1024);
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

}  // namespace
}  // namespace qv::render
