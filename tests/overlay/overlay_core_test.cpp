// The overlay core on the headless harness: start-up, settings, scale,
// theme, images, the frame's order and shutdown.
#include <cmath>
#include <cstring>
#include <utility>

#include "imgui.h"
#include "imgui_internal.h"
#include "network/owner_rows/overlay_hotkey.h"
#include "overlay/overlay_art.h"
#include "overlay/overlay_style.h"
#include "overlay_fixture.h"
#include "plugin/wiring/overlay_wiring.h"

namespace qv::overlay::testing {
namespace {

using Drawn = std::vector<std::string>;

TEST_F(OverlayTest, InitTakesTheWindowFromTheCreationParameters) {
  InitOverlay();
  EXPECT_EQ(O().hwnd, window);
  EXPECT_EQ(O().device, kDevice);
  EXPECT_EQ(O().previousWndProc, kGameProc);  // subclassed
  EXPECT_EQ(os.windows.windows[window].procedure, OverlayWndProcAddress());
  EXPECT_EQ(Backend().Count("cursor-hooks"), 1);
  EXPECT_EQ(log.Count("Overlay: initialized (hwnd="), 1u);
  EXPECT_EQ(log.Count("- press ALT+S to toggle"), 1u);
  O().Init(kDevice);  // once
  EXPECT_EQ(Backend().Count("platform-init"), 1);
}

TEST_F(OverlayTest, InitFallsBackToTheGameGlobalsAndRetriesWithoutAWindow) {
  device.Get(kDevice)->creationReadable = false;
  O().Init(kDevice);
  EXPECT_FALSE(O().input.initialised);
  EXPECT_EQ(log.Count("Overlay: could not resolve HWND yet - will retry next frame"), 1u);
  EXPECT_EQ(Backend().Count("platform-init"), 0);  // nothing else made

  mem.Map(0xC17000, 0x1000);
  mem.Map(0x00800000, 0x1000);
  mem.PokeValue<uint32_t>(kPlatformGlobalsPtr, 0x00800010);
  mem.PokeValue<uint32_t>(0x00800010, static_cast<uint32_t>(window));
  InitOverlay();
  EXPECT_EQ(O().hwnd, window);
}

TEST_F(OverlayTest, BackEndFailureLeavesNothingAndTheNextPresentRetries) {
  Backend().failRenderer = true;
  O().Init(kDevice);
  EXPECT_FALSE(O().input.initialised);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_EQ(Backend().Count("platform-shutdown"), 1);
  EXPECT_EQ(os.windows.windows[window].procedure, kGameProc);
  Backend().failRenderer = false;
  O().Init(kDevice);  // within the first second: not tried again yet
  EXPECT_EQ(Backend().Count("platform-init"), 1);
  os.tick += 1000;
  InitOverlay();
}

TEST_F(OverlayTest, ARefusingBackEndIsRetriedAfterOneSecondDoublingToThirty) {
  Backend().failRenderer = true;
  for (int present = 0; present < 100; ++present) {  // one Present a second
    O().Init(kDevice);
    os.tick += 1000;
  }
  // Tries at 0, 1, 3, 7, 15, 31, 61 and 91 s.
  EXPECT_EQ(Backend().Count("platform-init"), 8);
  EXPECT_EQ(log.Count("Overlay: ImGui DX9 back end failed to start - will retry in"), 6u);
  for (const char* line : {"retry in 1 s", "retry in 2 s", "retry in 4 s", "retry in 8 s", "retry in 16 s",
                           "retry in 30 s"})
    EXPECT_EQ(log.Count(line), 1u) << line;
  Backend().failRenderer = false;
  os.tick += 30000;
  InitOverlay();
  // A later failure starts again at one second.
  O().Shutdown();
  Backend().failRenderer = true;
  O().Init(kDevice);
  EXPECT_EQ(log.Count("retry in 1 s"), 2u);
}

struct ScaleCase {
  int32_t percent;
  float height;
  float expected;
};

TEST(OverlayScale, TargetScale) {
  const ScaleCase cases[] = {{0, 1080, 1.0f}, {0, 720, 0.7f},  {0, 2160, 2.0f},   {0, 0, 1.0f},   {0, -5, 1.0f},
                             {0, 4320, 2.0f}, {50, 1080, 0.5f}, {300, 720, 3.0f}, {100, 2160, 1.0f}};
  for (const ScaleCase& c : cases)
    EXPECT_FLOAT_EQ(TargetUiScale(c.percent, c.height), c.expected) << c.percent << " " << c.height;
  EXPECT_FLOAT_EQ(TargetUiScale(0, NAN), 1.0f);
  for (int32_t p : {301, -5, 1000}) EXPECT_EQ(NormaliseUiScalePercent(p), 100) << p;
  // Every scale under the floor drew as the floor: read as it.
  for (int32_t p : {1, 49, 50, 75, 100, 105}) EXPECT_EQ(NormaliseUiScalePercent(p), kUiScaleMinPercent) << p;
  for (int32_t p : {0, 106, 300, 125}) EXPECT_EQ(NormaliseUiScalePercent(p), p) << p;
}

// What the overlay applies: the target, never under the scale at which the
// window's text keeps the HUD's 8-px capitals (18 px against the font's 17),
// and never so large that the window's smallest size leaves the screen.
TEST(OverlayScale, AppliedScaleKeepsTheWindowsTextFloorAndTheWindowOnTheScreen) {
  const float floor = 18.0f / 17.0f;
  struct Case {
    int32_t percent;
    float width, height, expected;
  };
  const Case cases[] = {{50, 1920, 1080, floor},     {100, 1920, 1080, floor},       {0, 1280, 720, floor},
                        {0, 1920, 1080, floor},      {106, 640, 480, 1.06f},         {0, 2560, 1440, 4.0f / 3},
                        {300, 0, 0, 3.0f},           {300, NAN, NAN, 3.0f},          {150, 640, 480, 620.0f / 520},
                        {200, 1280, 720, 700.0f / 360}, {300, 1920, 1080, 1060.0f / 360}, {150, 400, 300, floor}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(AppliedUiScale(c.percent, c.width, c.height), c.expected)
        << c.percent << " " << c.width << "x" << c.height;
}

TEST_F(OverlayTest, UiScaleSettingIsReadWithItsRangeRule) {
  struct Case {
    const char* value;
    float scale;
  };
  // Under the floor reads as the floor's 106; out of range as 100, which
  // draws at the floor too; the log tells them apart. 300 % draws as large
  // as keeps the window's smallest size on the 1024 x 768 screen.
  const float floor = 18.0f / 17.0f;
  for (const Case& c : {Case{"49", 1.06f}, Case{"301", floor}, Case{"-5", floor}, Case{"50", 1.06f},
                        Case{"300", 1004.0f / 520.0f}}) {
    O().ResetForTest();
    WriteSettings(std::string("ui_scale=") + c.value + "\n");
    InitOverlay();
    Frame();
    EXPECT_FLOAT_EQ(O().appliedScale, c.scale) << c.value;
    EXPECT_FLOAT_EQ(UiScale, c.scale) << c.value;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, c.scale) << c.value;
  }
  EXPECT_EQ(log.Count("Overlay: ui_scale loaded = 100 (manual)"), 2u);
  EXPECT_EQ(log.Count("Overlay: ui_scale loaded = 106 (manual)"), 2u);
}

TEST_F(OverlayTest, AutomaticScaleFollowsTheDisplayAndIsReappliedOnlyOnARealChange) {
  WriteSettings("ui_scale=0\n");
  Backend().width = 3840;  // room for the window at every scale here
  Backend().height = 1200;
  InitOverlay();
  Frame();
  EXPECT_NEAR(O().appliedScale, 1200.0f / 1080.0f, 1e-6);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, std::trunc(16.0f * 1200.0f / 1080.0f));

