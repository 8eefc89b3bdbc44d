#pragma once
// What the Connection page reads each frame, gathered into the snapshot
// structs its rows are decided from.
#include <cstdint>

#include "overlay/window/readout_rows.h"

namespace qv::overlay {

SessionSnapshot GatherSession();
PeerSyncSnapshot GatherPeerSync();
ServerSnapshot GatherServer(uint32_t nowMs);

// The UPDATE card's buttons, applied to the overlay's page state.
void ApplyUpdateCard(const UpdateCard& card, bool downloadPressed, bool dismissPressed, bool* bannerDismissed,
                     bool (*requestDownload)());

}  // namespace qv::overlay
