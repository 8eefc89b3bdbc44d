/*
 * Runs the ImGui overlay on the game's Direct3D 9 device. Init is repeated until the window and
 * both back ends are ready, then loads images and settings and takes over the window procedure.
 * Render builds one frame: it decides whether one of our UIs owns the input, freezes or releases
 * the game's input to match, and draws the main window and the HUD through the functions in
 * OverlayOwners. Shutdown undoes Init. input.initialised gates Render, Shutdown and the back end
 * part of ReleaseDeviceObjects, and each of them makes context_ current before using ImGui.
 */
#include "overlay/overlay.h"

#include <algorithm>
#include <cfloat>
#include <string>

#include "core/log/log.h"
#include "core/settings/config.h"
#include "core/settings/overlay_lang.h"
#include "imgui.h"
#include "network/owner_rows/model_preview_view.h"
#include "overlay/display_font.h"
#include "overlay/input_freeze.h"
#include "overlay/overlay_art.h"
#include "overlay/overlay_owners.h"
#include "overlay/overlay_style.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "platform/window_system.h"
#include "render/d3d9/d3d_device.h"
#include "render/d3d9/d3d_system.h"

namespace qv::overlay {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;
using platform::Mem;
using platform::Os;

// Namespace-level copies of the overlay's state: ApplyScale writes UiScale, ReadSettings writes
// OverlayEnglish, and Render sets HudOnBackground on each frame it draws.
float UiScale = 1.0f;
bool OverlayEnglish = false;
bool HudOnBackground = false;

namespace {

// The UI font: the first of these the Windows "Fonts" folder holds and ImGui loads.
constexpr const char* kUiFontFiles[] = {"segoeui.ttf", "tahoma.ttf", "arialbd.ttf", "arial.ttf", "verdana.ttf"};
constexpr float kDisplayFontSize = 26.0f;

// The saved base style: the theme at scale 1, captured once.
ImGuiStyle& BaseStyle() {
  static ImGuiStyle style;
  return style;
}

bool SaveAllSettings() { return core::Config::Instance().SaveAll(); }

}  // namespace

Overlay& Overlay::Instance() {
  static Overlay overlay;
  return overlay;
}

void Overlay::SetDeps(const OverlayDeps& deps) { deps_ = deps; }

// A dependency left null in deps_ stands for the system's own; Device and Settings follow the same
// rule.
const OverlayBackend& Overlay::Backend() const {
  return deps_.backend != nullptr ? *deps_.backend : SystemOverlayBackend();
}
render::D3dDevice& Overlay::Device() const {
  return deps_.device != nullptr ? *deps_.device : render::SystemD3dDevice();
}
core::Config& Overlay::Settings() const {
  return deps_.config != nullptr ? *deps_.config : core::Config::Instance();
}

// Asks the device for its focus window first, then follows the game's globals pointer to the
// window handle stored at its start. A handle counts only if the window exists; 0 means neither
// way gave one.
uintptr_t Overlay::ResolveWindow(uintptr_t dev) {
  platform::WindowSystem& windows = Os().Windows();
  render::D3dCreationParameters cp;
  if (Device().CreationParameters(dev, &cp) && cp.focusWindow != 0 && windows.Exists(cp.focusWindow))
    return cp.focusWindow;
  uint32_t globals = 0;
  uint32_t window = 0;
  if (Mem().ReadValue(kPlatformGlobalsPtr, globals) && globals != 0 && Mem().ReadValue(globals, window) &&
      window != 0 && windows.Exists(window))
    return window;
  return 0;
}

// Made to be called again and again: it returns at once when already initialised, and otherwise
// tries until everything has started.
void Overlay::Init(uintptr_t dev) {
  if (input.initialised || dev == 0) return;
  const uintptr_t window = ResolveWindow(dev);
  if (window == 0) {
    LogF(kLogWrn, "Overlay: could not resolve HWND yet - will retry next frame");
    return;
  }
  // The unsigned difference stays right when the tick counter wraps. startRetryMs_ is 0 until a
  // start has failed, so the first attempt never waits.
  if (startRetryMs_ != 0 && Os().TickCount() - startFailedTick_ < startRetryMs_) return;
  device = dev;
  hwnd = window;

  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGui::StyleColorsDark();
  ApplyStyle();
  LoadFonts();
  ImGuiIO& io = ImGui::GetIO();
  // Keeps the platform back end from changing the system cursor; Render has ImGui draw its own
  // while one of our UIs owns the input.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  // Without a file name ImGui neither loads nor saves window positions.
  io.IniFilename = nullptr;

  const OverlayBackend& b = Backend();
  const bool platformUp = b.platformInit(hwnd);
  // The renderer is not tried when the platform side failed, so at most the platform side needs
  // undoing here.
  if (!platformUp || !b.rendererInit(device)) {
    // Nothing half-made stays: the next Present starts over.
    if (platformUp) b.platformShutdown();
    ImGui::DestroyContext(context_);
    context_ = nullptr;
    // A refusing back end is retried after 1 s, then twice as long each time
    // up to 30 s: a context and a font atlas per Present cost a frame each.
    const uint32_t delay = startRetryMs_ == 0 ? 1000u : std::min(startRetryMs_ * 2, 30000u);
    // The waits run 1, 2, 4, 8, 16 and 30 s, as 32 is capped. Once at 30 the delay no longer
    // changes, and a line is logged only when the other back end is the one that fails.
    const bool platformFailed = !platformUp;
    if (delay != startRetryMs_ || platformFailed != startFailedPlatform_)
      LogF(kLogWrn, "Overlay: ImGui %s back end failed to start - will retry in %u s", platformUp ? "DX9" : "Win32",
           delay / 1000);
    startRetryMs_ = delay;
    startFailedTick_ = Os().TickCount();
    startFailedPlatform_ = platformFailed;
    return;
  }
  startRetryMs_ = 0;

  LoadImages();
  LoadToggleKey();
  ReadSettings();

  // The procedure returned here is kept for Shutdown to put back.
  previousWndProc = Os().Windows().SetWindowProc(hwnd, OverlayWndProcAddress());
  b.installCursorHooks();

  // Set last, so Render and the rest stay out until the whole start is done.
  input.initialised = true;
  LogF(kLogInf, "Overlay: initialized (hwnd=0x%p) - press %s to toggle", reinterpret_cast<void*>(hwnd),
       FormatHotkey(input.toggleKey).c_str());
}

void Overlay::ReadSettings() {
  core::Config& c = Settings();
  english = core::IsEnglishLang(c.GetString(core::kOverlayLangSetting, core::kOverlayLangDefault));
  peerNametags = c.GetBool("peer_nametags", false);
  statusHud = c.GetBool("status_hud", false);
  statusHudPos = c.GetInt("status_hud_pos", 0);
  // A position outside 0 to 5 in the file falls back to 0, so later code can rely on the range;
  // combatLogPos gets the same treatment for 0 to 1.
  if (statusHudPos < 0 || statusHudPos > 5) statusHudPos = 0;
  statusHudX = c.GetFloat("status_hud_x", 0.02f);
  statusHudY = c.GetFloat("status_hud_y", 0.45f);
  combatLog = c.GetBool("combat_log", true);
  combatLogPos = c.GetInt("combat_log_pos", 0);
  if (combatLogPos < 0 || combatLogPos > 1) combatLogPos = 0;
  combatLogX = c.GetFloat("combat_log_x", 0.02f);
  combatLogY = c.GetFloat("combat_log_y", 0.55f);
  borderlessFullscreen = c.GetBool("borderless_fullscreen", false);
  deviceLostRecovery = c.GetBool("device_lost_recovery", true);
  customModels = c.GetBool("custom_models", true);
  // 0 stands for automatic scaling; ApplyScale turns the setting into a factor using the display's
  // size.
  uiScalePercent = NormaliseUiScalePercent(c.GetInt("ui_scale", 100));
  OverlayEnglish = english;
  LogF(kLogInf, "Overlay: ui_scale loaded = %d (%s)", uiScalePercent, uiScalePercent == 0 ? "auto" : "manual");
}

void Overlay::LoadToggleKey() {
  const std::string text = Settings().GetString("overlay_key", "");
  // Empty text is parsed too, so toggleKey is set either way; only the log lines are left out for
  // it.
  input.toggleKey = ParseHotkey(text);
  if (text.empty()) return;
  const std::string formatted = FormatHotkey(input.toggleKey);
  LogF(kLogInf, "Overlay: loaded toggle key from qv-plugin.ini (overlay_key=%s) -> %s", text.c_str(),
       formatted.c_str());
  if (!input.toggleKey.ctrl && !input.toggleKey.shift && !input.toggleKey.alt)
    LogF(kLogWrn, "Overlay: toggle key %s has no modifier - it also fires while typing in chat", formatted.c_str());
}

void Overlay::SaveToggleKey() { Settings().Set("overlay_key", FormatHotkey(input.toggleKey)); }

// Fills only the textures that are 0, so it can run again after ReleaseImages without leaking one.
// A texture left at 0 means the image is not drawn.
void Overlay::LoadImages() {
  if (device == 0) return;
  struct Image {
    const char* name;
    std::span<const unsigned char> bytes;
    uintptr_t* texture;
    uint32_t* width;
    uint32_t* height;
  };
  const Image images[kImageCount] = {{"banner", BannerBytes(), &bannerTexture, &bannerWidth, &bannerHeight},
                                     {"badge", BadgeBytes(), &badgeTexture, &badgeWidth, &badgeHeight},
                                     {"wordmark", WordmarkBytes(), &wordmarkTexture, &wordmarkWidth, &wordmarkHeight}};
  for (int i = 0; i < kImageCount; ++i) {
    const Image& img = images[i];
    if (*img.texture != 0) continue;
    if (Backend().decodeImage(device, img.bytes.data(), img.bytes.size(), img.texture, img.width, img.height))
      continue;
    *img.texture = 0;
    // Tried again after every Reset; the reason does not change, so one line.
    if (!imageWarned_[i]) {
      imageWarned_[i] = true;
      LogF(kLogWrn, "Overlay: embedded %s image could not be decoded - drawn without it", img.name);
    }
  }
}

// Zeroing the handles prevents a second release and lets LoadImages create the textures again.
void Overlay::ReleaseImages() {
  for (uintptr_t* t : {&wordmarkTexture, &bannerTexture, &badgeTexture}) {
    if (*t != 0) Backend().releaseTexture(*t);
    *t = 0;
  }
}

// The images are released even when the overlay is not initialised; the back end's objects exist
// only once it is.
void Overlay::ReleaseDeviceObjects() {
  ReleaseImages();
  if (!input.initialised) return;
  ImGui::SetCurrentContext(context_);
  Backend().invalidateDeviceObjects();
}

void Overlay::ApplyStyle() { ApplyOverlayStyle(ImGui::GetStyle()); }

// The order of the fonts matters. ImGui uses the first font added as its default, so the UI font
// comes first, and the merged fallback joins the font added just before it, so it must come ahead
// of the display font.
void Overlay::LoadFonts() {
  ImGuiIO& io = ImGui::GetIO();
  char folder[260] = {};
  const uint32_t n = Os().WindowsFolder(folder, sizeof(folder));
  if (n == 0 || n >= sizeof(folder)) return;
  bool loaded = false;
  for (const char* file : kUiFontFiles) {
    const std::string path = std::string(folder) + "\\Fonts\\" + file;
    // Checked first because ImGui can assert on a font file it cannot open.
    if (!Os().Files().Exists(path)) continue;
    if (io.Fonts->AddFontFromFileTTF(path.c_str(), kUiFontSize) != nullptr) {
      LogF(kLogInf, "Overlay: UI font loaded (%s, Czech glyphs)", file);
      loaded = true;
      break;
    }
  }
  bool embedded = false;
  if (!loaded) {
    // No Windows font (a fresh Wine prefix has none): the embedded text
    // font, never the display font, carries the UI.
    const std::span<const unsigned char> ui = UiFontBytes();
    ImFontConfig uiCfg;
    uiCfg.FontData = const_cast<unsigned char*>(ui.data());
    uiCfg.FontDataSize = static_cast<int>(ui.size());
    // The bytes are not the atlas's to free; with the default setting it would release them when
    // it is destroyed.
    uiCfg.FontDataOwnedByAtlas = false;
    uiCfg.SizePixels = kUiFontSize;
    if (!ui.empty() && io.Fonts->AddFont(&uiCfg) != nullptr) {
      embedded = true;
      LogF(kLogWrn, "Overlay: no system TTF loaded - UI font is the embedded %s (Czech glyphs)", kUiFontName);
    } else {
      io.Fonts->AddFontDefault();
      LogF(kLogWrn, "Overlay: no system TTF loaded - UI font is ImGui's built-in ASCII font (Czech text may show as boxes)");
    }
  }
  // The glyphs the UI font lacks (arrows, Latin Extended-B, ...) come from
  // the embedded fallback; ImGui's built-in font takes none.
  const std::span<const unsigned char> fallback = UiFallbackFontBytes();
  if ((loaded || embedded) && !fallback.empty()) {
    ImFontConfig merge;
    merge.FontData = const_cast<unsigned char*>(fallback.data());
    merge.FontDataSize = static_cast<int>(fallback.size());
    merge.FontDataOwnedByAtlas = false;
    merge.SizePixels = kUiFontSize;
    merge.MergeMode = true;
    io.Fonts->AddFont(&merge);
  }

  const std::span<const unsigned char> bytes = DisplayFontBytes();
  ImFontConfig cfg;
  cfg.FontData = const_cast<unsigned char*>(bytes.data());
  cfg.FontDataSize = static_cast<int>(bytes.size());
  cfg.FontDataOwnedByAtlas = false;
  cfg.SizePixels = kDisplayFontSize;
  displayFont = io.Fonts->AddFont(&cfg);
  if (displayFont != nullptr) LogF(kLogInf, "Overlay: display font loaded (League Spartan Bold)");
}

// Either byte being non-zero counts as paused; a byte that cannot be read counts as 0.
bool Overlay::IsGamePaused() {
  return Mem().ReadOr<uint8_t>(kGamePausedByteA, 0) != 0 || Mem().ReadOr<uint8_t>(kGamePausedByteB, 0) != 0;
}

// ImGui's background list lies beneath its windows and the foreground list above them, so the HUD
// goes behind our UI while that owns the input.
ImDrawList* Overlay::HudDrawList() const {
  return HudOnBackground ? ImGui::GetBackgroundDrawList() : ImGui::GetForegroundDrawList();
}

// Runs after NewFrame has taken over the display's size, so automatic scaling follows a change of
// resolution.
void Overlay::ApplyScale() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float s = AppliedUiScale(uiScalePercent, display.x, display.y);
  if (!ScaleNeedsApply(s, appliedScale)) return;
  ImGuiStyle& style = ImGui::GetStyle();
  // The theme is applied afresh before it is captured, so the saved base holds no earlier scaling.
  if (!baseStyleSaved_) {
    ApplyStyle();
    BaseStyle() = style;
    baseStyleSaved_ = true;
  }
  // ScaleAllSizes multiplies the sizes in place, so each change starts from the base: going from
  // 1.5 to 2.0 on the live style would give 3.0.
  style = BaseStyle();
  style.ScaleAllSizes(s);
  UiScale = s;
  style.FontScaleMain = s;
  // The cursor does not shrink below its normal size at scales under 1.
  style.MouseCursorScale = std::max(s, 1.0f);
  appliedScale = s;
}

