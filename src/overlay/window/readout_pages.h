#pragma once
// What the Assets page gathers each frame, read through a row of sources so
// tests can count and order the reads, and its download-cap slider.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "overlay/window/card_widgets.h"
#include "overlay/window/pages.h"
#include "overlay/window/readout_rows.h"

namespace qv::overlay {

// The download-cap slider: the setting is written and `sendRate` called once,
// with the final value, when the slider is let go after an edit.
void DrawDownloadCapSlider(PendingSlider* pending, bool (*sendRate)(int kbps));

struct AssetsSources {
  // Takes the catalogue mutex alone.
  void (*countCatalogue)(size_t* known, size_t* cached);
  // Lists the cache folder under the cache mutex.
  uint64_t (*cacheTotal)();
  std::vector<assets::TransferProgress> (*transfers)();
  assets::HttpFetchProgress (*http)();
};

// One frame's snapshot. The cache total comes from `total`, walked at most
// once a second and never while the catalogue mutex is held.
AssetsSnapshot GatherAssets(const AssetsSources& sources, CacheTotalReading& total, uint32_t nowMs);

// The Players page's frame: the overview counts and the live peers it lists,
// whole records copied in id order (at most 64, kept on the caller's stack).
struct PlayersPage {
  PlayersOverview overview;
  network::PeerRecord records[network::kPeerMaxLiveCopies];
  uint16_t ids[network::kPeerMaxLiveCopies] = {};
};
void GatherPlayers(network::PeerSyncManager& peers, PlayersPage* page);

}  // namespace qv::overlay
