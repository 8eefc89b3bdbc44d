/*
 * Exercises the helpers that decide whether a repeated event gets a log line: by occurrence count,
 * by elapsed milliseconds, once overall, or once per key. Fixed call sequences and clock readings
 * are checked against exact answers. The counting limiter and the once flag are also driven from
 * four threads, with totals read only after every join.
 */
#include "platform/rate_limit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qv::platform::IntervalLimiter;
using qv::platform::OnceFlag;
using qv::platform::OncePerKey;
using qv::platform::RateLimiter;

std::vector<uint64_t> LoggedOccurrences(RateLimiter& r, int calls) {
  std::vector<uint64_t> logged;
  for (int i = 0; i < calls; ++i) {
    uint64_t k = 0;
    if (r.ShouldLog(&k)) logged.push_back(k);
  }
  return logged;
}

TEST(RateLimiter, FirstNThenEveryMth) {
  struct Case {
    uint64_t n, m;
    int calls;
    std::vector<uint64_t> logged;
  };
  // Multiples of m count from the first occurrence, not from the end of the first n. With n = 5
  // and m = 2, occurrences 2 and 4 are logged once within the first five, then 6 and 8 follow. An
  // m of 0 means no repeats.
  const Case cases[] = {
      {5, 100, 301, {1, 2, 3, 4, 5, 100, 200, 300}},
      {3, 200, 600, {1, 2, 3, 200, 400, 600}},
      {0, 3, 10, {3, 6, 9}},
      {2, 0, 50, {1, 2}},
      {5, 2, 8, {1, 2, 3, 4, 5, 6, 8}},
  };
  for (const Case& c : cases) {
    RateLimiter r(c.n, c.m);
    EXPECT_EQ(LoggedOccurrences(r, c.calls), c.logged) << c.n << "/" << c.m;
    EXPECT_EQ(r.Count(), static_cast<uint64_t>(c.calls));
  }
}

TEST(RateLimiter, CountsEveryOccurrenceAcrossThreads) {
  RateLimiter r(5, 300);
  std::atomic<int> logged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1500; ++i)
        if (r.ShouldLog()) ++logged;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(r.Count(), 6000u);
  // The first five, plus 6000 / 300 = 20 multiples, none of which falls among those five.
  EXPECT_EQ(logged.load(), 5 + 20);
}

TEST(IntervalLimiter, AtMostOncePerIntervalAcrossTheTickWrap) {
  IntervalLimiter limit(10000);
  EXPECT_TRUE(limit.ShouldLog(500)) << "the first always passes, whatever the clock";
  EXPECT_FALSE(limit.ShouldLog(500));
  EXPECT_FALSE(limit.ShouldLog(10499));
  // Exactly 10000 ms after 500; the refused calls in between did not restart the interval.
  EXPECT_TRUE(limit.ShouldLog(10500));
  EXPECT_FALSE(limit.ShouldLog(15000));

  IntervalLimiter wrap(1000);
  EXPECT_TRUE(wrap.ShouldLog(0xFFFFFF00u));
  EXPECT_FALSE(wrap.ShouldLog(0x00000100u)) << "0x200 ms later, across the wrap";
  // In 32-bit arithmetic 0x2E8 - 0xFFFFFF00 is 0x3E8, exactly 1000 ms.
  EXPECT_TRUE(wrap.ShouldLog(0x000002E8u));
  IntervalLimiter zero(1000);
  EXPECT_TRUE(zero.ShouldLog(0)) << "a clock reading of 0 is not 'never'";
  EXPECT_FALSE(zero.ShouldLog(999));
}

TEST(OnceFlag, FirstCallerOnly) {
  OnceFlag once;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (once.First()) ++firsts;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_TRUE(once.Done());
}

TEST(OncePerKey, OncePerKeyWithABoundedSet) {
  OncePerKey seen(3);
  EXPECT_TRUE(seen.First(0x0101));
  EXPECT_FALSE(seen.First(0x0101));
  EXPECT_TRUE(seen.First(0x0102));
  EXPECT_TRUE(seen.First(0x0201));
  // A full set answers a new key as it does a repeat.
  EXPECT_FALSE(seen.First(0x0301)) << "the set is full";
  EXPECT_FALSE(seen.First(0x0102));
  EXPECT_EQ(seen.Size(), 3u);
}

}  // namespace