void Overlay::Render() {
  if (!input.initialised) return;
  ImGui::SetCurrentContext(context_);
  const OverlayOwners& owners = CurrentOverlayOwners();
  const render::ModelPreviewView& preview = render::CurrentModelPreviewView();

  // An unreadable byte counts as a closed menu.
  const bool menu = Mem().ReadOr<uint8_t>(kMenuActiveByte, 0) != 0;
  if (menu != pauseMenuSeen) {
    pauseMenuSeen = menu;
    LogF(kLogInf, "%s",
         menu ? "Overlay: GTA pause menu opened - hiding all QV overlay"
              : "Overlay: GTA pause menu closed - QV overlay restored");
  }
  // Leaves before NewFrame, so no ImGui frame is left open. The freeze is lifted because the
  // game's own menu needs the input.
  if (menu) {
    SetGameInputFrozen(false, FreezeOwners{input.visible, false, false});
    EndRebinds();
    return;
  }

  const OverlayBackend& b = Backend();
  // The back ends go first: the platform one supplies the display size and the elapsed time that
  // NewFrame works from.
  b.rendererNewFrame();
  b.platformNewFrame();
  ImGui::NewFrame();
  ApplyScale();

  const bool nuiCapture = owners.browserCapturesInput();
  const bool previewActive = render::IsPreviewOpen(preview.state());
  // The filter is switched only when the preview opens or closes, not on each frame.
  if (previewActive != previewAtLastFrame_) {
    previewAtLastFrame_ = previewActive;
    b.setPreviewKeyFilter(previewActive);
  }
  // One value drives the drawn cursor, the HUD's layer and the freeze, so the three cannot
  // disagree within a frame.
  const bool owned = nuiCapture || previewActive || input.visible;
  ImGui::GetIO().MouseDrawCursor = owned;
  HudOnBackground = owned;
  // Called on each frame: an unchanged state costs nothing, and a change that faulted is tried
  // again.
  SetGameInputFrozen(owned, FreezeOwners{input.visible, nuiCapture, previewActive});

  // Settings are saved once, on the first drawn frame that finds the window closed after one that
  // had it open.
  if (visibleAtLastFrame_ && !input.visible) (deps_.saveAll != nullptr ? deps_.saveAll : &SaveAllSettings)();
  // Noted before DrawMainWindow, whose close button can clear input.visible. That close is then
  // seen, and saved, on the next frame.
  visibleAtLastFrame_ = input.visible;

  if (input.visible) DrawMainWindow();
  // Also when its close button closed it just now.
  if (!input.visible) EndWindowInput();
  DrawHud();

  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  // An empty frame is not submitted: the renderer would capture and apply the
  // whole device state for nothing. Texture requests wait in the draw data's
  // list and are handled by the first submit, before it draws.
  if (data != nullptr && data->Valid && data->TotalVtxCount > 0) b.renderDrawData(data);
}

