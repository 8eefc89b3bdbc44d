#include "ui/loadscreen/loadscreen_progress.h"

#include <algorithm>

namespace qv::ui {

LoadscreenProgress MakeLoadscreenProgress(const std::vector<assets::TransferProgress>& transfers,
                                          const assets::HttpFetchProgress& http,
                                          const assets::AssetDownloadStats& stats) {
  LoadscreenProgress p;
  p.transfers = static_cast<uint32_t>(transfers.size());
  for (const assets::TransferProgress& t : transfers) {
    p.received += t.receivedChunks;
    p.total += t.chunkCount;
  }
  p.httpPending = http.queuedCount + (http.inFlight > 0 ? 1u : 0u);
  p.httpDone = http.completed > 0 ? static_cast<uint32_t>(http.completed) : 0u;
  p.currentFile = http.currentPath;
  p.manifestsReceived = stats.manifestsReceived;
  p.entriesNotCached = stats.entriesNotCached;
  return p;
}

int ProgressPercent(const LoadscreenProgress& p) {
  // A received count above the total would read above 100; the worker never
  // reports one, but the page must not see it either.
  const uint64_t chunk = p.total > 0 ? std::min<uint64_t>(p.received * 100 / p.total, 100) : 100;
  const uint64_t httpAll = uint64_t{p.httpPending} + p.httpDone;
  const uint64_t http = httpAll > 0 ? uint64_t{p.httpDone} * 100 / httpAll : 100;
  return static_cast<int>(std::min(chunk, http));
}

}  // namespace qv::ui