  Backend().height = 1210;  // 0.0093 more: under the step
  Frame();
  EXPECT_NEAR(O().appliedScale, 1200.0f / 1080.0f, 1e-6);
  Backend().height = 1212;  // 0.0111 more
  Frame();
  EXPECT_NEAR(O().appliedScale, 1212.0f / 1080.0f, 1e-6);
  Backend().height = 2160;
  Frame();
  EXPECT_FLOAT_EQ(O().appliedScale, 2.0f);
  // Scaled from the saved base, not from the last scaled style.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, std::trunc(16.0f * 2.0f));
  EXPECT_FLOAT_EQ(ImGui::GetStyle().MouseCursorScale, 2.0f);
  Backend().height = 720;  // 0.7, under the window's floor
  Frame();
  EXPECT_FLOAT_EQ(O().appliedScale, 18.0f / 17.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().MouseCursorScale, 18.0f / 17.0f);
}

TEST_F(OverlayTest, SettingsAndLanguage) {
  struct Case {
    const char* lang;
    bool english;
  };
  for (const Case& c : {Case{"en", true}, Case{"EN", true}, Case{"En", false}, Case{"cz", false}, Case{"", false}}) {
    O().ResetForTest();
    WriteSettings(std::string("overlay_lang=") + c.lang + "\nstatus_hud_pos=6\ncombat_log_pos=2\nstatus_hud=1\n");
    InitOverlay();
    EXPECT_EQ(O().english, c.english) << c.lang;
    EXPECT_EQ(OverlayEnglish, c.english) << c.lang;
    EXPECT_EQ(O().statusHudPos, 0);
    EXPECT_EQ(O().combatLogPos, 0);
    EXPECT_TRUE(O().statusHud);
  }
  // Defaults of an empty file.
  O().ResetForTest();
  WriteSettings("");
  InitOverlay();
  EXPECT_TRUE(O().combatLog);
  EXPECT_TRUE(O().deviceLostRecovery);
  EXPECT_TRUE(O().customModels);
  EXPECT_FLOAT_EQ(O().statusHudY, 0.45f);
  EXPECT_FLOAT_EQ(O().combatLogY, 0.55f);
  EXPECT_EQ(O().uiScalePercent, kUiScaleMinPercent);  // 100 drew as the floor: read as it
}

TEST(OverlayEffectReason, BothLanguagesAndOtherCodes) {
  EXPECT_STREQ(EffectReasonTextIn(3, nullptr, true), "byte signature mismatch - not gta_sa.exe 1.0 US.");
  EXPECT_STREQ(EffectReasonTextIn(3, nullptr, false), "nesedí bajty - tohle není gta_sa.exe 1.0 US.");
  EXPECT_STREQ(EffectReasonTextIn(1, "x", true), "the address is not readable code in this build.");
  EXPECT_STREQ(EffectReasonTextIn(10, nullptr, true), "MinHook refused to install the detour.");
  EXPECT_STREQ(EffectReasonTextIn(10, nullptr, false), "MinHook odmítl nasadit detour.");
  EXPECT_STREQ(EffectReasonTextIn(0, "shader failed", true), "shader failed");
  EXPECT_STREQ(EffectReasonTextIn(11, nullptr, false), "?");
  EXPECT_STREQ(EffectReasonTextIn(200, "", true), "?");
}

// The theme, typed again from the table it comes from.
TEST(OverlayTheme, MatchesTheTable) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::StyleColorsDark();
  const ImGuiStyle dark = ImGui::GetStyle();
  ApplyOverlayStyle(ImGui::GetStyle());
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.WindowPadding.x, 16);
  EXPECT_EQ(s.WindowPadding.y, 14);
  EXPECT_EQ(s.WindowRounding, 11);
  EXPECT_EQ(s.ItemSpacing.y, 9);
  EXPECT_EQ(s.FramePadding.x, 10);
  EXPECT_EQ(s.FrameBorderSize, 0);
  EXPECT_EQ(s.SeparatorTextBorderSize, 2);
  EXPECT_EQ(s.GrabRounding, 7);
  struct Colour {
    ImGuiCol col;
    float r, g, b, a;
  };
  const Colour table[] = {
      {ImGuiCol_Text, 0.984f, 0.953f, 0.918f, 1},         {ImGuiCol_WindowBg, 0.043f, 0.028f, 0.020f, 1},
      {ImGuiCol_FrameBgHovered, 1, 0.541f, 0, 0.20f},      {ImGuiCol_CheckMark, 1, 0.541f, 0, 1},
      {ImGuiCol_SliderGrab, 1, 0.541f, 0, 1},              {ImGuiCol_SliderGrabActive, 1, 0.702f, 0.278f, 1},
      {ImGuiCol_Tab, 0.090f, 0.063f, 0.039f, 0},           {ImGuiCol_TabSelected, 1, 0.541f, 0, 0.18f},
      {ImGuiCol_TableRowBgAlt, 1, 1, 1, 0.015f},           {ImGuiCol_NavCursor, 1, 0.541f, 0, 1},
      {ImGuiCol_ModalWindowDimBg, 0, 0, 0, 0.55f},         {ImGuiCol_PlotLines, 1, 0.702f, 0.278f, 1},
  };
  for (const Colour& c : table) {
    const ImVec4 v = s.Colors[c.col];
    EXPECT_FLOAT_EQ(v.x, c.r) << ImGui::GetStyleColorName(c.col);
    EXPECT_FLOAT_EQ(v.y, c.g) << ImGui::GetStyleColorName(c.col);
    EXPECT_FLOAT_EQ(v.z, c.b) << ImGui::GetStyleColorName(c.col);
    EXPECT_FLOAT_EQ(v.w, c.a) << ImGui::GetStyleColorName(c.col);
  }
  // Entries the theme leaves out keep the dark preset's.
  for (ImGuiCol col : {ImGuiCol_TabSelectedOverline, ImGuiCol_TextLink, ImGuiCol_NavWindowingHighlight}) {
    EXPECT_EQ(s.Colors[col].x, dark.Colors[col].x) << ImGui::GetStyleColorName(col);
    EXPECT_EQ(s.Colors[col].w, dark.Colors[col].w) << ImGui::GetStyleColorName(col);
  }
  ImGui::DestroyContext(ctx);
}