// The download display is drawn even while the game is paused; everything after the check waits.
void Overlay::DrawHud() {
  const OverlayOwners& owners = CurrentOverlayOwners();
  owners.drawDownloadHud();
  if (IsGamePaused()) return;
  // What stays first; the toasts after the fixed panels they step past; the
  // name tags after both, whose boxes they keep out of (a card never moves
  // for a tag, so the column does not jitter as players walk); the
  // short-lived combat numbers last, so no panel ever covers them (a number
  // may pass over a toast's corner for its second of life).
  owners.drawServerHud();
  owners.drawUpdateBanner();
  owners.drawStatusHud();
  owners.drawCombatLog();
  owners.drawToasts();
  owners.drawPeerNametags();
  // Before the first scale is applied appliedScale is 0, so 1 is used instead. The last argument
  // asks for Czech, hence the negation.
  render::CurrentModelPreviewView().drawWindow(appliedScale > 0.0f ? appliedScale : 1.0f, !english);
  owners.drawDamageNumbers();
}

void Overlay::EndRebinds() {
  input.rebindingToggleKey = false;
  input.captureRebindMode = 0;
}

// Called on every drawn frame with the window closed; windowHadKeys_ limits the key reset to the
// first of them, so it does not disturb the keys of other ImGui windows later.
void Overlay::EndWindowInput() {
  EndRebinds();
  // Keys held as the window closed would otherwise stay down in ImGui and
  // repeat when it opens again.
  if (windowHadKeys_) ImGui::GetIO().ClearInputKeys();
  windowHadKeys_ = false;
}

