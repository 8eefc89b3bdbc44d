#pragma once
// The overlay's place in the composition root: the rows it answers for
// others (the toggle key's text) and its rows of the Present table.
#include <cstdint>

#include "overlay/overlay_owners.h"

namespace qv::core {

// The owners the overlay reaches, as BindOverlayRows binds them.
const overlay::OverlayOwners& ProductionOverlayOwners();

// The handshake's hint reads the overlay's toggle key from here on, and
// graphics and media code's toasts land in the notifications.
void BindOverlayRows();

// The Present table's overlay rows.
void OverlayInitRow(uintptr_t device);
bool OverlayInitialisedRow();
void OverlayLoadImagesRow();
void OverlayShutdownRow();
void OverlayRenderRow(uintptr_t device);
void OverlayReleaseRow();

}  // namespace qv::core