TEST_F(OverlayTest, ImagesLandInTexturesAndComeBackAfterAReset) {
  InitOverlay();
  EXPECT_NE(O().bannerTexture, 0u);
  EXPECT_EQ(O().bannerWidth, 600u);
  EXPECT_EQ(O().bannerHeight, 338u);
  EXPECT_EQ(O().badgeWidth, 96u);
  EXPECT_EQ(O().badgeHeight, 96u);
  EXPECT_EQ(O().wordmarkWidth, 174u);
  EXPECT_EQ(O().wordmarkHeight, 17u);
  EXPECT_EQ(Backend().liveTextures.size(), 3u);

  O().ReleaseDeviceObjects();
  EXPECT_EQ(Backend().liveTextures.size(), 0u);
  EXPECT_EQ(O().bannerTexture, 0u);
  EXPECT_EQ(Backend().Count("invalidate"), 1);
  Backend().failDecode = true;
  O().LoadImages();
  EXPECT_EQ(O().badgeTexture, 0u);  // a failure leaves it empty, tried again next time
  Backend().failDecode = false;
  O().LoadImages();
  EXPECT_EQ(Backend().liveTextures.size(), 3u);
  Frame();  // the header band draws with the banner
}

// Embedded art is PNG, which every imaging component the overlay meets
// decodes; one that still fails is one warning line per image, and the window
// header draws without it.
TEST_F(OverlayTest, EmbeddedArtIsPngAndAFailedDecodeIsOneLineAndAHeaderWithoutTheImage) {
  const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [name, bytes] : {std::pair{"banner", BannerBytes()}, std::pair{"badge", BadgeBytes()},
                                    std::pair{"wordmark", WordmarkBytes()}}) {
    ASSERT_GT(bytes.size(), sizeof kPng) << name;
    EXPECT_EQ(std::memcmp(bytes.data(), kPng, sizeof kPng), 0) << name << " is not a PNG";
  }
  Backend().failDecode = true;
  InitOverlay();
  O().ReleaseDeviceObjects();
  O().LoadImages();  // a Reset later: the same failure again
  EXPECT_EQ(O().bannerTexture, 0u);
  EXPECT_EQ(log.Count("[WRN]Overlay: embedded banner image could not be decoded - drawn without it"), 1u);
  EXPECT_EQ(log.Count("[WRN]Overlay: embedded badge image could not be decoded - drawn without it"), 1u);
  EXPECT_EQ(log.Count("could not be decoded"), 3u);
  O().input.visible = true;
  Frame();
  EXPECT_EQ(g_drawn.front(), "window-body");
  EXPECT_GE(Backend().Count("render"), 1);
}

