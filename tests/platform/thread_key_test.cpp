/*
 * Checks that CurrentThreadKey gives one nonzero value per thread, the same on a repeated call and
 * different between threads that are alive together.
 */
#include "platform/thread_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using qv::platform::CurrentThreadKey;

TEST(ThreadKey, EachThreadHasItsOwnStableNonZeroKey) {
  const uint32_t mine = CurrentThreadKey();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(CurrentThreadKey(), mine);
#if defined(_WIN32)
  EXPECT_EQ(mine, GetCurrentThreadId()) << "read from the thread's own block";
#endif
  // All alive at once: an exited thread's id may be given to the next one.
  std::vector<uint32_t> keys(4);
  std::atomic<size_t> arrived{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&, i] {
      keys[i] = CurrentThreadKey();
      // Counted only after the key is stored. Each thread then spins until all four have arrived,
      // so none can exit and free its id early.
      arrived.fetch_add(1);
      while (arrived.load() < keys.size()) std::this_thread::yield();
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> distinct(keys.begin(), keys.end());
  // The main thread is alive too, hence 4 + 1 distinct keys.
  distinct.insert(mine);
  EXPECT_EQ(distinct.size(), keys.size() + 1);
  EXPECT_EQ(distinct.count(0u), 0u);
}

}  // namespace
