// The overlay on the real d3d9.dll, ImGui's Win32 and DX9 back ends and the
// real user32 (32-bit Windows under Xvfb): start-up, images, the subclassed
// window procedure, the cursor and preview key hooks, a drawn frame and the
// HUD's picture. Game bytes come from simulated memory.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "imgui.h"
#include "network/owner_rows/model_preview_view.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "overlay/cursor_hooks.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_geometry.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/hud_text_outline.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/hud/widget_status.h"
#include "overlay/hud/widget_update_banner.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/window_body.h"
#include "overlay/window/window_body_layout.h"
#include "overlay/window/card_widgets.h"
#include "plugin/wiring/overlay_wiring.h"
#include "support/drawn_text.h"
#include "support/fake_game_calls.h"
#include "platform/code_memory.h"
#include "platform/game_memory.h"
#include "support/sim_memory.h"
#include "overlay_picture_win32.h"

namespace qv::test {
namespace {

using overlay::Overlay;

constexpr D3DCOLOR kClear = D3DCOLOR_XRGB(12, 34, 56);

struct OverlayRig {
  PictureDevice picture;
  HWND window = nullptr;               // the picture's, once made
  IDirect3DDevice9* device = nullptr;  // likewise
  core::Config config;
  std::string ini;
};
OverlayRig* gRig = nullptr;
bool gAltHeld = false;
render::ModelPreviewState gPreview = render::ModelPreviewState::Idle;

bool KeyHeldWithScriptedAlt(int32_t vk) {
  if (vk == VK_MENU) return gAltHeld;
  return overlay::SystemOverlayBackend().keyHeld(vk);
}
overlay::OverlayBackend gBackend;  // the system's, ALT scripted

render::ModelPreviewState PreviewState() { return gPreview; }
const render::ModelPreviewView kPreview{&PreviewState};

void DrawFrame(IDirect3DDevice9* device) { DrawOverlayFrame(device, kClear); }

// Bright (text) pixels inside [x0, x1] x [y0, y1] of one copy of the frame.
int LightPixels(const BackBufferCopy& frame, int x0, int y0, int x1, int y1) {
  int light = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const D3DCOLOR c = frame.At(x, y);
      if (c != 0xFFFFFFFF && ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 300) ++light;
    }
  }
  return light;
}

// The game's window and device, made once for the program (a device costs
// seconds emulated). Every case starts the overlay afresh on them over its own
// simulated game, and lets go of all of it at its end: each case runs alone,
// in any order, and leaves nothing bound for the next suite.
void MakeRig() {
  if (gRig != nullptr) return;
  gRig = new OverlayRig;
  gRig->ini = "overlay-win32-test.ini";
  std::ofstream(gRig->ini, std::ios::trunc) << "overlay_lang=en\nui_scale=100\n";
  ASSERT_TRUE(gRig->config.Load(gRig->ini));
  gBackend = overlay::SystemOverlayBackend();
  gBackend.keyHeld = &KeyHeldWithScriptedAlt;
  ASSERT_TRUE(gRig->picture.Make("qv overlay test"));
  gRig->window = gRig->picture.window();
  gRig->device = gRig->picture.device();
}

// The rig is let go of when the program's cases are over, whichever ran last.
void ReleaseRig() {
  if (gRig == nullptr) return;
  Overlay::Instance().ResetForTest();
  std::remove(gRig->ini.c_str());
  delete gRig;
  gRig = nullptr;
}
class RigRelease : public ::testing::Environment {
 public:
  void TearDown() override { ReleaseRig(); }
};
[[maybe_unused]] ::testing::Environment* const kRigRelease = ::testing::AddGlobalTestEnvironment(new RigRelease);

class OverlayWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeRig();
    ASSERT_NE(gRig, nullptr);
    ASSERT_NE(gRig->device, nullptr);
    MapOverlayGamePages(mem);
    previousMem_ = platform::BindMem(&mem);
    render::BindModelPreviewView(&kPreview);
    gAltHeld = false;
    gPreview = render::ModelPreviewState::Idle;
    Overlay& o = Overlay::Instance();
    o.SetDeps(overlay::OverlayDeps{nullptr, &gBackend, &gRig->config, [] { return true; }});
    o.ResetForTest();  // whatever a case before left started or set
    o.Init(reinterpret_cast<uintptr_t>(gRig->device));
    ASSERT_TRUE(o.input.initialised);
  }
  void TearDown() override {
    Overlay& o = Overlay::Instance();
    o.ResetForTest();
    o.SetDeps(overlay::OverlayDeps{});
    render::BindModelPreviewView(nullptr);
    platform::BindMem(previousMem_);
    gAltHeld = false;
    gPreview = render::ModelPreviewState::Idle;
  }

  SimMemory mem;

 private:
  platform::GameMemory* previousMem_ = nullptr;
};

TEST_F(OverlayWin32, InitTakesTheWindowFromTheCreationParametersAndLoadsTheImages) {
  Overlay& o = Overlay::Instance();
  ASSERT_TRUE(o.input.initialised);
  EXPECT_EQ(o.hwnd, reinterpret_cast<uintptr_t>(gRig->window));
  EXPECT_NE(o.bannerTexture, 0u);
  EXPECT_EQ(o.bannerWidth, 600u);
  EXPECT_EQ(o.bannerHeight, 338u);
  EXPECT_NE(o.badgeTexture, 0u);
  EXPECT_EQ(o.badgeWidth, 96u);
  EXPECT_NE(o.wordmarkTexture, 0u);
  EXPECT_EQ(o.wordmarkWidth, 174u);
  EXPECT_EQ(o.wordmarkHeight, 17u);
  EXPECT_NE(o.displayFont, nullptr);
}