TEST_F(OverlayTest, FrameDrawsItsPiecesInOrder) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  // The toasts after the fixed panels they step past, the name tags after
  // both, whose boxes they keep out of; the combat numbers last: no panel
  // covers them.
  EXPECT_EQ(g_drawn, (Drawn{"window-body", "download", "server-hud", "update-banner", "status-hud", "combat-log",
                            "toasts", "nametags", "preview-window", "damage-numbers"}));
  EXPECT_GE(Backend().Count("render"), 1);
  EXPECT_TRUE(ImGui::GetIO().MouseDrawCursor);
  EXPECT_TRUE(HudOnBackground);
  EXPECT_EQ(O().HudDrawList(), ImGui::GetBackgroundDrawList());
  EXPECT_TRUE(InputFreeze::Instance().Frozen());

  O().input.visible = false;
  Frame();
  EXPECT_FALSE(HudOnBackground);
  EXPECT_EQ(O().HudDrawList(), ImGui::GetForegroundDrawList());
  EXPECT_FALSE(InputFreeze::Instance().Frozen());
}

TEST_F(OverlayTest, NothingToDrawSubmitsNothingAndTexturesWaitForTheFirstDraw) {
  InitOverlay();
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(Backend().Count("render"), 0);
  EXPECT_EQ(Backend().renderer.Counts().creates, 0);
  O().input.visible = true;
  Frame();
  EXPECT_EQ(Backend().Count("render"), 1);
  EXPECT_GE(Backend().renderer.Counts().creates, 1);  // the font atlas, made by the submit that first uses it
  O().input.visible = false;
  Frame();
  Frame();
  EXPECT_EQ(Backend().Count("render"), 1);
}

