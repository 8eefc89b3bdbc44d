#pragma once
// What the loading screen reads of the downloads each frame, as one value:
// the chunk transfers, the HTTP queue and the catalogue's manifest counts.
#include <cstdint>
#include <string>
#include <vector>

#include "assets/asset_meta.h"

namespace qv::ui {

struct LoadscreenProgress {
  uint32_t transfers = 0;  // chunk transfers running
  uint64_t received = 0;   // chunks received over them
  uint64_t total = 0;      // chunks announced for them
  uint32_t httpPending = 0;  // HTTP downloads waiting or running
  uint32_t httpDone = 0;     // HTTP downloads finished since start
  std::string currentFile;   // the HTTP download running now, as the server named it
  uint32_t manifestsReceived = 0;
  uint32_t entriesNotCached = 0;
};

LoadscreenProgress MakeLoadscreenProgress(const std::vector<assets::TransferProgress>& transfers,
                                          const assets::HttpFetchProgress& http,
                                          const assets::AssetDownloadStats& stats);

// 0..100: the smaller of the chunk share and the HTTP share; nothing to do counts as 100.
int ProgressPercent(const LoadscreenProgress& p);

}  // namespace qv::ui
