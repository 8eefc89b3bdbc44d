#pragma once
// The in-game user interface: one Dear ImGui context drawn on the game's
// Direct3D 9 device at every Present. It owns the context and its back ends,
// the fonts, the theme and UI scale, three embedded images, the settings
// window's frame and the order the HUD pieces draw in; the window procedure
// routes the keyboard and mouse (overlay_wndproc.h).
#include <cstdint>
#include <string>

#include "overlay/hotkey.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_wndproc.h"

struct ImDrawList;
struct ImFont;
struct ImGuiContext;

namespace qv::core {
class Config;
}
namespace qv::render {
class D3dDevice;
}

namespace qv::overlay {

struct SearchResult;

// The game's bytes the frame reads.
inline constexpr uint32_t kMenuActiveByte = 0xBA67A4;  // the game's pause menu is open
inline constexpr uint32_t kGamePausedByteA = 0xB7CB48;
inline constexpr uint32_t kGamePausedByteB = 0xB7CB49;
// The game's platform globals; their first word is the game window.
inline constexpr uint32_t kPlatformGlobalsPtr = 0xC17054;

inline constexpr const char* kMainWindowTitle = "RE Vozadu";

// What the overlay reaches besides the OS seam and game memory; every null
// entry means the system's own.
struct OverlayDeps {
  render::D3dDevice* device = nullptr;
  const OverlayBackend* backend = nullptr;
  core::Config* config = nullptr;
  bool (*saveAll)() = nullptr;  // Config::SaveAll of the settings file
};

// Process-wide values the HUD widgets and pages read.
extern float UiScale;
extern bool OverlayEnglish;
extern bool HudOnBackground;

class Overlay {
 public:
  static Overlay& Instance();

  void SetDeps(const OverlayDeps& deps);

  void Init(uintptr_t device);
  void LoadImages();
  void Render();
  // The HUD pieces of one frame, in their order (the download panel, then,
  // unless the game is paused, the rest); inside an ImGui frame.
  void DrawHud();
  // The settings window, its frame and body; inside an ImGui frame.
  void DrawMainWindow();
  void Shutdown();
  // The Reset path: the images and ImGui's device objects go before a Reset.
  void ReleaseDeviceObjects();

  static bool IsGamePaused();
  ImDrawList* HudDrawList() const;
  const char* EffectReasonText(uint8_t code, const char* detail) const;

  void ApplyStyle();
  void LoadFonts();

  // The window body, in the order the frame draws it.
  void DrawHeader();
  void DrawSearchField(float width);
  void DrawSearchResults();
  // Jumps to a result: its tab and sub-tab, then the card or patch row flashes.
  void OpenSearchResult(const SearchResult& result);
  void DrawConnectionPage();
  void DrawPatchesPage();
  void DrawSettingsPage();
  // The Settings sub-tabs, drawn by DrawSettingsPage.
  void DrawSettingsGeneral();
  void DrawSettingsVisual();
  void DrawSettingsHudNet();
  void DrawSettingsCaptures();
  void DrawSettingsSystem();
  void DrawSettingsAbout();
  void DrawFooter();
  void DrawLanguageToggle();
  void LoadToggleKey();
  void SaveToggleKey();
  // The settings the window's controls read and write.
  core::Config& Settings() const;

  // The window procedure's body; the subclass procedure calls it.
  intptr_t HandleMessage(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Back to the state before the first Init, for tests (the deps stay).
  void ResetForTest();

  // Fields, as the pages and the HUD read and write them.
  InputFlags input;  // initialised, visible, toggle key, rebind modes
  uintptr_t device = 0;
  uintptr_t wordmarkTexture = 0;
  uint32_t wordmarkWidth = 0, wordmarkHeight = 0;
  uintptr_t bannerTexture = 0;
  uint32_t bannerWidth = 0, bannerHeight = 0;
  uintptr_t badgeTexture = 0;
  uint32_t badgeWidth = 0, badgeHeight = 0;
  int32_t currentTab = 0;
  // Page state of the window body and its pages.
  int32_t settingsSubTab = 0;
  int32_t connectionSubTab = 0;
  char searchText[64] = {};
  bool focusSearch = false;
  int32_t searchSelection = 0;
  bool searchOpenRequest = false;
  char patchFilter[64] = {};
  std::string highlightPatchId;
  double highlightPatchUntil = 0.0;
  bool peerNametags = false;
  bool statusHud = false;
  int32_t uiScalePercent = 0;
  float appliedScale = 0.0f;
  int32_t statusHudPos = 0;
  float statusHudX = 0.02f, statusHudY = 0.45f;
  bool combatLog = true;
  int32_t combatLogPos = 0;
  float combatLogX = 0.02f, combatLogY = 0.55f;
  uintptr_t hwnd = 0;
  uintptr_t previousWndProc = 0;
  ImFont* displayFont = nullptr;
  bool borderlessFullscreen = false;
  bool deviceLostRecovery = true;
  bool customModels = true;
  bool pauseMenuSeen = false;
  bool english = false;
  float downloadShown = 0.0f, downloadLinger = 0.0f;
  bool updateBannerDismissed = false;

 private:
  Overlay() = default;
  const OverlayBackend& Backend() const;
  render::D3dDevice& Device() const;
  uintptr_t ResolveWindow(uintptr_t dev);
  void ReadSettings();
  void ApplyScale();
  void ReleaseImages();
  // Rebinds end, and ImGui lets go of held keys, when the window is no longer drawn.
  void EndRebinds();
  void EndWindowInput();

  OverlayDeps deps_;
  ImGuiContext* context_ = nullptr;
  bool visibleAtLastFrame_ = false;
  bool previewAtLastFrame_ = false;
  bool baseStyleSaved_ = false;
  float windowScale_ = 0.0f;    // the scale the window was last sized for
  bool windowHadKeys_ = false;  // the window was drawn since ImGui's keys were last cleared
  static constexpr int kImageCount = 3;  // banner, badge, wordmark
  bool imageWarned_[kImageCount] = {};
  // A back end that refused to start is tried again only after this wait.
  uint32_t startRetryMs_ = 0;  // 0: no failure since the last start
  uint32_t startFailedTick_ = 0;
  bool startFailedPlatform_ = false;  // which side refused, for the log line
};

// The subclass procedure's address for SetWindowLongA.
uintptr_t OverlayWndProcAddress();
// The effect reason table in one language.
const char* EffectReasonTextIn(uint8_t code, const char* detail, bool english);

}  // namespace qv::overlay