TEST_F(OverlayTest, GamePauseLeavesOnlyTheDownloadPanel) {
  InitOverlay();
  for (uint32_t byte : {kGamePausedByteA, kGamePausedByteB}) {
    mem.Poke(kGamePausedByteA, {0});
    mem.Poke(kGamePausedByteB, {0});
    mem.Poke(byte, {1});
    Frame();
    EXPECT_EQ(g_drawn, (Drawn{"download"})) << std::hex << byte;
  }
}

TEST_F(OverlayTest, PauseMenuGivesNoFrameAndReleasesInputButKeepsTheWindowOpen) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  ASSERT_TRUE(InputFreeze::Instance().Frozen());
  const int frames = Backend().Count("platform-frame");

  mem.Poke(kMenuActiveByte, {1});
  Frame();
  Frame();
  EXPECT_TRUE(g_drawn.empty());
  EXPECT_EQ(Backend().Count("platform-frame"), frames);  // no ImGui frame begun
  EXPECT_FALSE(InputFreeze::Instance().Frozen());
  EXPECT_TRUE(O().input.visible);
  EXPECT_EQ(g_saveAlls, 0);
  EXPECT_EQ(log.Count("Overlay: GTA pause menu opened - hiding all QV overlay"), 1u);

  mem.Poke(kMenuActiveByte, {0});
  Frame();
  EXPECT_EQ(g_drawn.front(), "window-body");
  EXPECT_TRUE(InputFreeze::Instance().Frozen());
  EXPECT_EQ(log.Count("Overlay: GTA pause menu closed - QV overlay restored"), 1u);
}

TEST_F(OverlayTest, ClosingTheWindowSavesTheSettingsOnce) {
  InitOverlay();
  Frame();
  Frame();
  EXPECT_EQ(g_saveAlls, 0);  // never opened
  O().input.visible = true;
  Frame();
  Frame();
  EXPECT_EQ(g_saveAlls, 0);  // open: nothing written
  O().input.visible = false;
  Frame();
  Frame();
  Frame();
  EXPECT_EQ(g_saveAlls, 1);
}

TEST_F(OverlayTest, CloseButtonClosesTheWindow) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  ImGuiWindow* w = ImGui::FindWindowByName(kMainWindowTitle);
  ASSERT_NE(w, nullptr);
  // The close button sits at the title bar's right end, a square of the
  // title's font size inside the frame padding.
  const ImGuiStyle& st = ImGui::GetStyle();
  const float size = w->TitleBarHeight - st.FramePadding.y * 2.0f;
  const ImVec2 button(w->Pos.x + w->Size.x - st.FramePadding.x - size * 0.5f, w->Pos.y + st.FramePadding.y + size * 0.5f);
  ImGui::GetIO().AddMousePosEvent(button.x, button.y);
  Frame();
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  Frame();
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  Frame();
  EXPECT_FALSE(O().input.visible);
  Frame();
  EXPECT_EQ(g_saveAlls, 1);
}

