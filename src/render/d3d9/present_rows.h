#pragma once
// What the Present detour draws and what it releases before every Reset, as
// rows with ids: each graphics owner fills its row in the composition root;
// an owner not built yet is a no-op row.
#include <cstdint>
#include <span>

namespace qv::render {

struct DeviceRow {
  uint8_t id;
  const char* name;
  void (*run)(uintptr_t device);
};

struct ReleaseRow {
  uint8_t id;
  const char* name;
  void (*run)();  // idempotent: a Reset may run the list twice
};

// The overlay as the Present detour starts, feeds and stops it.
struct OverlayRow {
  void (*init)(uintptr_t device);
  bool (*initialised)();
  void (*loadImages)();
  void (*shutdown)();
};

inline constexpr int kChainRows = 6;
inline constexpr int kReleaseRows = 7;
// The chain's first segment (post-processing, browser layers, splash) ends
// after this many rows; the rest is the overlay segment.
inline constexpr int kChainFirstSegment = 3;

struct PresentRows {
  DeviceRow prepareFrame;          // before BeginScene
  DeviceRow chain[kChainRows];     // between BeginScene and EndScene, in order
  ReleaseRow release[kReleaseRows];
  OverlayRow overlay;
  bool (*recording)();             // the capture's recording flag
};

// Rows that do nothing, with the ids and names of the production table; the
// indicator row and the indicator's release row are the hook's own.
const PresentRows& DefaultPresentRows();

// The hook's own rows, for the composition root's table.
void DrawRecIndicatorRow(uintptr_t device);
void ReleaseRecIndicatorRow();

}  // namespace qv::render