// A fresh Wine prefix has no fonts in C:\windows\Fonts: the embedded UI
// font carries the text, and the Czech tab row draws its letters (the
// "ř" of "Připojení") in it, not in the display font.
TEST_F(OverlayWin32, WithoutASystemFontTheEmbeddedUiFontDrawsTheCzechTabRow) {
  Overlay& o = Overlay::Instance();
  ImFont* ui = ImGui::GetIO().Fonts->Fonts[0];
  ASSERT_NE(ui, o.displayFont);
  ImFontBaked* baked = ui->GetFontBaked(ui->LegacySize);
  const ImFontGlyph* r = baked->FindGlyphNoFallback(0x0159);  // ř
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Visible);
  overlay::WindowBodyLayout layout;
  overlay::RecordWindowBodyLayout(&layout);
  const overlay::OverlayOwners* previous = overlay::BindOverlayOwners(&core::ProductionOverlayOwners());
  o.input.visible = true;
  o.currentTab = 3;
  // Light text pixels across the Connection tab's label, in each language.
  auto labelPixels = [&](bool english) {
    o.english = overlay::OverlayEnglish = english;
    for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
    const int cx = static_cast<int>(layout.tabCentre[3].x), cy = static_cast<int>(layout.tabCentre[3].y);
    EXPECT_TRUE(layout.tabDrawn[3]) << english;
    return LightPixels(BackBufferCopy(gRig->device), cx - 45, cy - 8, cx + 45, cy + 8);
  };
  EXPECT_GT(labelPixels(false), 20);  // "Připojení"
  EXPECT_GT(labelPixels(true), 20);   // "Connection"
  o.english = overlay::OverlayEnglish = true;
  o.input.visible = false;
  o.currentTab = 0;
  DrawFrame(gRig->device);
  overlay::BindOverlayOwners(previous);
  overlay::RecordWindowBodyLayout(nullptr);
}

TEST_F(OverlayWin32, AltSThroughSendMessageToggles) {
  Overlay::Instance().input.visible = false;
  gAltHeld = true;
  SendMessageA(gRig->window, WM_SYSKEYDOWN, 'S', 0);
  EXPECT_TRUE(Overlay::Instance().input.visible);
  SendMessageA(gRig->window, WM_SYSKEYDOWN, 'S', 1 << 30);  // auto-repeat
  EXPECT_TRUE(Overlay::Instance().input.visible);
  gAltHeld = false;
}

TEST_F(OverlayWin32, OpenWindowDrawsAndThePauseMenuLeavesTheClearColour) {
  Overlay::Instance().input.visible = true;
  for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
  EXPECT_NE(BackBufferCopy(gRig->device).At(512, 384), kClear & 0x00FFFFFF);  // the window covers the centre
  mem.Poke(overlay::kMenuActiveByte, {1});
  DrawFrame(gRig->device);
  EXPECT_EQ(BackBufferCopy(gRig->device).At(512, 384), kClear & 0x00FFFFFF);
  mem.Poke(overlay::kMenuActiveByte, {0});
}

// ImGui's DX9 back end creates and applies a whole-device state block for
// every submit: a frame with the window closed and nothing on makes none.
using CreateStateBlockFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**);
constexpr int kSlotCreateStateBlock = 59;
CreateStateBlockFn gRealCreateStateBlock = nullptr;
int gStateBlocks = 0;
HRESULT STDMETHODCALLTYPE CountingCreateStateBlock(IDirect3DDevice9* d, D3DSTATEBLOCKTYPE t, IDirect3DStateBlock9** out) {
  ++gStateBlocks;
  return gRealCreateStateBlock(d, t, out);
}

TEST_F(OverlayWin32, AClosedWindowWithNothingOnCreatesNoStateBlockPerPresent) {
  void** table = *reinterpret_cast<void***>(gRig->device);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(&table[kSlotCreateStateBlock], sizeof(void*), PAGE_READWRITE, &old));
  gRealCreateStateBlock = reinterpret_cast<CreateStateBlockFn>(table[kSlotCreateStateBlock]);
  table[kSlotCreateStateBlock] = reinterpret_cast<void*>(&CountingCreateStateBlock);
  const bool wasVisible = Overlay::Instance().input.visible;
  Overlay::Instance().input.visible = false;
  DrawFrame(gRig->device);
  gStateBlocks = 0;
  for (int i = 0; i < 5; ++i) DrawFrame(gRig->device);
  const int closed = gStateBlocks;
  Overlay::Instance().input.visible = true;
  DrawFrame(gRig->device);
  const int open = gStateBlocks - closed;
  Overlay::Instance().input.visible = wasVisible;
  table[kSlotCreateStateBlock] = reinterpret_cast<void*>(gRealCreateStateBlock);
  VirtualProtect(&table[kSlotCreateStateBlock], sizeof(void*), old, &old);
  EXPECT_EQ(closed, 0);
  EXPECT_GE(open, 1);  // the counter does see a submit
}

// What the game or another overlay may leave set at Present: each state at a
// value that would shift, wash out or hide the overlay's text and images.
// The overlay draws the same picture over it as over a clean device, and
// leaves each state as it found it. The overlay also sets dither, indexed
// blending, the mip filter and the top mip level; Wine's device draws the
// same with or without them, so no row here could show one missing.
struct HostileState {
  const char* name;
  enum Kind { kRender, kStage0, kSampler0 } kind;
  DWORD type;
  DWORD value;
};
constexpr HostileState kHostileStates[] = {
    {"colour write", HostileState::kRender, D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED},
    {"sRGB write", HostileState::kRender, D3DRS_SRGBWRITEENABLE, TRUE},
    {"texture wrap", HostileState::kRender, D3DRS_WRAP0, D3DWRAPCOORD_0 | D3DWRAPCOORD_1},
    {"clip plane", HostileState::kRender, D3DRS_CLIPPLANEENABLE, 1},
    {"multisample mask", HostileState::kRender, D3DRS_MULTISAMPLEMASK, 0},
    {"texcoord index", HostileState::kStage0, D3DTSS_TEXCOORDINDEX, 1},
    {"texture transform", HostileState::kStage0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2},
    {"result to temp", HostileState::kStage0, D3DTSS_RESULTARG, D3DTA_TEMP},
    {"sRGB texture", HostileState::kSampler0, D3DSAMP_SRGBTEXTURE, TRUE},
    {"mip bias", HostileState::kSampler0, D3DSAMP_MIPMAPLODBIAS, 0x40400000},  // 3.0f
    {"vertex blend", HostileState::kRender, D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS},
};