// Rebind clicked, window closed with its close button: the player's next
// key in game stays the game's and the settings keep their keys.
TEST_F(OverlayTest, ClosingTheWindowEndsAPendingRebind) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  ImGuiWindow* w = ImGui::FindWindowByName(kMainWindowTitle);
  ASSERT_NE(w, nullptr);
  const ImGuiStyle& st = ImGui::GetStyle();
  const float size = w->TitleBarHeight - st.FramePadding.y * 2.0f;
  const ImVec2 button(w->Pos.x + w->Size.x - st.FramePadding.x - size * 0.5f, w->Pos.y + st.FramePadding.y + size * 0.5f);
  ImGui::GetIO().AddMousePosEvent(button.x, button.y);
  Frame();
  O().input.rebindingToggleKey = true;
  O().input.captureRebindMode = 2;
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  Frame();
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  Frame();
  ASSERT_FALSE(O().input.visible);
  EXPECT_FALSE(O().input.rebindingToggleKey);
  EXPECT_EQ(O().input.captureRebindMode, 0);
  os.windows.forwardedResult = 5;
  EXPECT_EQ(O().HandleMessage(window, wm::kKeyDown, 'W', 0), 5);
  EXPECT_EQ(O().input.toggleKey, kDefaultToggleKey);
  EXPECT_EQ(config->GetString("overlay_key", "unset"), "unset");
  EXPECT_EQ(config->GetString("capture_video_key", "unset"), "unset");
}

// The pause menu hides the window without closing it: no rebind waits behind it either.
TEST_F(OverlayTest, ThePauseMenuEndsAPendingRebind) {
  InitOverlay();
  O().input.visible = true;
  O().input.captureRebindMode = 1;
  O().input.rebindingToggleKey = true;
  mem.Poke(kMenuActiveByte, {1});
  Frame();
  EXPECT_FALSE(O().input.rebindingToggleKey);
  EXPECT_EQ(O().input.captureRebindMode, 0);
}

// A key held while the window closes is let go in ImGui: reopened, the
// window sees no held key and no repeats.
TEST_F(OverlayTest, KeysHeldAsTheWindowClosesAreLetGo) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, true);
  Frame();
  ASSERT_TRUE(ImGui::IsKeyDown(ImGuiKey_DownArrow));
  O().input.visible = false;
  Frame();
  EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_DownArrow));
  O().input.visible = true;
  int presses = 0;
  for (int i = 0; i < 120; ++i) {
    Frame();
    if (ImGui::IsKeyPressed(ImGuiKey_DownArrow, true)) ++presses;
  }
  EXPECT_EQ(presses, 0);
}

// A new device means a new context with a style at scale 1: the stored
// scale is applied to it again, not taken as already there.
TEST_F(OverlayTest, TheScaleIsAppliedAgainAfterADeviceChange) {
  struct Case {
    const char* setting;
    float height;
    float scale;
  };
  for (const Case c : {Case{"ui_scale=150\n", 768.0f, 1.5f}, Case{"ui_scale=0\n", 1440.0f, 4.0f / 3}}) {
    O().ResetForTest();
    WriteSettings(c.setting);
    Backend().height = c.height;
    InitOverlay();
    Frame();
    const ImGuiStyle first = ImGui::GetStyle();
    O().Shutdown();
    InitOverlay();
    Frame();
    EXPECT_FLOAT_EQ(UiScale, c.scale) << c.setting;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, c.scale) << c.setting;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, first.WindowPadding.x) << c.setting;
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y, first.FramePadding.y) << c.setting;
    EXPECT_NE(ImGui::GetStyle().WindowPadding.x, 16.0f) << c.setting;  // not the theme at scale 1
  }
}

// A live scale change resizes the open window to the new scale's size.
TEST_F(OverlayTest, TheWindowSizeFollowsALiveScaleChange) {
  WriteSettings("ui_scale=100\n");
  InitOverlay();
  O().input.visible = true;
  Frame();
  ImGuiWindow* w = ImGui::FindWindowByName(kMainWindowTitle);
  ASSERT_NE(w, nullptr);
  // 100 % is under the window's floor: read as 106 % (ImGui keeps whole
  // pixels).
  EXPECT_FLOAT_EQ(w->Size.x, std::trunc(820.0f * 1.06f));
  EXPECT_FLOAT_EQ(w->Size.y, std::trunc(680.0f * 1.06f));
  for (const int percent : {125, 110, 75}) {
    O().uiScalePercent = percent;
    Frame();
    Frame();
    const float s = std::max(percent / 100.0f, 18.0f / 17.0f);
    EXPECT_FLOAT_EQ(w->Size.x, std::trunc(std::min(820.0f * s, test::ImGuiHarness::kWidth - 20.0f))) << percent;
    EXPECT_FLOAT_EQ(w->Size.y, std::trunc(std::min(680.0f * s, test::ImGuiHarness::kHeight - 20.0f))) << percent;
  }
}

