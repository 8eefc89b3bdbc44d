#pragma once
// The model-download panel at the bottom of the screen: shown from the first
// outstanding download until a short while after the last one ends.
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/hud/hud_geometry.h"

#include "assets/asset_meta.h"

namespace qv::overlay {

inline constexpr float kDownloadLingerSeconds = 1.6f;
inline constexpr float kDownloadFadeSeconds = 0.6f;
inline constexpr float kDownloadPanelHeightShare = 0.86f;  // the panel's centre, of the screen height

struct DownloadCounts {
  float chunkProgress = 0.0f;  // received over expected chunks of the running transfers
  uint32_t outstanding = 0;    // queued + one in flight + running transfers
  uint32_t completed = 0;
};
DownloadCounts CountDownloads(const std::vector<assets::TransferProgress>& transfers,
                              const assets::HttpFetchProgress& http);

// One frame of the panel's state: moves `shown` and `linger`.
struct DownloadStep {
  bool draw = false;
  bool active = false;  // downloads outstanding (else lingering)
  float target = 0.0f;
  float opacity = 0.0f;
};
DownloadStep StepDownloadPanel(const DownloadCounts& counts, float dt, float* shown, float* linger);

// Panel width for a display width: 0.3 of it within 280..560 pixels.
float DownloadPanelWidth(float displayWidth);
// The panel's centre height: 0.86 of the screen, moved up above every one of
// `boxes` (the server's elements) it would cover, and kept on the screen.
float PlaceDownloadPanel(float centreX, float width, float height, float screenH, const HudBox* boxes, int count);

// The line under the bar: the least complete transfer, else the file being
// fetched; empty when there is neither.
std::string DownloadDetailLine(const std::vector<assets::TransferProgress>& transfers,
                               const assets::HttpFetchProgress& http);

// The overlay's entry, every rendered frame.
void DrawDownloadHud();

}  // namespace qv::overlay