DWORD GetState(IDirect3DDevice9* d, const HostileState& s) {
  DWORD v = 0;
  switch (s.kind) {
    case HostileState::kRender: d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s.type), &v); break;
    case HostileState::kStage0: d->GetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type), &v); break;
    case HostileState::kSampler0: d->GetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(s.type), &v); break;
  }
  return v;
}
void SetState(IDirect3DDevice9* d, const HostileState& s, DWORD v) {
  switch (s.kind) {
    case HostileState::kRender: d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.type), v); break;
    case HostileState::kStage0: d->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type), v); break;
    case HostileState::kSampler0: d->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(s.type), v); break;
  }
}

TEST_F(OverlayWin32, StateLeftSetByTheGameChangesNothingDrawnAndIsPutBack) {
  ASSERT_NE(gRig, nullptr);
  IDirect3DDevice9* d = gRig->device;
  Overlay& o = Overlay::Instance();
  // A still clock: the same frame twice draws the same pixels.
  o.SetDeps(overlay::OverlayDeps{nullptr, StillClockBackend(), &gRig->config, [] { return true; }});
  const bool wasVisible = o.input.visible;
  o.input.visible = true;
  // The texture transform a hostile flag would apply: everything shifted.
  D3DMATRIX shift{};
  shift._11 = shift._22 = shift._33 = shift._44 = 1.0f;
  shift._31 = 0.37f;
  shift._32 = 0.21f;
  d->SetTransform(D3DTS_TEXTURE0, &shift);
  // The second world matrix a hostile vertex blend would mix in: the quads moved.
  D3DMATRIX moved{};
  moved._11 = moved._22 = moved._33 = moved._44 = 1.0f;
  moved._41 = 40.0f;
  moved._42 = -25.0f;
  d->SetTransform(D3DTS_WORLDMATRIX(1), &moved);
  const float plane[4] = {0.0f, 0.0f, 0.0f, -1.0f};  // clips everything it is enabled for
  d->SetClipPlane(0, plane);
  for (int i = 0; i < 3; ++i) DrawFrame(d);
  const uint64_t clean = BackBufferPicture(d);
  for (const HostileState& s : kHostileStates) {
    const DWORD before = GetState(d, s);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.f, 0);
    SetState(d, s, s.value);
    d->BeginScene();
    o.Render();
    d->EndScene();
    EXPECT_EQ(GetState(d, s), s.value) << s.name << " not put back";
    SetState(d, s, before);
    EXPECT_EQ(BackBufferPicture(d), clean) << s.name << " changed what the overlay drew";
  }
  // All of them at once.
  d->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.f, 0);
  DWORD before[std::size(kHostileStates)];
  for (size_t i = 0; i < std::size(kHostileStates); ++i) {
    before[i] = GetState(d, kHostileStates[i]);
    SetState(d, kHostileStates[i], kHostileStates[i].value);
  }
  d->BeginScene();
  o.Render();
  d->EndScene();
  for (size_t i = 0; i < std::size(kHostileStates); ++i) SetState(d, kHostileStates[i], before[i]);
  EXPECT_EQ(BackBufferPicture(d), clean) << "all at once";
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  d->SetTransform(D3DTS_TEXTURE0, &identity);
  d->SetTransform(D3DTS_WORLDMATRIX(1), &identity);
  o.input.visible = wasVisible;
  o.SetDeps(overlay::OverlayDeps{nullptr, &gBackend, &gRig->config, [] { return true; }});
}

TEST_F(OverlayWin32, DrawsAgainAfterAReset) {
  Overlay& o = Overlay::Instance();
  o.input.visible = true;
  for (int i = 0; i < 2; ++i) DrawFrame(gRig->device);
  o.ReleaseDeviceObjects();
  D3DPRESENT_PARAMETERS pp = PictureDeviceParams(gRig->window);
  ASSERT_EQ(gRig->device->Reset(&pp), D3D_OK);
  o.LoadImages();
  EXPECT_NE(o.bannerTexture, 0u);
  for (int i = 0; i < 2; ++i) DrawFrame(gRig->device);
  EXPECT_NE(BackBufferCopy(gRig->device).At(512, 384), kClear & 0x00FFFFFF);  // the open window
}

// The sum of a block of one frame's pixels: the same picture gives the same sum.
uint64_t BlockSum(const BackBufferCopy& frame, int x0, int y0, int w, int h) {
  uint64_t sum = 0;
  for (int y = y0; y < y0 + h; y += 3)
    for (int x = x0; x < x0 + w; x += 3) sum = sum * 31 + frame.At(x, y);
  return sum;
}

// The pointer to the game window's top-left corner, outside the overlay's
// centred window: ImGui reads the resting pointer every frame, and a row
// under it would take the highlight.
void ParkPointerOutsideTheWindow(HWND window) {
  Overlay& o = Overlay::Instance();
  const bool visible = o.input.visible;
  o.input.visible = false;  // while the window is open, a move is held back
  POINT corner{4, 4};
  ClientToScreen(window, &corner);
  SetCursorPos(corner.x, corner.y);
  o.input.visible = visible;
}

TEST_F(OverlayWin32, SearchResultsForPrehledReplaceThePageAndDrawTheSameEveryFrame) {
  ParkPointerOutsideTheWindow(gRig->window);
  Overlay& o = Overlay::Instance();
  overlay::OverlayOwners owners = overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &overlay::DrawWindowBody;
  const overlay::OverlayOwners* previous = overlay::BindOverlayOwners(&owners);
  overlay::WindowBodyLayout layout;
  overlay::RecordWindowBodyLayout(&layout);
  o.input.visible = true;
  o.currentTab = 0;
  o.searchText[0] = '\0';
  for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
  EXPECT_EQ(layout.resultRows, 0);

  std::snprintf(o.searchText, sizeof(o.searchText), "%s", "prehled");
  for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
  ASSERT_EQ(layout.resultRows, 2);  // both OVERVIEW cards
  const int x = static_cast<int>(layout.resultCentre[0].x) - 150;
  const int y = static_cast<int>(layout.resultCentre[0].y) - 20;
  const uint64_t results = BlockSum(BackBufferCopy(gRig->device), x, y, 300, 90);
  DrawFrame(gRig->device);
  const BackBufferCopy again(gRig->device);
  EXPECT_EQ(BlockSum(again, x, y, 300, 90), results);
  // The selected row is highlighted, so it is no longer the window's plain fill.
  EXPECT_NE(again.At(x + 2, static_cast<int>(layout.resultCentre[0].y)),
            again.At(x + 2, static_cast<int>(layout.resultCentre[1].y) + 60));

  o.searchText[0] = '\0';
  for (int i = 0; i < 2; ++i) DrawFrame(gRig->device);
  EXPECT_NE(BlockSum(BackBufferCopy(gRig->device), x, y, 300, 90), results);
  overlay::RecordWindowBodyLayout(nullptr);
  overlay::BindOverlayOwners(previous);
}