TEST_F(OverlayTest, MinimumWindowSizeWinsOnASmallDisplay) {
  struct Case {
    float w, h;
  };
  for (const Case& c : {Case{540, 380}, Case{400, 300}}) {
    O().ResetForTest();
    WriteSettings("ui_scale=100\n");
    Backend().width = c.w;
    Backend().height = c.h;
    InitOverlay();
    O().input.visible = true;
    Frame();
    ImGuiWindow* w = ImGui::FindWindowByName(kMainWindowTitle);
    ASSERT_NE(w, nullptr);
    // The request is the display less 20 px; the minimum is 520 x 360 at
    // the scale (100 % draws at the window's floor, 18 / 17).
    EXPECT_FLOAT_EQ(w->Size.x, std::trunc(520.0f * 18.0f / 17.0f)) << c.w;
    EXPECT_FLOAT_EQ(w->Size.y, std::trunc(360.0f * 18.0f / 17.0f)) << c.h;
  }
}

// No Windows font (a fresh Wine prefix has none): the embedded text font
// carries the UI with every Czech letter, and the display font stays for
// titles only.
TEST_F(OverlayTest, WithoutASystemFontTheEmbeddedUiFontCarriesTheText) {
  InitOverlay();
  // The fake Windows folder has no fonts.
  EXPECT_EQ(log.Count("Overlay: no system TTF loaded - UI font is the embedded Open Sans Regular (Czech glyphs)"), 1u);
  EXPECT_EQ(log.Count("Overlay: display font loaded (League Spartan Bold)"), 1u);
  ASSERT_NE(O().displayFont, nullptr);
  O().input.visible = true;
  Frame();
  ImFont* ui = ImGui::GetIO().Fonts->Fonts[0];
  ASSERT_NE(ui, O().displayFont);  // the window's text is not drawn in the display font
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2);
  for (ImFont* font : {ui, O().displayFont}) {
    ImFontBaked* baked = font->GetFontBaked(font->LegacySize);
    for (ImWchar c : std::u16string(u"ěščřžýáíéúůťďňóĚŠČŘŽÝÁÍÉÚŮŤĎŇÓ"))
      EXPECT_NE(baked->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << static_cast<int>(c);
  }
  ImFontBaked* text = ui->GetFontBaked(ui->LegacySize);
  for (ImWchar c : std::u16string(u"AZaz09äöüß–…•›"))
    EXPECT_NE(text->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << static_cast<int>(c);
  EXPECT_FLOAT_EQ(ui->LegacySize, 17.0f);
}

// A server's text in any of the blocks players write in draws as itself, not
// as "?": every letter of Latin-1, Latin Extended-A and B, Greek and Cyrillic,
// the euro sign, the arrows and the general punctuation, from the embedded
// font or the fallback merged into it.
TEST_F(OverlayTest, WithoutASystemFontServerTextsInOtherScriptsHaveTheirGlyphs) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  ImFont* ui = ImGui::GetIO().Fonts->Fonts[0];
  ImFontBaked* text = ui->GetFontBaked(ui->LegacySize);
  const struct {
    const char* block;
    ImWchar first, last;
  } blocks[] = {{"Latin-1", 0xA1, 0xFF},        {"Latin Extended-A", 0x100, 0x17F}, {"Latin Extended-B", 0x180, 0x24F},
                {"Greek", 0x391, 0x3C9},        {"Cyrillic", 0x400, 0x482}, {"Cyrillic", 0x48A, 0x4FF},         {"arrows", 0x2190, 0x21FF},
                {"punctuation", 0x2010, 0x2027}, {"euro", 0x20AC, 0x20AC}};
  for (const auto& b : blocks) {
    int missing = 0;
    for (ImWchar c = b.first; c <= b.last; ++c)
      if (c != 0x3A2 && c != 0xAD && text->FindGlyphNoFallback(c) == nullptr) {  // U+03A2 is unassigned
        if (++missing <= 3) ADD_FAILURE() << b.block << ": no glyph for U+" << std::hex << static_cast<int>(c);
      }
    EXPECT_EQ(missing, 0) << b.block;
  }
}

