/*
 * Collects chunks into one buffer per transfer id, then hands each full buffer to a worker thread
 * that hashes it, stores a match in the cache and reports the outcome. Begin opens a buffer if the
 * budget allows, OnChunk fills it and queues it with the last chunk, and Finish does the worker's
 * part, which also covers re-checking files already cached. mapMutex_ guards the running transfers
 * and the byte budget, workerMutex_ the queue, and no method here holds both at once. Nothing
 * queued is processed until Start has run, and Stop drops whatever is left.
 */
#include "assets/transfer_manager.h"

#include <algorithm>
#include <cstring>

#include "assets/cache_manager.h"
#include "assets/file_digest.h"
#include "core/log/log.h"
#include "platform/os_env.h"

namespace qv::assets {

TransferManager& TransferManager::Instance() {
  static TransferManager manager(CacheManager::Instance());
  return manager;
}

TransferManager::TransferManager(CacheManager& cache, TransferLimits limits) : cache_(cache), limits_(limits) {}

TransferManager::~TransferManager() { Stop(); }

void TransferManager::Start(TransferCompleteCallback onComplete, CachedFileBadCallback onCachedBad) {
  onComplete_ = std::move(onComplete);
  onCachedBad_ = std::move(onCachedBad);
  // Only the call that flips running_ spawns the thread; a later Start just swaps the callbacks.
  // stopping_ is cleared before the spawn, or the first hash would abort at once.
  if (!running_.exchange(true)) {
    stopping_ = false;
    worker_ = std::thread([this] { WorkerLoop(); });
  }
  core::LogF(core::kLogInf, "TransferManager: ready");
}

void TransferManager::Stop() {
  if (running_.exchange(false)) {
    stopping_ = true;
    {
      // The empty lock closes a gap: a worker that has just seen running_ as true holds this mutex
      // until it sleeps, so the notify below cannot fall between its check and its wait.
      TrackedLock lock(workerMutex_);
    }
    workerCv_.notify_all();
    // Stop may be reached from a callback on the worker itself, and a thread cannot join itself.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }
  {
    TrackedLock lock(workerMutex_);
    queue_.clear();
  }
  TrackedLock lock(mapMutex_);
  transfers_.clear();
  activeBytes_ = 0;
}

bool TransferManager::Begin(uint32_t transferId, const AssetMeta& meta) {
  TrackedLock lock(mapMutex_);
  auto it = transfers_.find(transferId);
  // With the keep-running flag and the same size and hash, the chunks already received are kept.
  // Otherwise an entry under this id is replaced by an empty buffer.
  if (it != transfers_.end() && (meta.flags & kFlagKeepRunning) != 0 && it->second.meta.size == meta.size &&
      it->second.meta.sha256 == meta.sha256) {
    return true;  // re-announced while already receiving it
  }
  // An entry under the same id is about to be replaced, so neither its slot nor its bytes count
  // against the new one. With 200 MB active, 50 MB of it under this id, a new 100 MB asset needs
  // 150 + 100 = 250 MB and fits the default 256.
  const uint32_t others = static_cast<uint32_t>(transfers_.size()) - (it != transfers_.end() ? 1u : 0u);
  const uint64_t bytes = activeBytes_ - (it != transfers_.end() ? it->second.data.size() : 0u);
  if (others >= limits_.maxTransfers || bytes + meta.size > limits_.maxActiveBytes) {
    core::LogF(core::kLogWrn,
               "TransferManager: refusing xfer=%u asset=%u size=%u - active receive budget exhausted (%llu transfers, "
               "%llu MB)",
               transferId, meta.assetId, meta.size, static_cast<unsigned long long>(others),
               static_cast<unsigned long long>(bytes >> 20));
    return false;
  }
  ActiveTransfer t;
  t.meta = meta;
  t.data.assign(meta.size, 0);
  t.received.assign(meta.chunkCount, false);
  transfers_[transferId] = std::move(t);
  activeBytes_ = bytes + meta.size;
  core::LogF(core::kLogInf, "TransferManager: begin xfer=%u asset=%u v=%u size=%u chunks=%u", transferId,
             meta.assetId, meta.version, meta.size, meta.chunkCount);
  return true;
}

bool TransferManager::OnChunk(uint32_t transferId, uint32_t index, const uint8_t* bytes, uint32_t length) {
  WorkItem done;
  {
    TrackedLock lock(mapMutex_);
    auto it = transfers_.find(transferId);
    if (it == transfers_.end()) {
      ++strayChunks_;
      strayBytes_ += length;
      if (strayChunks_ == 1 || strayChunks_ % 20000 == 0) {
        core::LogF(core::kLogWrn,
                   "TransferManager: %llu chunks (%.1f MB) arrived for transfers this client is NOT running - the "
                   "server is still sending cancelled/refused assets down the game connection (last id %u)",
                   static_cast<unsigned long long>(strayChunks_), static_cast<double>(strayBytes_) / 1048576.0,
                   transferId);
      }
      return false;
    }
    ActiveTransfer& t = it->second;
    const uint64_t offset = static_cast<uint64_t>(index) * t.meta.chunkSize;
    // The index test comes first because it keeps received[index] in range, and the 64-bit offset
    // keeps the end test from wrapping. Refused chunks still return true, since the transfer
    // itself is running.
    if (index >= t.meta.chunkCount || t.received[index] || offset + length > t.meta.size) return true;
    std::memcpy(t.data.data() + offset, bytes, length);
    t.received[index] = true;
    ++t.receivedCount;
    t.lastChunkTick = platform::Os().TickCount();
    if (t.receivedCount != t.meta.chunkCount) return true;
    done.transferId = transferId;
    done.meta = t.meta;
    done.data = std::move(t.data);
    transfers_.erase(it);  // its bytes stay in the budget until the worker is through
  }
  Queue(std::move(done));
  return true;
}

void TransferManager::Queue(WorkItem item) {
  {
    TrackedLock lock(workerMutex_);
    queue_.push_back(std::move(item));
  }
  workerCv_.notify_one();
}

void TransferManager::Cancel(uint32_t transferId) {
  TrackedLock lock(mapMutex_);
  auto it = transfers_.find(transferId);
  if (it == transfers_.end()) return;
  // A transfer whose last chunk has arrived has left the map, so cancelling it here changes
  // nothing and the worker still reports it.
  activeBytes_ -= it->second.data.size();
  transfers_.erase(it);
}

uint32_t TransferManager::CancelByAsset(uint32_t assetId) {
  TrackedLock lock(mapMutex_);
  // Drops the first match the map yields and returns at once, so the erased iterator is not
  // advanced.
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    if (it->second.meta.assetId != assetId) continue;
    const uint32_t id = it->first;
    activeBytes_ -= it->second.data.size();
    transfers_.erase(it);
    return id;
  }
  return 0;
}

void TransferManager::CheckStalls(uint32_t timeoutMs) {
  if (timeoutMs == 0) return;
  const uint32_t now = platform::Os().TickCount();
  std::vector<std::pair<uint32_t, AssetMeta>> stalled;
  {
    TrackedLock lock(mapMutex_);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      ActiveTransfer& t = it->second;
      if (t.lastChunkTick == 0) {
        // Unsigned subtraction survives the tick counter wrapping: now 5 and last 0xFFFFFFFB give
        // 10 ms of silence.
        t.lastChunkTick = now;  // the silence clock starts at the first look
      } else if (static_cast<uint32_t>(now - t.lastChunkTick) >= timeoutMs) {
        core::LogF(core::kLogWrn,
                   "TransferManager: transfer %u STALLED - %u/%u chunks in %u s of silence; reporting it failed so "
                   "the server can restart it",
                   it->first, t.receivedCount, t.meta.chunkCount, timeoutMs / 1000);
        stalled.emplace_back(it->first, t.meta);
        activeBytes_ -= t.data.size();
        it = transfers_.erase(it);
        continue;
      }
      ++it;
    }
  }
  // Reported after the lock is gone, so the callback can itself call Begin or Cancel, which take
  // mapMutex_.
  for (const auto& [id, meta] : stalled) {
    if (onComplete_) onComplete_(id, meta, false);
  }
}