TEST_F(OverlayWin32, SetCursorPosIsHeldBackWhileTheWindowIsOpen) {
  Overlay::Instance().input.visible = true;
  DrawFrame(gRig->device);
  POINT before{};
  GetCursorPos(&before);
  EXPECT_TRUE(SetCursorPos(before.x + 40, before.y + 30));
  POINT after{};
  GetCursorPos(&after);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
}

TEST_F(OverlayWin32, HandHookChainsBehindAnE9Jump) {
  // A stand-in export: an E9 jump to another routine, in executable memory.
  auto* code = static_cast<uint8_t*>(platform::AllocExecutable(64));
  ASSERT_NE(code, nullptr);
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code));
  const uint32_t theirs = address + 32;
  const uint32_t ours = address + 48;
  code[0] = 0xE9;
  const int32_t d = static_cast<int32_t>(theirs - address - 5);
  std::memcpy(code + 1, &d, 4);
  platform::GameMemory* sim = platform::BindMem(nullptr);  // process memory
  overlay::HandHook hook;
  ASSERT_TRUE(overlay::InstallHandHook(address, ours, &hook));
  EXPECT_EQ(hook.chain, theirs);
  int32_t now = 0;
  std::memcpy(&now, code + 1, 4);
  EXPECT_EQ(address + 5 + static_cast<uint32_t>(now), ours);
  EXPECT_TRUE(overlay::RemoveHandHook(&hook, ours));
  std::memcpy(&now, code + 1, 4);
  EXPECT_EQ(now, d);
  platform::BindMem(sim);
  platform::FreeExecutable(code);
}