void Overlay::DrawMainWindow() {
  const float s = appliedScale > 0.0f ? appliedScale : 1.0f;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // A new scale sizes and centres the window again, as on opening.
  const ImGuiCond place = s != windowScale_ ? ImGuiCond_Always : ImGuiCond_Appearing;
  windowScale_ = s;
  windowHadKeys_ = true;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), place, ImVec2(0.5f, 0.5f));
  // On a 1920 x 1080 display at scale 1 this gives 820 x 680; on 800 x 600 it gives 780 x 580,
  // which keeps 10 pixels free on each side.
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 20.0f, 820.0f * s), std::min(display.y - 20.0f, 680.0f * s)),
                           place);
  ImGui::SetNextWindowSizeConstraints(ImVec2(kMainWindowMinWidth * s, kMainWindowMinHeight * s),
                                      ImVec2(FLT_MAX, FLT_MAX));
  // ImGui clears input.visible when the window's close button is clicked.
  if (ImGui::Begin(kMainWindowTitle, &input.visible, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse)) {
    if (bannerTexture != 0) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 p = ImGui::GetWindowPos();
      const float w = ImGui::GetWindowWidth();
      // Drawn before the body, so it lies beneath the widgets. The texture coordinates show only
      // the part from 10 % to 66 % of the image's height, and the gradient after it fades that
      // into a dark colour at the lower edge.
      dl->AddImage(ImTextureRef(static_cast<ImTextureID>(bannerTexture)), p, ImVec2(p.x + w, p.y + 120.0f),
                   ImVec2(0.0f, 0.1f), ImVec2(1.0f, 0.66f), 0x76FFFFFF);
      dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 120.0f), 0x2805070A, 0x2805070A, 0xFF05070A, 0xFF05070A);
      dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 60.0f), 0x1A008AFF, 0x0A008AFF, 0x00008AFF, 0x00008AFF);
    }
    CurrentOverlayOwners().drawWindowBody();
  }
  ImGui::End();
  // Clicking away from our windows ends the capture, so a key meant for the game does not become
  // the toggle key.
  if (input.rebindingToggleKey && !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow))
    input.rebindingToggleKey = false;
}