void TransferManager::QueueCachedCheck(uint32_t assetId, const AssetHash& hash, uint32_t expectedSize) {
  WorkItem item;
  item.cachedCheck = true;
  item.meta.assetId = assetId;
  item.meta.sha256 = hash;
  item.meta.size = expectedSize;
  Queue(std::move(item));
}

void TransferManager::WorkerLoop() {
  for (;;) {
    WorkItem item;
    {
      TrackedLock lock(workerMutex_);
      workerCv_.wait(lock, [this] { return !queue_.empty() || !running_; });
      // Tested before the pop, so items still queued at shutdown are left for Stop to clear.
      if (!running_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    Finish(item);
  }
}

void TransferManager::Finish(WorkItem& item) {
  if (item.cachedCheck) {
    // Verify can be cut short by stopping_; the second test keeps an interrupted check from being
    // reported as a bad file.
    if (!cache_.Verify(item.meta.sha256, item.meta.size, &stopping_) && !stopping_ && onCachedBad_) {
      onCachedBad_(item.meta.assetId);
    }
    return;
  }
  AssetHash got{};
  // The budget is not given back on this path, as Stop zeroes activeBytes_ itself.
  if (!DigestBuffer(item.data.data(), item.data.size(), &stopping_, &got)) return;  // stopping: nobody waits
  // Store runs only after the hash matched, so a damaged buffer never reaches the cache.
  const bool ok = got == item.meta.sha256 && cache_.Store(item.meta.sha256, item.data.data(), item.data.size());
  if (onComplete_) onComplete_(item.transferId, item.meta, ok);
  {
    TrackedLock lock(mapMutex_);
    // Clamped because the callback above may have called Stop, which sets the counter to 0; a
    // plain subtraction would then wrap to a huge value and block every later Begin.
    activeBytes_ -= std::min<uint64_t>(activeBytes_, item.meta.size);
  }
  core::LogF(core::kLogInf, "TransferManager: xfer=%u verify+cache %s", item.transferId,
             ok ? "OK" : "FAILED (hash/disk)");
  item.data.clear();
  item.data.shrink_to_fit();
}

std::vector<TransferProgress> TransferManager::Snapshot() {
  TrackedLock lock(mapMutex_);
  std::vector<TransferProgress> out;
  out.reserve(transfers_.size());
  for (const auto& [id, t] : transfers_) {
    out.push_back({t.receivedCount, t.meta.chunkCount, id, t.meta.assetId, t.meta.kind});
  }
  return out;
}

uint32_t TransferManager::ActiveTransferCount() {
  TrackedLock lock(mapMutex_);
  return static_cast<uint32_t>(transfers_.size());
}

// Covers buffers waiting for the worker as well, so it can be above zero while ActiveTransferCount
// is 0.
uint64_t TransferManager::ActiveBytes() {
  TrackedLock lock(mapMutex_);
  return activeBytes_;
}

}  // namespace qv::assets
