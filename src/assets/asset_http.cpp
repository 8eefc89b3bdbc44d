// The HTTP route of an asset: XFER_URL, the download queue and its worker.
#include <chrono>
#include <exception>

#include "assets/asset_codec.h"
#include "assets/asset_http_state.h"
#include "assets/asset_manager.h"
#include "assets/cache_manager.h"
#include "assets/file_digest.h"
#include "assets/transfer_manager.h"
#include "assets/url_policy.h"
#include "core/log/log.h"
#include "platform/sha256.h"

namespace qv::assets {

namespace {

constexpr int32_t kHttpTimeoutMs = 30000;
// Room above the announced size, so that a slightly longer body can still arrive and be reported
// as a size mismatch.
constexpr uint32_t kHttpSlackBytes = 65536;

}  // namespace

// Takes a new base URL and a list of paths, then queues the assets not yet cached. A message cut
// in or before the base changes nothing; one cut later keeps what was read up to there.
void AssetManager::OnXferUrl(RakNet::BitStream& bs) {
  const uint32_t number = ++urlMessageCount_;
  XferUrlMsg msg = DecodeXferUrl(bs);
  if (msg.cut == UrlCut::kBeforeBaseLength) {
    core::LogF(core::kLogWrn, "AssetManager: XFER_URL truncated before the base-url length - the whole batch is lost");
    return;
  }
  if (msg.cut == UrlCut::kInBase) return;
  if (!msg.base.empty()) {
    std::string base;
    // A refused base ends the whole message: its paths are not tried against the previous base.
    if (!AcceptBaseUrl(msg.base, &base)) {
      core::LogF(core::kLogWrn, "AssetManager: XFER_URL refused - not a plain http(s) URL");
      return;
    }
    {
      TrackedLock lock(http_->mutex);
      http_->baseUrl = base;
    }
    core::LogF(core::kLogInf, "AssetManager: HTTP asset source: %.200s - downloads will bypass the game connection",
               base.c_str());
  }
  if (msg.cut == UrlCut::kBeforeCount) {
    core::LogF(core::kLogWrn, "AssetManager: XFER_URL truncated before the entry count - the whole batch is lost");
    return;
  }
  const unsigned count = msg.count;
  if (msg.cut == UrlCut::kEntryHead) {
    core::LogF(core::kLogWrn,
               "AssetManager: XFER_URL #%u is short - entry %llu of %u could not be read; keeping the %llu entries "
               "before it",
               number, static_cast<unsigned long long>(msg.entries.size() + 1), count,
               static_cast<unsigned long long>(msg.entries.size()));
  } else if (msg.cut == UrlCut::kEntryPath) {
    core::LogF(core::kLogWrn,
               "AssetManager: XFER_URL #%u is short - the path of entry %llu of %u is cut off; keeping the %llu "
               "entries before it",
               number, static_cast<unsigned long long>(msg.entries.size() + 1), count,
               static_cast<unsigned long long>(msg.entries.size()));
  }

  std::vector<AssetMeta> list;
  uint32_t alreadyCached = 0;
  uint32_t notInManifest = 0;
  for (const UrlEntry& e : msg.entries) {
    if (!AcceptRelativePath(e.path)) {
      core::LogF(core::kLogWrn, "AssetManager: XFER_URL entry refused - suspicious relative path");
      continue;
    }
    // Taken anew for each entry and released before EnqueueHttpFetches, which locks the HTTP
    // mutex, so the two are never nested here.
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(e.assetId);
    if (it == catalogue_.end()) {
      ++notInManifest;
    } else if (it->second.state == AssetState::Cached) {
      ++alreadyCached;
    } else {
      // An asset already in ChunkTransfer is queued too. Both routes then run, and HttpFetchOne
      // cancels the chunk transfer if HTTP finishes first.
      it->second.urlPath = e.path;
      list.push_back(it->second.meta);
    }
  }
  if (!list.empty()) {
    const size_t queued = EnqueueHttpFetches(list);
    core::LogF(core::kLogInf,
               "AssetManager: url msg #%u - queued %llu of %u asset(s) for HTTP download (%u already cached, %u not in "
               "any manifest)",
               number, static_cast<unsigned long long>(queued), count, alreadyCached, notInManifest);
  } else if (count != 0) {
    core::LogF(core::kLogWrn, "AssetManager: XFER_URL batch of %u entries queued nothing (%u already cached, %u not in any manifest)",
               count, alreadyCached, notInManifest);
  }
}

// Adds the fetches not yet queued or running, starts the worker if there is none and returns how
// many were added. Without a base URL nothing is queued.
size_t AssetManager::EnqueueHttpFetches(const std::vector<AssetMeta>& metas) {
  HttpState& h = *http_;
  bool start = false;
  size_t queued = 0;
  {
    TrackedLock lock(h.mutex);
    if (h.baseUrl.empty() || metas.empty()) return 0;
    for (const AssetMeta& m : metas) {
      // Queued once, and never more than the catalogue holds: a server that
      // repeats its lists cannot grow the queue.
      if (h.queue.size() >= deps_.catalogueCap) break;
      // An id of 0 in currentAssetId means idle, hence the test against 0.
      if (m.assetId != 0 && m.assetId == h.currentAssetId) continue;
      // queuedIds mirrors the queue's ids, which makes the duplicate test a set lookup; the two
      // must change together.
      if (!h.queuedIds.insert(m.assetId).second) continue;
      h.queue.push_back(m);
      ++queued;
    }
    if (queued == 0) return 0;
    // New work entitles the worker to one more coverage log when the queue runs dry.
    h.coverageLogged = false;
    if (!h.running.exchange(true)) start = true;
  }
  if (start) {
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (h.worker.joinable()) h.worker.join();  // a worker that left after an earlier stop
    {
      std::lock_guard<std::mutex> lock(h.exitMutex);
      // Reset before the thread starts: a leftover true would make StopHttpWorker skip its bounded
      // wait and go straight to a join with no limit.
      h.exited = false;
    }
    h.alive = true;
    // The lambda holds its own shared_ptr, so the HTTP state stays alive even if the worker is
    // detached and outlives the manager.
    h.worker = std::thread([this, state = http_] { HttpWorker(state); });
  }
  h.cv.notify_one();
  return queued;
}

// True while the asset waits in the queue or is the one being fetched. OnXferBegin uses this to
// turn down a second copy over the game connection.
bool AssetManager::IsHttpFetchPending(uint32_t assetId) {
  TrackedLock lock(http_->mutex);
  if (http_->currentAssetId == assetId && assetId != 0) return true;
  for (const AssetMeta& m : http_->queue) {
    if (m.assetId == assetId) return true;
  }
  return false;
}

// Asks the server for the asset again, but only if its chunk offer was refused in favour of HTTP.
// The mutex is released during the send, and the id is forgotten only once the send has succeeded.
void AssetManager::RerequestAfterHttpFailure(uint32_t assetId) {
  {
    TrackedLock lock(http_->mutex);
    if (http_->refusedForHttp.count(assetId) == 0) return;
  }
  if (!SendMissing({assetId})) return;  // kept: the next failure or refusal asks again
  {
    TrackedLock lock(http_->mutex);
    http_->refusedForHttp.erase(assetId);
  }
  core::LogF(core::kLogInf,
             "AssetManager: asset %u pres HTTP nedorazil a chunkovou nabidku jsme odmitli - zadam si ho znovu jako "
             "chybejici (prijde pres herni spojeni)",
             assetId);
}

// A snapshot for display. The queue and current fetch are read under the mutex, but the worker
// changes the counters outside it, so the numbers can be a step apart: the path may still be set
// with inFlight already 0.
HttpFetchProgress AssetManager::GetHttpProgress() {
  TrackedLock lock(http_->mutex);
  HttpFetchProgress p;
  p.queuedCount = static_cast<uint32_t>(http_->queue.size());
  p.inFlight = http_->inFlight.load();
  p.completed = http_->completed.load();
  p.currentPath = http_->currentPath;
  p.currentAssetId = http_->currentAssetId;
  p.handled = http_->handled.load();
  return p;
}

// Stops the worker within a bounded time: clear the flag and queue, wake it, abort the running
// fetch, then wait for it to report its exit.
void AssetManager::StopHttpWorker() {
  HttpState& h = *http_;
  std::shared_ptr<core::HttpCancel> cancel;
  {
    TrackedLock lock(h.mutex);
    // Cleared under the mutex, so the worker can't test the old value and then fall asleep after
    // the wake-up has gone by.
    h.running = false;
    // Queued fetches are dropped: the server sends them again next session.
    h.queue.clear();
    h.queuedIds.clear();
    // A copy keeps the cancel object alive even if clearCurrent resets the shared one before
    // Cancel is called.
    cancel = h.cancel;
  }
  h.cv.notify_all();
  if (cancel) cancel->Cancel();
  if (!h.worker.joinable()) return;
  std::unique_lock<std::mutex> lock(h.exitMutex);
  // The exited flag is the predicate, so a worker that left before this wait began is still
  // noticed.
  const bool left = h.exitCv.wait_for(lock, std::chrono::milliseconds(deps_.httpStopBoundMs), [&] { return h.exited; });
  lock.unlock();
  if (left) {
    h.worker.join();
  } else {
    core::LogF(core::kLogWrn, "AssetManager: HTTP worker did not stop within %u ms - leaving it to end on its own",
               deps_.httpStopBoundMs);
    // Destroying a joinable std::thread terminates the process, so a worker that is still busy has
    // to be let go.
    h.worker.detach();
  }
}

// Tells whether the worker loop is still going, which can be true for a while after a stop that
// gave up waiting.
bool AssetManager::HttpWorkerRunning() const { return http_->alive.load(); }

// Handles one queued asset at a time until running is cleared. The base URL is copied with each
// item, so a new base applies from the next item on.
void AssetManager::HttpWorker(const std::shared_ptr<HttpState>& state) {
  HttpState& h = *state;
  for (;;) {
    AssetMeta meta;
    std::string base;
    {
      TrackedLock lock(h.mutex);
      h.cv.wait(lock, [&] { return !h.queue.empty() || !h.running; });
      // Tested before the queue is touched, so a stop wins over work still waiting.
      if (!h.running) break;
      meta = h.queue.front();
      h.queue.pop_front();
      // From here the id may be queued again; once HttpFetchOne has begun, currentAssetId is what
      // prevents that.
      h.queuedIds.erase(meta.assetId);
      base = h.baseUrl;
    }
    if (!base.empty()) HttpFetchOne(h, meta, base);
    // Counts items taken off the queue, including those skipped or failed; completed counts only
    // the successes.
    ++h.handled;
    bool logCoverage = false;
    {
      TrackedLock lock(h.mutex);
      // Logged once per run of work, at the moment the queue is empty, and not during a stop.
      if (h.queue.empty() && !h.coverageLogged && h.running) {
        h.coverageLogged = true;
        logCoverage = true;
      }
    }
    if (logCoverage) LogHttpCoverage();
  }
  // From here on only the shared state is used, as the manager may no longer exist after a stop
  // that timed out.
  h.alive = false;
  std::lock_guard<std::mutex> lock(h.exitMutex);
  h.exited = true;
  h.exitCv.notify_all();
}

// Fetches one asset, verifies it, stores it and only then marks it Cached. Failures after the
// initial checks go to RerequestAfterHttpFailure, so an asset whose chunk offer was refused can
// still come over the game connection.
void AssetManager::HttpFetchOne(HttpState& h, const AssetMeta& meta, const std::string& base) {
  const uint32_t id = meta.assetId;
  std::string path;
  {
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(id);
    // Checked again because time has passed since queueing: the asset may have arrived in chunks,
    // or a newer manifest may have dropped its path.
    if (it == catalogue_.end() || it->second.urlPath.empty() || it->second.state == AssetState::Cached) return;
    path = it->second.urlPath;
  }
  // A known size of 1000000 gives a limit of 1065536 bytes; with no size known, the general
  // maximum applies.
  const uint32_t limit = meta.size != 0 ? meta.size + kHttpSlackBytes : kMaxAssetBytes;
  auto cancel = std::make_shared<core::HttpCancel>();
  {
    TrackedLock lock(h.mutex);
    // The running test and the publishing of cancel share one lock. A stop therefore either comes
    // first and is seen here, or comes later and finds the cancel object to use.
    if (!h.running) return;
    h.currentPath = path;
    h.currentAssetId = id;
    h.cancel = cancel;
  }
  auto clearCurrent = [&] {
    TrackedLock lock(h.mutex);
    h.currentPath.clear();
    h.currentAssetId = 0;
    h.cancel.reset();
  };
  if (!CanAllocate(limit)) {
    core::LogF(core::kLogWrn,
               "AssetManager: HTTP fetch of asset %u (%.80s) SKIPPED - not enough free address space for a %llu MB "
               "buffer right now (see the memory card in the overlay / the LAA patch)",
               id, path.c_str(), static_cast<unsigned long long>(limit >> 20));
    clearCurrent();
    // The chunk offer was turned down for this fetch: without a new request
    // the asset would never come.
    RerequestAfterHttpFailure(id);
    return;
  }

  ++h.inFlight;
  // Called through a copy: a stop that gives up on this fetch may destroy the
  // manager, and with it deps_, while the call still runs.
  const HttpFetch fetch = deps_.fetch;
  core::HttpResult r;
  // An exception escaping the thread function would terminate the process, so it is turned into an
  // error text.
  try {
    r = fetch(base + "/" + path, limit, kHttpTimeoutMs, cancel.get());
  } catch (const std::exception& e) {
    r = core::HttpResult{};
    r.error = e.what()[0] != '\0' ? e.what() : "exception";
  } catch (...) {
    r = core::HttpResult{};
    r.error = "unknown exception";
  }
  --h.inFlight;
  // Done before any new request goes out: while the fetch still counted as pending, OnXferBegin
  // would refuse the chunk offer that answers it.
  clearCurrent();
  // Has to stay ahead of everything below that uses the manager, which may be gone once a stop has
  // timed out.
  if (!h.running) return;  // stopping: the result is nobody's business now

  if (!r.ok) {
    core::LogF(core::kLogWrn,
               "AssetManager: HTTP fetch of asset %u (%.80s) FAILED (%.120s; expected %llu B, got %llu B, HTTP %u). Not "
               "retried - this asset arrives only if the server sends it over the game connection.",
               id, path.c_str(), r.error.c_str(), static_cast<unsigned long long>(meta.size), static_cast<unsigned long long>(r.bytes),
               static_cast<unsigned>(r.status));
    RerequestAfterHttpFailure(id);
    if (r.bytes >= kMaxAssetBytes) {
      core::LogF(core::kLogWrn,
                 "AssetManager: ...and %.80s is at least %llu MB on the web server, over the %u MB limit - check what "
                 "that URL is actually serving",
                 path.c_str(), static_cast<unsigned long long>(r.bytes >> 20), kMaxAssetBytes >> 20);
    }
    return;
  }
  // A size of 0 means none is known, as after a manifest alone; the hash then decides by itself.
  if (meta.size != 0 && r.body.size() != meta.size) {
    core::LogF(core::kLogWrn,
               "AssetManager: HTTP asset %u (%.80s) is %llu B but the manifest says %llu B - the URL is serving "
               "something else; using the game connection",
               id, path.c_str(), static_cast<unsigned long long>(r.body.size()),
               static_cast<unsigned long long>(meta.size));
    RerequestAfterHttpFailure(id);
    return;
  }
  AssetHash got{};
  core::Sha256::Digest(r.body.data(), r.body.size(), got.data());
  if (got != meta.sha256) {
    core::LogF(core::kLogWrn, "AssetManager: HTTP asset %u (%.80s) FAILED verification - the URL served something else; ignoring it",
               id, path.c_str());
    RerequestAfterHttpFailure(id);
    return;
  }
  // Stored before the state changes, since Cached has to mean that the file is there to be used.
  if (!deps_.cache->Store(meta.sha256, r.body.data(), r.body.size())) {
    core::LogF(core::kLogWrn, "AssetManager: HTTP asset downloaded but could not be cached");
    RerequestAfterHttpFailure(id);
    return;
  }
  {
    TrackedLock lock(catalogueMutex_);
    auto it = catalogue_.find(id);
    if (it != catalogue_.end()) it->second.state = AssetState::Cached;
  }
  // Comes after the state change, so an offer arriving now is turned down as cached. The return
  // value is the id of the dropped transfer, with 0 for none.
  const uint32_t dropped = deps_.transfers->CancelByAsset(id);
  if (dropped != 0) {
    SendCancel(dropped);
    core::LogF(core::kLogInf, "AssetManager: cancelled chunk transfer %u - asset %u already arrived over HTTP", dropped,
               id);
  }
  {
    TrackedLock lock(h.mutex);
    // The asset is here, so the refused offer no longer needs making good.
    h.refusedForHttp.erase(id);
  }
  ReportAssetCached(id, dropped);
  ++h.completed;
  core::LogF(core::kLogInf, "AssetManager: asset %u downloaded over HTTP (%llu KB, %.60s)", id,
             static_cast<unsigned long long>(r.body.size() / 1024),
             path.c_str());
}

}  // namespace qv::assets