TEST_F(OverlayTest, PreviewOpeningSwitchesTheKeyFilterOnChange) {
  InitOverlay();
  g_previewState = render::ModelPreviewState::Loading;
  Frame();
  Frame();
  g_previewState = render::ModelPreviewState::Closing;
  Frame();
  EXPECT_EQ(Backend().Count("filter-on"), 1);
  EXPECT_EQ(Backend().Count("filter-off"), 1);
}

TEST_F(OverlayTest, ShutdownUndoesInit) {
  InitOverlay();
  O().input.visible = true;
  Frame();
  O().Shutdown();
  EXPECT_FALSE(O().input.initialised);
  EXPECT_FALSE(InputFreeze::Instance().Frozen());
  EXPECT_EQ(os.windows.windows[window].procedure, kGameProc);
  EXPECT_EQ(Backend().liveTextures.size(), 0u);
  EXPECT_EQ(Backend().renderer.Counts().live, 0);
  EXPECT_EQ(Backend().Count("remove-hooks"), 1);
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  g_drawn.clear();
  O().Render();  // nothing until initialised again
  EXPECT_TRUE(g_drawn.empty());
  InitOverlay();  // a new device: a new context
}

TEST_F(OverlayTest, MessagesThroughTheSubclassToggleAndReachTheGame) {
  InitOverlay();
  Backend().keys[0x12] = true;  // ALT down
  EXPECT_EQ(O().HandleMessage(window, wm::kSysKeyDown, 'S', 0), 0);
  EXPECT_TRUE(O().input.visible);
  EXPECT_EQ(log.Count("Overlay: shown (ALT+S)"), 1u);
  Backend().keys[0x12] = false;
  os.windows.forwardedResult = 5;
  EXPECT_EQ(O().HandleMessage(window, wm::kKeyDown, 'W', 0), 5);
  ASSERT_EQ(os.windows.forwarded.size(), 1u);
  EXPECT_EQ(os.windows.forwarded[0].first, kGameProc);
  EXPECT_EQ(os.windows.forwarded[0].second.message, wm::kKeyDown);
  // The open window takes the mouse: ImGui sees it, the game does not.
  EXPECT_EQ(O().HandleMessage(window, wm::kLButtonDown, 0, 0), 0);
  EXPECT_EQ(Backend().Count("imgui-msg:513"), 1);
  EXPECT_EQ(O().HandleMessage(window, wm::kSetCursor, 0, wm::kHtClient), 1);
  EXPECT_EQ(os.windows.cursorHides, 1);
}

TEST_F(OverlayTest, RebindThroughTheSubclassWritesTheSetting) {
  InitOverlay();
  O().input.visible = true;
  O().input.rebindingToggleKey = true;
  Backend().keys[0x11] = true;  // CTRL
  EXPECT_EQ(O().HandleMessage(window, wm::kKeyDown, 0x75, 0), 0);
  EXPECT_EQ(FormatHotkey(O().input.toggleKey), "CTRL+F6");
  EXPECT_EQ(config->GetString("overlay_key", ""), "CTRL+F6");
  EXPECT_TRUE(os.windows.forwarded.empty());
}

TEST_F(OverlayTest, ToggleKeyLoadsFromTheSettingsAndTheBoundViewAnswersIt) {
  WriteSettings("overlay_key=ctrl+`\n");
  InitOverlay();
  EXPECT_EQ(FormatHotkey(O().input.toggleKey), "CTRL+`");
  EXPECT_EQ(log.Count("Overlay: loaded toggle key from qv-plugin.ini (overlay_key=ctrl+`) -> CTRL+`"), 1u);
  EXPECT_EQ(log.Count("has no modifier"), 0u);

  const OverlayHotkeyView* before = BindOverlayHotkeyView(nullptr);
  EXPECT_EQ(CurrentOverlayHotkeyView().formatToggleHotkey(), "ALT+S");  // the default row
  core::BindOverlayRows();
  EXPECT_EQ(CurrentOverlayHotkeyView().formatToggleHotkey(), "CTRL+`");
  O().input.toggleKey = ParseHotkey("F9");
  EXPECT_EQ(CurrentOverlayHotkeyView().formatToggleHotkey(), "F9");
  BindOverlayHotkeyView(before);

  O().ResetForTest();
  WriteSettings("overlay_key=f9\n");
  InitOverlay();
  EXPECT_EQ(log.Count("Overlay: toggle key F9 has no modifier"), 1u);
}

}  // namespace
}  // namespace qv::overlay::testing
