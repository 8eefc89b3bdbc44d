#pragma once
// The HTTP route's shared state, under the HTTP-queue mutex unless atomic.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "assets/asset_lock.h"
#include "assets/asset_manager.h"

namespace qv::assets {

struct AssetManager::HttpState {
  TrackedMutex mutex{kLockHttpQueue};
  std::condition_variable_any cv;
  std::string baseUrl;
  std::deque<AssetMeta> queue;
  std::unordered_set<uint32_t> queuedIds;  // each asset waits in the queue once
  std::unordered_set<uint32_t> refusedForHttp;
  bool coverageLogged = false;
  std::string currentPath;
  uint32_t currentAssetId = 0;
  std::shared_ptr<core::HttpCancel> cancel;  // of the fetch in flight
  std::atomic<int> inFlight{0};
  std::atomic<int> completed{0};
  std::atomic<int> handled{0};
  std::atomic<bool> running{false};
  std::atomic<bool> alive{false};  // the worker thread has not left yet
  std::thread worker;

  // The worker says here that it left, so a stop can wait for it with a bound.
  std::mutex exitMutex;
  std::condition_variable exitCv;
  bool exited = true;
};

}  // namespace qv::assets
