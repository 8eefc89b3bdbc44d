#pragma once
// Chunked transfers over the game connection: one reassembly buffer per running
// transfer within a receive budget, each chunk accepted once, and a worker that
// proves the finished buffer by SHA-256 and stores it in the cache.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "assets/asset_lock.h"
#include "assets/asset_meta.h"

namespace qv::assets {

class CacheManager;

using TransferCompleteCallback = std::function<void(uint32_t transferId, const AssetMeta& meta, bool ok)>;
// A cached file that failed its digest check on the worker (and was deleted).
using CachedFileBadCallback = std::function<void(uint32_t assetId)>;

struct TransferLimits {
  uint32_t maxTransfers = 8;
  uint64_t maxActiveBytes = 256ull << 20;
};

class TransferManager {
 public:
  static TransferManager& Instance();
  explicit TransferManager(CacheManager& cache, TransferLimits limits = {});
  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  void Start(TransferCompleteCallback onComplete, CachedFileBadCallback onCachedBad = {});
  // Stops the worker (it leaves between 1 MiB hash steps), joins it and
  // forgets every queued and running transfer.
  void Stop();

  bool Begin(uint32_t transferId, const AssetMeta& meta);
  // False only when no transfer of that id runs.
  bool OnChunk(uint32_t transferId, uint32_t index, const uint8_t* bytes, uint32_t length);
  void Cancel(uint32_t transferId);
  // The transfer id dropped, or 0.
  uint32_t CancelByAsset(uint32_t assetId);
  // Gives up transfers silent for `timeoutMs` (0: never).
  void CheckStalls(uint32_t timeoutMs);
  // Has the worker prove a file a manifest found cached.
  void QueueCachedCheck(uint32_t assetId, const AssetHash& hash, uint32_t expectedSize);

  std::vector<TransferProgress> Snapshot();
  uint32_t ActiveTransferCount();
  uint64_t ActiveBytes();

 private:
  struct ActiveTransfer {
    AssetMeta meta;
    std::vector<uint8_t> data;
    std::vector<bool> received;
    uint32_t receivedCount = 0;
    uint32_t lastChunkTick = 0;
  };
  struct WorkItem {
    uint32_t transferId = 0;
    AssetMeta meta;
    std::vector<uint8_t> data;
    bool cachedCheck = false;  // prove the cached file of meta.sha256 instead
  };

  void Queue(WorkItem item);
  void WorkerLoop();
  void Finish(WorkItem& item);

  CacheManager& cache_;
  const TransferLimits limits_;

  TrackedMutex mapMutex_{kLockTransferMap};
  std::unordered_map<uint32_t, ActiveTransfer> transfers_;
  uint64_t activeBytes_ = 0;
  uint64_t strayChunks_ = 0;
  uint64_t strayBytes_ = 0;

  TrackedMutex workerMutex_{kLockTransferWorker};
  std::condition_variable_any workerCv_;
  std::deque<WorkItem> queue_;

  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  TransferCompleteCallback onComplete_;
  CachedFileBadCallback onCachedBad_;
};

}  // namespace qv::assets
