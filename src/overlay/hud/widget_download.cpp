#include "overlay/hud/widget_download.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/hud_panels.h"
#include "overlay/hud/hud_text_size.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/hud/widget_style.h"
#include "overlay/overlay.h"
#include "overlay/wordmark_draw.h"

namespace qv::overlay {
namespace {

constexpr float kDownloadEase = 9.0f;          // per second, exponential
constexpr float kDownloadJumpDown = 0.5f;      // a target this far below jumps
constexpr float kDownloadSnap = 0.9995f;
// The theme's window padding and item spacing at scale 1.
const ImVec2 kPanelPadding(16.0f, 14.0f);
const ImVec2 kPanelSpacing(10.0f, 9.0f);

const char* KindExtension(uint8_t kind) {
  switch (kind) {
    case 1: return "dff";
    case 2: return "txd";
    default: return "bin";
  }
}

float Completion(const assets::TransferProgress& t) {
  return t.chunkCount == 0 ? 1.0f : static_cast<float>(t.receivedChunks) / static_cast<float>(t.chunkCount);
}

}  // namespace

DownloadCounts CountDownloads(const std::vector<assets::TransferProgress>& transfers,
                              const assets::HttpFetchProgress& http) {
  DownloadCounts c;
  uint64_t received = 0, expected = 0;
  for (const assets::TransferProgress& t : transfers) {
    received += t.receivedChunks;
    expected += t.chunkCount;
  }
  if (expected != 0) c.chunkProgress = static_cast<float>(static_cast<double>(received) / static_cast<double>(expected));
  c.outstanding = http.queuedCount + (http.inFlight > 0 ? 1u : 0u) + static_cast<uint32_t>(transfers.size());
  c.completed = http.completed > 0 ? static_cast<uint32_t>(http.completed) : 0u;
  return c;
}

DownloadStep StepDownloadPanel(const DownloadCounts& counts, float dt, float* shown, float* linger) {
  DownloadStep step;
  if (counts.outstanding > 0) {
    const float done = static_cast<float>(counts.completed);
    step.target = std::min(1.0f, (done + counts.chunkProgress) / (done + static_cast<float>(counts.outstanding)));
    step.active = true;
    *linger = kDownloadLingerSeconds;
    step.opacity = 1.0f;
  } else if (*linger > 0.0f) {
    step.target = 1.0f;
    *linger -= dt;
    step.opacity = *linger < kDownloadFadeSeconds ? std::max(0.0f, *linger / kDownloadFadeSeconds) : 1.0f;
  } else {
    *shown = 0.0f;
    return step;
  }
  step.draw = true;
  if (step.target < *shown - kDownloadJumpDown) *shown = step.target;
  *shown += (step.target - *shown) * (1.0f - std::exp(-kDownloadEase * dt));
  if (*shown > kDownloadSnap) *shown = step.target;
  return step;
}

float PlaceDownloadPanel(float centreX, float width, float height, float screenH, const HudBox* boxes, int count) {
  constexpr float kGap = 8.0f;
  const float x0 = centreX - width * 0.5f, x1 = centreX + width * 0.5f;
  float y0 = kDownloadPanelHeightShare * screenH - height * 0.5f;
  // Each move ends above the box it met, so at most `count` moves.
  for (int round = 0; round <= count; ++round) {
    const HudBox* hit = nullptr;
    for (int i = 0; i < count && hit == nullptr; ++i) {
      const HudBox& b = boxes[i];
      if (b.min.x < x1 && x0 < b.max.x && b.min.y < y0 + height && y0 < b.max.y) hit = &b;
    }
    if (hit == nullptr) break;
    y0 = hit->min.y - kGap - height;
  }
  // Whole on the screen: above its foot first (the last line's descenders
  // ran off at 640 x 480), then below its top.
  return std::max(std::min(y0, screenH - height), 0.0f) + height * 0.5f;
}

float DownloadPanelWidth(float displayWidth) { return std::clamp(0.3f * displayWidth, 280.0f, 560.0f); }

std::string DownloadDetailLine(const std::vector<assets::TransferProgress>& transfers,
                               const assets::HttpFetchProgress& http) {
  char buf[160];
  if (!transfers.empty()) {
    const auto least = std::min_element(transfers.begin(), transfers.end(), [](const auto& a, const auto& b) {
      return Completion(a) < Completion(b);
    });
    if (transfers.size() > 1) {
      std::snprintf(buf, sizeof buf, "%u.%s  (+%zu)", least->assetId, KindExtension(least->kind), transfers.size() - 1);
    } else {
      std::snprintf(buf, sizeof buf, "%u.%s", least->assetId, KindExtension(least->kind));
    }
    return buf;
  }
  if (http.currentPath.empty()) return {};
  const size_t slash = http.currentPath.rfind('/');
  const std::string name = slash == std::string::npos ? http.currentPath : http.currentPath.substr(slash + 1);
  // The server's path is an argument, never the format.
  if (http.queuedCount != 0) {
    std::snprintf(buf, sizeof buf, "%.48s  (+%zu)", name.c_str(), static_cast<size_t>(http.queuedCount));
  } else {
    std::snprintf(buf, sizeof buf, "%.60s", name.c_str());
  }
  return buf;
}

void DrawDownloadHud() {
  Overlay& o = Overlay::Instance();
  const HudWidgetSources& src = CurrentHudWidgetSources();
  const std::vector<assets::TransferProgress> transfers = src.transfers();
  const assets::HttpFetchProgress http = src.httpProgress();
  const ImGuiIO& io = ImGui::GetIO();
  const DownloadStep step =
      StepDownloadPanel(CountDownloads(transfers, http), io.DeltaTime, &o.downloadShown, &o.downloadLinger);
  if (!step.draw || step.opacity <= 0.0f) return;
  // The open window stands where the panel would: it peeked out, sliced,
  // under the window's edge. It keeps counting and shows again on closing.
  if (o.input.visible) return;

  const float W = io.DisplaySize.x, H = io.DisplaySize.y;
  const float L = DownloadPanelWidth(W);
  // One rule for the text and everything around it: the HUD text size's
  // own factor, whatever the UI scale (the window's style carries that).
  const float px = HudTextPx(kHudBaseTextPx, H);
  const float k = px / kHudBaseTextPx;
  const float a = step.opacity;
  // Out of the server's elements as drawn last frame, at last frame's height.
  static float lastHeight = 0.0f;
  int boxCount = 0;
  const HudBox* boxes = HudManager::Instance().DrawnBoxes(&boxCount);
  const float centreY = PlaceDownloadPanel(0.5f * W, L, lastHeight, H, boxes, boxCount);
  ImGui::SetNextWindowPos(ImVec2(0.5f * W, centreY), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(L, 0.0f), ImVec2(L, FLT_MAX));  // fixed width, height free
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, a);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f * k);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPanelPadding.x * k, kPanelPadding.y * k));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPanelSpacing.x * k, kPanelSpacing.y * k));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.06f, 0.08f, 0.10f, 0.94f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.541f, 0.0f, 0.35f));
  if (ImGui::Begin("##qv_dl_hud", nullptr, kHudPanelFlags | ImGuiWindowFlags_NoScrollWithMouse)) {
    // The HUD text rule, not the UI scale: the panel is read over the game.
    PushHudFont(px);
    const float contentW = ImGui::GetContentRegionAvail().x;
    if (o.wordmarkTexture != 0 && o.wordmarkHeight != 0) {
      // As tall as the text's scale asks, as wide as the panel allows.
      const float aspect = static_cast<float>(o.wordmarkWidth) / static_cast<float>(o.wordmarkHeight);
      const float h = std::min(30.0f * k, contentW / aspect);
      const float w = h * aspect;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (contentW - w) * 0.5f));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      if (o.displayFont != nullptr) {
        ImGui::Dummy(ImVec2(w, h));
        DrawWordmark(ImGui::GetWindowDrawList(), o.displayFont, at, ImVec2(at.x + w, at.y + h),
                     ImGui::GetColorU32(ImVec4(1, 1, 1, 1)));
      } else {
        ImGui::ImageWithBg(ImTextureRef(static_cast<ImTextureID>(o.wordmarkTexture)), ImVec2(w, h), ImVec2(0, 0),
                           ImVec2(1, 1), ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, a));
      }
    }
    const char* title = step.active ? (o.english ? "Downloading models\xE2\x80\xA6" : "Stahov\xC3\xA1n\xC3\xAD model\xC5\xAF\xE2\x80\xA6")
                                    : (o.english ? "Download complete" : "Sta\xC5\xBE" "eno");
    const ImVec4 titleColour = step.active ? kHudAccent : ImVec4(0.482f, 0.878f, 0.416f, 1.0f);
    CentredText(title, titleColour);

    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float barH = 20.0f * k;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + contentW, p.y + barH), ImGui::GetColorU32(ImVec4(0.173f, 0.122f, 0.067f, 1.0f)));
    const float fill = std::clamp(o.downloadShown, 0.0f, 1.0f);
    // The fill and the label's two clips meet at one whole pixel: the DX9
    // back end truncates a clip rectangle, while a fill covers each pixel
    // whose centre it passes, so at a fractional split the light half showed
    // a column over the fill's last.
    const float split = std::round(p.x + contentW * fill);
    if (fill > 0.0f && split > p.x) dl->AddRectFilled(p, ImVec2(split, p.y + barH), ImGui::GetColorU32(kHudAccent));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::lround(fill * 100.0f)));
    const ImVec2 ts = ImGui::CalcTextSize(percent);
    const ImVec2 at(p.x + (contentW - ts.x) * 0.5f, p.y + (barH - ts.y) * 0.5f);
    // Dark over the accent fill, light over the track: white on the accent
    // would be 2.4:1.
    dl->PushClipRect(ImVec2(p.x, p.y), ImVec2(split, p.y + barH), true);
    dl->AddText(at, ImGui::GetColorU32(kHudOnAccent), percent);
    dl->PopClipRect();
    dl->PushClipRect(ImVec2(split, p.y), ImVec2(p.x + contentW, p.y + barH), true);
    dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), percent);
    dl->PopClipRect();
    ImGui::Dummy(ImVec2(contentW, barH));

    const ImVec4 detailColour(0.761f, 0.678f, 0.584f, 1.0f);
    const std::string detail = DownloadDetailLine(transfers, http);
    if (!detail.empty()) CentredText(detail.c_str(), detailColour);
    if (step.active) {
      CentredText(o.english ? "The game may stutter while downloading."
                            : "B\xC4\x9Bhem stahov\xC3\xA1n\xC3\xAD m\xC5\xAF\xC5\xBE" "e hra kr\xC3\xA1tce sekat.",
                  detailColour);
    }
    ImGui::PopFont();
    lastHeight = ImGui::GetWindowHeight();
    // For the name tags and the toasts drawn after it.
    const ImVec2 corner = ImGui::GetWindowPos();
    NoteHudPanel(corner.x, corner.y, corner.x + ImGui::GetWindowWidth(), corner.y + lastHeight);
  }
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(5);
}

}  // namespace qv::overlay