// Releases the game's input while the overlay still counts as initialised, then takes down the
// hooks, the images, the back ends and the context.
void Overlay::Shutdown() {
  if (!input.initialised) return;
  SetGameInputFrozen(false, FreezeOwners{});
  const OverlayBackend& b = Backend();
  b.removeInputHooks();
  if (hwnd != 0 && previousWndProc != 0) {
    // Put back before the context goes, so no window message reaches the overlay's procedure
    // without one.
    Os().Windows().SetWindowProc(hwnd, previousWndProc);
    previousWndProc = 0;
  }
  ReleaseImages();
  ImGui::SetCurrentContext(context_);
  // Both back ends keep their data in the current context, so they shut down before it is
  // destroyed and in the reverse order of their start.
  b.rendererShutdown();
  b.platformShutdown();
  ImGui::DestroyContext(context_);
  context_ = nullptr;
  displayFont = nullptr;
  // The next context starts from the theme at scale 1: the scale is applied anew.
  appliedScale = 0.0f;
  UiScale = 1.0f;
  windowScale_ = 0.0f;
  windowHadKeys_ = false;
  previewAtLastFrame_ = false;
  // Otherwise the first frame after a new Init could take the window for just closed and save the
  // settings.
  visibleAtLastFrame_ = false;
  input.initialised = false;
}

void Overlay::ResetForTest() {
  // Must come before the assignment below, which would lose the context and the window procedure
  // that still have to be given back.
  Shutdown();
  const OverlayDeps deps = deps_;
  // The dependencies and closeHandled are carried over the reset; the other members return to
  // their initial values.
  const bool closeHandled = input.closeHandled;
  *this = Overlay();
  deps_ = deps;
  input.closeHandled = closeHandled;
  UiScale = 1.0f;
  OverlayEnglish = false;
  HudOnBackground = false;
  // The freeze's rows live in a separate singleton, which assigning a new Overlay does not touch.
  InputFreeze::Instance().ResetForTest();
}

}  // namespace qv::overlay
