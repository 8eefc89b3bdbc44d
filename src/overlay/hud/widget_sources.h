#pragma once
// What the HUD widgets read of other subsystems, as one row: production reads
// the live owners; tests bind their own. The clock is Os(), game memory Mem()
// and the game's routines their GameRoutine rows, as everywhere else.
#include <cstdint>
#include <string>
#include <vector>

#include "assets/asset_meta.h"
#include "network/peersync/peer_sync.h"

namespace qv::overlay {

struct HudWidgetSources {
  // The running chunk transfers and the HTTP fetch queue, each taken whole.
  std::vector<assets::TransferProgress> (*transfers)();
  assets::HttpFetchProgress (*httpProgress)();
  // The updater's flag (read without a lock) and the newest version it knows.
  bool (*updateAvailable)();
  std::string (*latestVersion)();
  // Up to 64 live peer records with their ids; the count copied.
  int (*copyLivePeers)(network::PeerRecord* records, uint16_t* ids);
  // The local player's id (0xFFFF while unknown) and a remote player's ped (0: none).
  uint16_t (*localPlayerId)();
  uint32_t (*remotePlayerPed)(uint16_t playerId);
};

const HudWidgetSources& CurrentHudWidgetSources();
// Binds a row (nullptr: back to production's); returns the previous one.
const HudWidgetSources* BindHudWidgetSources(const HudWidgetSources* sources);

}  // namespace qv::overlay
