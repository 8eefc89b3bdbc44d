// Tab 0: the asset catalogue, the disk cache, the download cap and the
// downloads in progress.
#include <string>

#include "assets/asset_manager.h"
#include "assets/cache_manager.h"
#include "assets/transfer_manager.h"
#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/readout_draw.h"
#include "overlay/window/readout_pages.h"
#include "platform/os_env.h"

namespace qv::overlay {

namespace {

// Reads the asset state into one snapshot and draws it as two cards. DrawAssetsPage calls
// GatherAssets with a table of plain function pointers, then hands the same snapshot to both
// cards, so their figures come from one reading. The download cap works outside the snapshot: its
// slider reads the stored setting, keeps an unfinished drag in a process-wide object and sends a
// request on release.
void CountAssetCatalogue(size_t* known, size_t* cached) {
  assets::AssetManager::Instance().CountCatalogue(&CountsAsCached, known, cached);
}
uint64_t AssetCacheTotal() { return assets::CacheManager::Instance().TotalSize(); }
std::vector<assets::TransferProgress> AssetTransfers() { return assets::TransferManager::Instance().Snapshot(); }
assets::HttpFetchProgress AssetHttp() { return assets::AssetManager::Instance().GetHttpProgress(); }

// GatherAssets reaches the managers only through these pointers, so other readers can be passed in
// without changing it.
constexpr AssetsSources kAssetsProductionSources{&CountAssetCatalogue, &AssetCacheTotal, &AssetTransfers, &AssetHttp};

// DrawDownloadCapSlider takes a plain function pointer, which a member function cannot convert to,
// hence the free wrapper.
bool SendAssetRate(int kbps) { return assets::AssetManager::Instance().SendChunkRate(kbps); }

// Process-wide, as the page keeps no other state.
PendingSlider g_assetsCapSlider;
// Has to outlive a frame: GatherAssets passes this same object, with the current tick count, to
// each Read of the cache size.
CacheTotalReading g_assetsCacheTotal;

constexpr float kTransferBarHeight = 18.0f;  // plain pixels

void DrawAssetsOverview(const AssetsSnapshot& s) {
  const bool en = OverlayEnglish;
  BeginCard(Tr("OVERVIEW", "PŘEHLED"), -1.0f);
  ImGui::TextUnformatted(Tr("Assets", "Assety"));
  ImGui::SameLine();
  DrawToned(KnownText(s, en), Tone::kAccent);
  ImGui::SameLine();
  DrawToned("  /  ", Tone::kMuted);
  ImGui::SameLine();
  DrawToned(CachedText(s, en), Tone::kGreen);
  ImGui::TextUnformatted(Tr("Cache size", "Velikost cache"));
  ImGui::SameLine();
  DrawToned(CacheSizeText(s.cacheBytes), Tone::kMuted);
  ImGui::Spacing();
  ImGui::TextUnformatted(Tr("Download cap (game connection)", "Limit stahování (herní spojení)"));
  DrawDownloadCapSlider(&g_assetsCapSlider, &SendAssetRate);
  DrawToned(Tr("Sent to the server as a request - only it can apply one. Does not affect HTTP.",
               "Posílá se serveru jako žádost - uplatnit ji může jen on. Netýká se HTTP."),
            Tone::kMuted);
  EndCard();
}

void DrawAssetsDownloads(const AssetsSnapshot& s) {
  const bool en = OverlayEnglish;
  BeginCard(Tr("ACTIVE DOWNLOADS", "PROBÍHAJÍCÍ STAHOVÁNÍ"), 0.0f);
  const HttpBlock http = HttpBlockOf(s.http, en);
  if (NoActiveDownloads(s)) {
    DrawToned(Tr("No active downloads right now.", "Nic se právě nestahuje."), Tone::kMuted);
  } else {
    // The HTTP block and the transfer bars are independent; either can appear alone, and the
    // spacing is added only when both do.
    if (http.busy) {
      DrawToned(Tr("Over HTTP (off the game connection)", "Přes HTTP (mimo herní spojení)"), Tone::kLightAccent);
      const float indent = 12.0f * UiScale;
      ImGui::Indent(indent);
      if (!http.path.empty()) DrawToned(http.path, Tone::kMuted);
      DrawToned(http.counts, Tone::kMuted);
      ImGui::Unindent(indent);
      if (!s.transfers.empty()) ImGui::Spacing();
    }
    for (const assets::TransferProgress& t : s.transfers) {
      const std::string label = TransferLabel(t, en);
      // A width of -1 stretches the bar to the card's right edge, and the label is drawn over the
      // bar, so it takes no line of its own.
      ImGui::ProgressBar(TransferFraction(t), ImVec2(-1.0f, kTransferBarHeight), label.c_str());
    }
  }
  EndCard();
}

}  // namespace

void DrawDownloadCapSlider(PendingSlider* pending, bool (*sendRate)(int kbps)) {
  const int stored = Overlay::Instance().Settings().GetInt("asset_download_limit_kbps", 0);
  // Feeds only the text on the slider. With 0 stored and a drag standing at 512, the text is made
  // from 512, though the setting is still 0.
  const int shown = pending->editing ? pending->value : stored;
  ImGui::SetNextItemWidth(200.0f * UiScale);
  // The setting is written by the slider itself; the server hears the same value once.
  const SliderStep step = ReleaseOnlySliderInt("asset_download_limit_kbps", "##qv_dlcap", pending, stored, 0,
                                               kDownloadCapMaxKbps, DownloadCapFormat(shown, OverlayEnglish));
  // One drag gives one request: the steps in between change the pending value but send nothing.
  if (step == SliderStep::Released) sendRate(pending->value);
}

AssetsSnapshot GatherAssets(const AssetsSources& sources, CacheTotalReading& total, uint32_t nowMs) {
  AssetsSnapshot s;
  // Both counts come from a single call, so they describe the same moment of the catalogue.
  sources.countCatalogue(&s.known, &s.cached);
  // The folder walk runs after the catalogue mutex is released: the transfer
  // worker needs that mutex, and a walk under it stalled the frame.
  s.cacheBytes = total.Read(nowMs, sources.cacheTotal);
  s.transfers = sources.transfers();
  s.http = sources.http();
  return s;
}

void DrawAssetsPage() {
  const AssetsSnapshot s = GatherAssets(kAssetsProductionSources, g_assetsCacheTotal, platform::Os().TickCount());
  DrawAssetsOverview(s);
  ImGui::Spacing();
  DrawAssetsDownloads(s);
  ImGui::Spacing();
}

}  // namespace qv::overlay