TEST_F(OverlayWin32, AnOpenPreviewHoldsBackT) {
  Overlay::Instance().input.visible = false;
  gPreview = render::ModelPreviewState::Shown;
  DrawFrame(gRig->device);  // the frame sees the preview open and starts the filter
  EXPECT_EQ(GetAsyncKeyState('T'), 0);
  PostMessageA(gRig->window, WM_KEYDOWN, 'T', 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, gRig->window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
  PostMessageA(gRig->window, WM_KEYDOWN, 'W', 0);
  ASSERT_TRUE(PeekMessageA(&msg, gRig->window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  gPreview = render::ModelPreviewState::Idle;
  DrawFrame(gRig->device);
}

void DrawConnectionBody() { Overlay::Instance().DrawConnectionPage(); }

// The Connection page as the window body: each sub-tab draws its own picture,
// and the same state draws the same picture again.
TEST_F(OverlayWin32, ConnectionPagePictures) {
  Overlay& o = Overlay::Instance();
  o.input.visible = true;
  static overlay::OverlayOwners owners;
  owners = overlay::CurrentOverlayOwners();
  owners.drawWindowBody = &DrawConnectionBody;
  const overlay::OverlayOwners* previous = overlay::BindOverlayOwners(&owners);
  const uint64_t empty = [&] {
    o.input.visible = false;
    DrawFrame(gRig->device);
    o.input.visible = true;
    return BackBufferPicture(gRig->device);
  }();
  std::array<uint64_t, 3> pictures{};
  for (int sub = 0; sub < 3; ++sub) {
    o.connectionSubTab = sub;
    for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
    pictures[sub] = BackBufferPicture(gRig->device);
    EXPECT_EQ(overlay::PageTab, 3);
    EXPECT_EQ(overlay::PageSubTab, sub);
    EXPECT_NE(pictures[sub], empty) << sub;
    DrawFrame(gRig->device);
    EXPECT_EQ(BackBufferPicture(gRig->device), pictures[sub]) << sub;
  }
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);
  EXPECT_NE(pictures[0], pictures[2]);
  o.connectionSubTab = 7;  // a stored index out of range shows the first sub-tab
  DrawFrame(gRig->device);
  DrawFrame(gRig->device);
  EXPECT_EQ(o.connectionSubTab, 0);
  EXPECT_EQ(BackBufferPicture(gRig->device), pictures[0]);
  overlay::BindOverlayOwners(previous);
}

// The HUD's sources for the picture: one chunk transfer, a newer build, one
// peer five metres east of the local ped.
std::vector<assets::TransferProgress> PictureTransfers() {
  assets::TransferProgress t;
  t.receivedChunks = 5;
  t.chunkCount = 10;
  t.assetId = 31;
  t.kind = 1;
  return {t};
}
assets::HttpFetchProgress PictureHttp() { return {}; }
bool PictureUpdate() { return true; }
std::string PictureLatest() { return "2.0.0"; }
int PicturePeers(network::PeerRecord* records, uint16_t* ids) {
  records[0] = network::PeerRecord{};
  records[0].used = true;
  records[0].x = 105.0f, records[0].y = 200.0f, records[0].z = 10.0f;
  records[0].health = 80;
  std::strcpy(records[0].name, "Karel");
  ids[0] = 3;
  return 1;
}
uint16_t PictureLocalId() { return 0xFFFF; }
uint32_t PictureNoRemotePed(uint16_t) { return 0; }
const overlay::HudWidgetSources kPictureSources{&PictureTransfers, &PictureHttp,    &PictureUpdate,     &PictureLatest,
                                                &PicturePeers,     &PictureLocalId, &PictureNoRemotePed};
void NoHitSound() {}

// The HUD over the simulated game as the HUD cases draw it: the local ped,
// the projection at one point, the system's pieces over the picture's
// sources with the status panel, name tags and combat log on, a clock that
// stands still while the frames are drawn (the hit marker lives 420 ms, less
// than three first frames can take on a slow machine), the toasts and the
// combat feed started.
class OverlayHudWin32 : public OverlayWin32 {
 protected:
  static constexpr uint32_t kPed = 0x02000000;
  void SetUp() override {
    OverlayWin32::SetUp();
    if (HasFatalFailure()) return;
    namespace L = gta::layout;
    mem.Map(kPed, 0x1000);
    mem.PokeValue(kPed + L::kEntityVtable, uint32_t{0x86D168});  // inside the game image
    mem.PokeValue(kPed + L::kEntityPlacement, gta::GameVector{100.0f, 200.0f, 10.0f});
    mem.PokeValue(kPed + L::kPedHealth, 80.0f);
    findPed.Returns(kPed);
    project.Does([this](const gta::GameVector*, gta::GameVector* screen, float*, float*, uint8_t, uint8_t) -> uint8_t {
      *screen = screenAt;
      return 1;
    });
    previousOwners_ = overlay::BindOverlayOwners(&core::ProductionOverlayOwners());
    previousSources_ = overlay::BindHudWidgetSources(&kPictureSources);
    Overlay& o = Overlay::Instance();
    o.input.visible = false;
    o.english = true;
    o.statusHud = true;
    o.statusHudPos = 1;
    o.peerNametags = true;
    o.combatLog = true;
    o.combatLogPos = 0;
    clockBinding_.emplace(clock);
    overlay::NotificationManager::Instance().Init();
    productionFeed_ = feed().deps;
    feed().deps.playHitSound = &NoHitSound;
    feed().Init(100);
  }
  void TearDown() override {
    feed().Shutdown();
    feed().deps = productionFeed_;
    overlay::NotificationManager::Instance().Shutdown();
    clockBinding_.reset();
    Overlay& o = Overlay::Instance();
    o.statusHud = false;
    o.peerNametags = false;
    overlay::BindHudWidgetSources(previousSources_);
    overlay::BindOverlayOwners(previousOwners_);
    OverlayWin32::TearDown();
  }
  static overlay::CombatFeed& feed() { return overlay::CombatFeed::Instance(); }
  // A toast past its fade-in, then a 25-damage hit: the next frames show both.
  void ToastAndHit(uint8_t type, const char* title, const char* body) {
    overlay::NotificationManager::Instance().Push(type, title, body, 5000);
    clock.tick += 350;  // past the card's fade-in
    feed().OnHitEvent(overlay::kCombatHit, overlay::kCombatNoPlayer, 25);
  }

  gta::GameVector screenAt{800.0f, 400.0f, 5.0f};  // where every point projects
  HeldTickOs clock;

 private:
  FakeGameRoutine<decltype(gta::routines::kFindPlayerPed)> findPed{gta::routines::kFindPlayerPed};
  FakeGameRoutine<decltype(gta::routines::kCalcScreenCoors)> project{gta::routines::kCalcScreenCoors};
  std::optional<platform::ScopedOsBinding> clockBinding_;
  overlay::CombatFeedDeps productionFeed_;
  const overlay::OverlayOwners* previousOwners_ = nullptr;
  const overlay::HudWidgetSources* previousSources_ = nullptr;
};

TEST_F(OverlayHudWin32, HudPictureShowsToastsTheCombatFeedAndTheWidgets) {
  ToastAndHit(1, "Saved", "The picture went to the capture folder");
  for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
  const BackBufferCopy hud(gRig->device);

  const D3DCOLOR clear = kClear & 0x00FFFFFF;
  // The HUD is laid out on the display ImGui has: the window's client area,
  // which under a window frame is smaller than the 1024 x 768 back buffer.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const overlay::StatusMetrics m = overlay::StatusPanelMetrics(display.y, 0.0f, false);
  const overlay::StatusPlacement at = overlay::PlaceStatusPanel(1, 0, 0, display.x, display.y, m.width, m.height);
  const int statusX = static_cast<int>(at.x + m.width / 2), statusY = static_cast<int>(at.y + m.height - 4);
  EXPECT_NE(hud.At(512, 660), clear) << "download panel";
  EXPECT_NE(hud.At(512, 20), clear) << "update banner";
  // The card column starts below the banner where the banner stands in its way.
  overlay::UpdateBannerBox banner;
  ASSERT_TRUE(overlay::CurrentUpdateBannerBox(&banner));
  const int cardTop = static_cast<int>(std::max(64.0f, banner.y1 + 10.0f));
  EXPECT_NE(hud.At(static_cast<int>(display.x) - 16 - 160, cardTop + 10), clear) << "toast card";
  EXPECT_NE(hud.At(503, 375), clear) << "hit marker";
  EXPECT_NE(hud.At(800, 340), clear) << "name tag";
  EXPECT_NE(hud.At(statusX, statusY), clear) << "status panel";
  EXPECT_NE(hud.At(22 + 10, static_cast<int>(at.y + m.height) + 10 + 12), clear) << "combat log";
  EXPECT_EQ(hud.At(300, 150), clear) << "nothing drawn here";

  // Paused: only the download panel stays.
  mem.Poke(overlay::kGamePausedByteA, {1});
  DrawFrame(gRig->device);
  const BackBufferCopy paused(gRig->device);
  EXPECT_NE(paused.At(512, 660), clear);
  EXPECT_EQ(paused.At(statusX, statusY), clear);
  EXPECT_EQ(paused.At(800, 340), clear);
  mem.Poke(overlay::kGamePausedByteA, {0});
}

// What a player reads of one text: the luminance of its glyphs' solid
// pixels (the median) against each pixel right beside them.
struct TextContrast {
  ImU32 colour = 0;
  float size = 0.0f;
  float worst = 0.0f;  // the contrast the brightest-or-darkest tenth of its surroundings still holds
  int core = 0, ring = 0;
  test::DrawnRect box;
};

float PixelLuminance(D3DCOLOR c) {
  const auto lin = [](unsigned v) {
    const float s = static_cast<float>(v) / 255.0f;
    return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
  };
  return 0.2126f * lin((c >> 16) & 0xFF) + 0.7152f * lin((c >> 8) & 0xFF) + 0.0722f * lin(c & 0xFF);
}

// Every text of the frame, from its draw data and its back buffer, a line
// of one drawing at a time (a text drawn right after another in the same
// colour, as a black text before the next text's black outline, is not
// taken for one run of both): a run drawn again right over itself (up to
// 3.5 px away, the same size, its glyphs once or several times over) is an
// outline, shadow or thickening of the later run, not a text of its own;
// the later run's pixels are those of its copies in its own colour.
// A glyph's solid pixels are those the atlas covers three quarters or more;
// its surroundings the pixels it does not touch at all next to them.
std::vector<TextContrast> MeasureTextContrast(const ImDrawData* data, const BackBufferCopy& frame) {
  const std::vector<test::DrawnTextRun> runs = test::DrawnTextLines(data);
  std::vector<TextContrast> out;
  std::vector<bool> copy(runs.size(), false);
  for (size_t i = 0; i < runs.size(); ++i)
    for (size_t j = i + 1; j < runs.size(); ++j) {
      const test::DrawnTextRun &a = runs[i], &b = runs[j];
      // Copies of one colour drawn in a row read as one run of their glyphs together.
      if (a.listIndex == b.listIndex && a.glyphs % b.glyphs == 0 && std::fabs(a.size - b.size) < 0.01f &&
          std::fabs(a.box.x0 - b.box.x0) <= 3.5f && std::fabs(a.box.y0 - b.box.y0) <= 3.5f &&
          std::fabs(a.box.x1 - b.box.x1) <= 3.5f && std::fabs(a.box.y1 - b.box.y1) <= 3.5f) {
        copy[i] = true;
        break;
      }
    }
  for (size_t t = 0; t < runs.size(); ++t) {
    if (copy[t]) continue;
    const test::DrawnTextRun& run = runs[t];
    std::vector<test::DrawnGlyph> glyphs;
    for (size_t i = 0; i <= t; ++i) {
      const test::DrawnTextRun& r = runs[i];
      if (r.colour != run.colour || r.listIndex != run.listIndex || r.glyphs % run.glyphs != 0) continue;
      if (i != t && !(copy[i] && std::fabs(r.box.x0 - run.box.x0) <= 3.5f && std::fabs(r.box.y0 - run.box.y0) <= 3.5f))
        continue;
      for (const test::DrawnGlyph& g : test::DrawnGlyphsOf(data, r)) glyphs.push_back(g);
    }
    const int x0 = static_cast<int>(std::floor(std::max(run.box.x0 - 3.0f, run.clip.x0)));
    const int y0 = static_cast<int>(std::floor(std::max(run.box.y0 - 3.0f, run.clip.y0)));
    const int x1 = static_cast<int>(std::ceil(std::min(run.box.x1 + 3.0f, run.clip.x1)));
    const int y1 = static_cast<int>(std::ceil(std::min(run.box.y1 + 6.0f, run.clip.y1)));
    if (x1 <= x0 || y1 <= y0) continue;
    const int w = x1 - x0, h = y1 - y0;
    std::vector<float> cover(static_cast<size_t>(w) * h, 0.0f);
    for (const test::DrawnGlyph& g : glyphs)
      for (int y = std::max(y0, static_cast<int>(g.box.y0)); y < std::min(y1, static_cast<int>(std::ceil(g.box.y1))); ++y)
        for (int x = std::max(x0, static_cast<int>(g.box.x0)); x < std::min(x1, static_cast<int>(std::ceil(g.box.x1))); ++x) {
          const float fx = (x + 0.5f - g.box.x0) / (g.box.x1 - g.box.x0), fy = (y + 0.5f - g.box.y0) / (g.box.y1 - g.box.y0);
          if (fx < 0 || fx >= 1 || fy < 0 || fy >= 1) continue;
          const float c = test::AtlasCoverage(static_cast<int>(g.tx0 + fx * (g.tx1 - g.tx0)),
                                              static_cast<int>(g.ty0 + fy * (g.ty1 - g.ty0)));
          float& cell = cover[static_cast<size_t>(y - y0) * w + (x - x0)];
          cell = std::max(cell, c);
        }
    const auto at = [&](int x, int y) { return cover[static_cast<size_t>(y - y0) * w + (x - x0)]; };
    std::vector<float> core, ring;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        if (frame.At(x, y) == 0xFFFFFFFF) continue;
        const float c = at(x, y);
        if (c >= 0.75f) {
          core.push_back(PixelLuminance(frame.At(x, y)));
          continue;
        }
        if (c > 0.02f) continue;
        bool beside = false;
        for (int dy = -1; dy <= 1 && !beside; ++dy)
          for (int dx = -1; dx <= 1 && !beside; ++dx) {
            const int nx = x + dx, ny = y + dy;
            beside = nx >= x0 && nx < x1 && ny >= y0 && ny < y1 && at(nx, ny) >= 0.75f;
          }
        if (beside) ring.push_back(PixelLuminance(frame.At(x, y)));
      }
    if (core.size() < 8 || ring.size() < 8) continue;
    std::nth_element(core.begin(), core.begin() + core.size() / 2, core.end());
    const float text = core[core.size() / 2];
    std::vector<float> ratios;
    for (const float l : ring) ratios.push_back((std::max(l, text) + 0.05f) / (std::min(l, text) + 0.05f));
    std::sort(ratios.begin(), ratios.end());
    TextContrast tc;
    tc.colour = run.colour;
    tc.size = run.size;
    tc.worst = ratios[ratios.size() / 10];
    tc.core = static_cast<int>(core.size());
    tc.ring = static_cast<int>(ring.size());
    tc.box = run.box;
    out.push_back(tc);
  }
  return out;
}

overlay::HudElement ShownHudElement(uint8_t kind, uint8_t anchor, float x, float y, float w, float h, float value,
                                    const char* text, uint32_t colour) {
  overlay::HudElement e;
  e.active = true;
  e.kind = kind;
  e.anchor = anchor;
  e.x = x, e.y = y, e.w = w, e.h = h;
  e.value = value;
  e.flags = overlay::kHudVisible;
  e.text = text;
  e.colour = colour;
  return e;
}

// Every HUD text over the busy bright scene, measured from the back buffer:
// its glyphs hold at least 4.5:1 against the pixels around them, the
// server's yellow text and the white label on its green bar among them.
TEST_F(OverlayHudWin32, EveryHudTextReadsOverTheBusyScene) {
  mem.PokeValue(kPed + gta::layout::kPedArmour, 45.0f);
  screenAt = gta::GameVector{700.0f, 420.0f, 5.0f};
  overlay::HudManager& hud = overlay::HudManager::Instance();
  hud.Init();
  // Over the scene's bright tiles: the server's yellow, a white label on its green.
  constexpr uint32_t kServerYellow = 0xFFD24AFF, kServerGreen = 0x3CC85AFF;
  hud.elements[0] = ShownHudElement(overlay::kHudText, overlay::kHudTopLeft, 0.3f, 0.42f, 0, 0, 0,
                                    "Server text: Zona 3 - prezij!", kServerYellow);
  hud.elements[1] = ShownHudElement(overlay::kHudBar, overlay::kHudTopLeft, 0.3f, 0.55f, 0.25f, 0.04f, 0.65f,
                                    "Energie 65 %", kServerGreen);
  hud.elements[2] = ShownHudElement(overlay::kHudDial, overlay::kHudBottomRight, 0.02f, 0.03f, 0, 0, 0.6f, "RPM",
                                    0xFF8A00FF);
  ToastAndHit(3, "Error", "The server refused the model list");
  Overlay& o = Overlay::Instance();
  D3DSURFACE_DESC back{};
  {
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(gRig->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface), D3D_OK);
    surface->GetDesc(&back);
    surface->Release();
  }
  for (int i = 0; i < 3; ++i) {
    DrawBusyScene(gRig->device, static_cast<int>(back.Width), static_cast<int>(back.Height));
    // The download bar eases over real frame time; held at its target (5 of
    // 10 chunks), its edge cuts the "50%" label on every machine.
    o.downloadShown = 0.5f;
    gRig->device->BeginScene();
    o.Render();
    gRig->device->EndScene();
  }
  const BackBufferCopy frame(gRig->device);
  const std::vector<TextContrast> texts = MeasureTextContrast(ImGui::GetDrawData(), frame);
  bool yellow = false, label = false;
  for (const TextContrast& t : texts) {
    yellow = yellow || t.colour == overlay::HudColour(kServerYellow);
    label = label || t.colour == 0xE6FFFFFFu;
    EXPECT_GE(t.worst, 4.5f) << std::hex << "text colour " << t.colour << std::dec << " at " << t.box.x0 << ","
                             << t.box.y0 << " size " << t.size << ": " << t.core << " glyph pixels, " << t.ring
                             << " beside them";
  }
  EXPECT_TRUE(yellow) << "the server's yellow text was not measured";
  EXPECT_TRUE(label) << "the bar's white label was not measured";
  EXPECT_GE(texts.size(), 15u);
  hud.Shutdown();
}

// A borderless window and device of one screen size, the overlay started
// on them; the rig's device again when it goes.
class ScreenDevice {
 public:
  ScreenDevice(int w, int h) {
    window_ = CreateWindowExA(0, "STATIC", "qv contrast", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (window_ == nullptr || d3d_ == nullptr) return;
    D3DPRESENT_PARAMETERS pp = PictureDeviceParams(window_);
    pp.BackBufferWidth = static_cast<UINT>(w);
    pp.BackBufferHeight = static_cast<UINT>(h);
    if (d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_) != D3D_OK)
      device_ = nullptr;
    Overlay::Instance().ResetForTest();
    if (device_ != nullptr) Overlay::Instance().Init(reinterpret_cast<uintptr_t>(device_));
  }
  ~ScreenDevice() {
    Overlay::Instance().ResetForTest();
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
    if (window_ != nullptr) DestroyWindow(window_);
    Overlay::Instance().Init(reinterpret_cast<uintptr_t>(gRig->device));
  }
  IDirect3DDevice9* device() const { return device_; }

 private:
  HWND window_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};

// Every colour a server may send, over the busy bright scene at the smallest,
// the common and a large screen: light, dark, mid tones and two translucent
// ones, each text at least 4.5:1 against the pixels around its glyphs (the
// tenth percentile). The plug-in's own fading texts are measured at fixed
// points of their fade on the held clock: a combat line as it lands, half
// faded and at a quarter; a text drawn under the floor alpha (a toast card's
// own 280-ms fade, a line's last quarter) is on its way out and not measured.
TEST_F(OverlayHudWin32, EveryServerColourReadsOverTheBusySceneAtEveryScreenSize) {
  struct Colour {
    uint32_t rgba;
    const char* what;
  };
  constexpr Colour kColours[] = {
      {0xFFD24AFF, "yellow"},     {0xFFFFFFFF, "white"},      {0x808080FF, "grey"},
      {0xFF5050FF, "red"},        {0x3CC85AFF, "green"},      {0x3C64FFFF, "blue"},
      {0x000000FF, "black"},      {0xFF8A00FF, "orange"},     {0xFFFFFF99, "white at 0x99"},
      {0xFFD24A80, "yellow at 0x80"}, {0xFF505099, "red at 0x99"},
  };
  constexpr int kColourCount = static_cast<int>(sizeof kColours / sizeof kColours[0]);
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{640, 480}, Size{1920, 1080}, Size{2560, 1440}}) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    ScreenDevice screen(size.w, size.h);
    ASSERT_NE(screen.device(), nullptr);
    overlay::HudManager& hud = overlay::HudManager::Instance();
    hud.Init();
    // Two columns of texts over the scene's bright middle.
    for (int i = 0; i < kColourCount; ++i)
      hud.elements[static_cast<size_t>(i)] =
          ShownHudElement(overlay::kHudText, overlay::kHudTopLeft, i % 2 == 0 ? 0.22f : 0.52f,
                          0.2f + 0.06f * static_cast<float>(i / 2), 0, 0, 0, "Zona 3 - prezij! 190", kColours[i].rgba);
    feed().Init(100);  // a fresh log on this clock
    mem.PokeValue(kPed + gta::layout::kPedArmour, 45.0f);
    screenAt = gta::GameVector{0.7f * size.w, 0.55f * size.h, 5.0f};
    ToastAndHit(3, "Error", "The server refused the model list");
    const uint32_t hitAt = clock.tick;
    // As it lands, half faded, at a quarter of its opacity.
    for (const uint32_t age : {0u, 5000u, 5480u}) {
      clock.tick = hitAt + age;
      Overlay& o = Overlay::Instance();
      for (int i = 0; i < 3; ++i) {
        DrawBusyScene(screen.device(), size.w, size.h);
        o.downloadShown = 0.5f;
        screen.device()->BeginScene();
        o.Render();
        screen.device()->EndScene();
      }
      const BackBufferCopy frame(screen.device());
      bool seen[kColourCount] = {};
      int measured = 0;
      for (const TextContrast& t : MeasureTextContrast(ImGui::GetDrawData(), frame)) {
        if ((t.colour >> IM_COL32_A_SHIFT) < overlay::kHudTextAlphaFloor) continue;
        ++measured;
        // Matched by the colour it is drawn in: a mid tone moved from its
        // outline, a translucent one at the floor alpha.
        for (int i = 0; i < kColourCount; ++i)
          seen[i] = seen[i] || (t.colour & 0x00FFFFFFu) ==
                                   (overlay::HudReadableColour(overlay::HudColour(kColours[i].rgba)) & 0x00FFFFFFu);
        EXPECT_GE(t.worst, 4.5f) << std::hex << "text colour " << t.colour << std::dec << " at " << t.box.x0 << ","
                                 << t.box.y0 << " size " << t.size << ", " << age << " ms after the hit: " << t.core
                                 << " glyph pixels, " << t.ring << " beside them";
      }
      for (int i = 0; i < kColourCount; ++i) EXPECT_TRUE(seen[i]) << age << " ms: " << kColours[i].what << " not measured";
      EXPECT_GE(measured, kColourCount + 4) << age << " ms";
    }
    hud.Shutdown();
  }
}

// One transfer of 100000 chunks, of which the case sets how many arrived:
// the bar's fill lands where the case wants it, to a thirtieth of a pixel.
uint32_t gChunksIn = 50000;
std::vector<assets::TransferProgress> SplitTransfers() {
  assets::TransferProgress t;
  t.receivedChunks = gChunksIn;
  t.chunkCount = 100000;
  t.assetId = 31;
  t.kind = 1;
  return {t};
}
bool NoUpdate() { return false; }
int NoPeers(network::PeerRecord*, uint16_t*) { return 0; }
const overlay::HudWidgetSources kSplitSources{&SplitTransfers, &PictureHttp,    &NoUpdate,          &PictureLatest,
                                              &NoPeers,        &PictureLocalId, &PictureNoRemotePed};

// The download bar's "50%" on the real device, its fill's edge moved across
// the label six tenths into a pixel at a time: no light pixel of the label
// over the fill (the back end cut the light half's clip at the split's
// whole pixel, one column into the fill), and the light half is there right
// after the fill's last column.
TEST_F(OverlayWin32, TheDownloadLabelsLightHalfNeverShowsOverTheFill) {
  const overlay::OverlayOwners* previousOwners = overlay::BindOverlayOwners(&core::ProductionOverlayOwners());
  const overlay::HudWidgetSources* previousSources = overlay::BindHudWidgetSources(&kSplitSources);
  Overlay& o = Overlay::Instance();
  o.input.visible = false;
  o.combatLog = false;
  // The fill held exactly at its target: nothing eases over frame time.
  const auto draw = [&](uint32_t chunks) {
    gChunksIn = chunks;
    for (int i = 0; i < 2; ++i) {
      o.downloadShown = static_cast<float>(static_cast<double>(chunks) / 100000.0);
      DrawFrame(gRig->device);
    }
  };
  draw(50000);
  // The bar's track and the label, from what ImGui drew.
  const ImDrawData* data = ImGui::GetDrawData();
  const ImU32 trackColour = ImGui::GetColorU32(ImVec4(0.173f, 0.122f, 0.067f, 1.0f));
  test::DrawnRect track{}, label{};
  for (const test::DrawnFill& f : test::DrawnFills(data))
    if (f.colour == trackColour && std::string(data->CmdLists[f.listIndex]->_OwnerName) == "##qv_dl_hud") track = f.box;
  ASSERT_GT(track.x1 - track.x0, 100.0f) << "no bar drawn";
  for (const test::DrawnTextRun& r : test::DrawnTextRuns(data))
    if (r.list == "##qv_dl_hud" && r.box.y0 >= track.y0 - 1.0f && r.box.y1 <= track.y1 + 1.0f) label = r.box;
  ASSERT_GT(label.x1 - label.x0, 10.0f) << "no label on the bar";
  const int top = static_cast<int>(std::ceil(track.y0)), bottom = static_cast<int>(std::floor(track.y1)) - 1;
  const auto light = [](D3DCOLOR c) { return (c & 0xFF) > 60; };  // the accent and the dark text have no blue
  int besideLight = 0, positions = 0;
  for (int column = static_cast<int>(label.x0); column < static_cast<int>(std::ceil(label.x1)); ++column) {
    const double at = (column + 0.6 - track.x0) / (track.x1 - track.x0);
    draw(static_cast<uint32_t>(std::lround(at * 100000.0)));
    const BackBufferCopy frame(gRig->device);
    // The fill's last column, read on the bar's top row above the text.
    int last = -1;
    for (int x = static_cast<int>(track.x0); x < static_cast<int>(track.x1); ++x)
      if (((frame.At(x, top) >> 16) & 0xFF) > 150) last = x;
    ASSERT_GE(last, column - 1) << "column " << column;
    ++positions;
    int over = 0;
    for (int y = top; y <= bottom; ++y)
      for (int x = static_cast<int>(track.x0); x <= last; ++x) over += light(frame.At(x, y)) ? 1 : 0;
    EXPECT_EQ(over, 0) << "light label pixels over the fill, its edge at " << column << ".6 (last column " << last << ")";
    for (int y = top; y <= bottom; ++y) besideLight += light(frame.At(last + 1, y)) ? 1 : 0;
  }
  EXPECT_GE(positions, 10);
  EXPECT_GT(besideLight, 0) << "the light half never drawn beside the fill";
  gChunksIn = 50000;
  overlay::BindHudWidgetSources(previousSources);
  overlay::BindOverlayOwners(previousOwners);
}

TEST_F(OverlayWin32, ShutdownRestoresTheWindowProcedure) {
  const LONG_PTR subclassed = GetWindowLongPtrA(gRig->window, GWLP_WNDPROC);
  Overlay::Instance().Shutdown();
  EXPECT_NE(GetWindowLongPtrA(gRig->window, GWLP_WNDPROC), subclassed);
  EXPECT_FALSE(Overlay::Instance().input.initialised);
  // The rig goes too: a case after this one makes it again.
  ReleaseRig();
}

}  // namespace
}  // namespace qv::test
