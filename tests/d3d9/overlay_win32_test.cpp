// The overlay on the real d3d9.dll, ImGui's Win32 and DX9 back ends and the
// real user32 (32-bit Windows under Xvfb): start-up, images, the subclassed
// window procedure, the cursor and preview key hooks, a drawn frame and the
// HUD's picture. Game bytes come from simulated memory.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "imgui.h"
#include "network/owner_rows/model_preview_view.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "overlay/cursor_hooks.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/hud/widget_status.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/window_body.h"
#include "overlay/window/window_body_layout.h"
#include "overlay/window/card_widgets.h"
#include "plugin/wiring/overlay_wiring.h"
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
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  SimMemory mem;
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

void MapGame(SimMemory& mem) {
  mem.Map(0xBA6000, 0x1000);
  mem.Map(0xB7C000, 0x1000);
  mem.Map(0xB73000, 0x1000);
  mem.Map(0x541000, 0x1000, SimMemory::kReadCode);
  mem.Map(0x53F000, 0x1000, SimMemory::kReadCode);
  mem.Map(0x619000, 0x1000, SimMemory::kReadCode);
}

D3DCOLOR ReadPixel(IDirect3DDevice9* device, int x, int y) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* sys = nullptr;
  D3DCOLOR c = 0;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    D3DSURFACE_DESC d{};
    back->GetDesc(&d);
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, sys))) {
      D3DLOCKED_RECT r{};
      if (SUCCEEDED(sys->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
        c = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch)[x] & 0x00FFFFFF;
        sys->UnlockRect();
      }
    }
  }
  if (sys != nullptr) sys->Release();
  if (back != nullptr) back->Release();
  return c;
}

void DrawFrame(IDirect3DDevice9* device) { DrawOverlayFrame(device, kClear); }

// Bright (text) pixels inside [x0, x1] x [y0, y1], one read-back.
int LightPixels(IDirect3DDevice9* device, int x0, int y0, int x1, int y1) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* sys = nullptr;
  int light = 0;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    D3DSURFACE_DESC d{};
    back->GetDesc(&d);
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, sys))) {
      D3DLOCKED_RECT r{};
      if (SUCCEEDED(sys->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
        for (int y = std::max(y0, 0); y <= y1 && y < static_cast<int>(d.Height); ++y) {
          const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch);
          for (int x = std::max(x0, 0); x <= x1 && x < static_cast<int>(d.Width); ++x) {
            const D3DCOLOR c = row[x];
            if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 300) ++light;
          }
        }
        sys->UnlockRect();
      }
    }
  }
  if (sys != nullptr) sys->Release();
  if (back != nullptr) back->Release();
  return light;
}

// The game's window and device with the overlay started on them, the
// settings file and the simulated game: made when there is none, and the
// overlay bound to them and started again when a case of another suite took
// it over, so each case runs alone or in any order.
void RigUp() {
  if (gRig == nullptr) {
    gRig = new OverlayRig;
    MapGame(gRig->mem);
    gRig->ini = "overlay-win32-test.ini";
    std::ofstream(gRig->ini, std::ios::trunc) << "overlay_lang=en\nui_scale=100\n";
    ASSERT_TRUE(gRig->config.Load(gRig->ini));
    gBackend = overlay::SystemOverlayBackend();
    gBackend.keyHeld = &KeyHeldWithScriptedAlt;
    gRig->window = CreateWindowExA(0, "STATIC", "qv overlay test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 768,
                                   nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(gRig->window, nullptr);
    gRig->d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(gRig->d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = gRig->window;
    pp.BackBufferWidth = 1024;
    pp.BackBufferHeight = 768;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    ASSERT_EQ(gRig->d3d->CreateDevice(0, D3DDEVTYPE_HAL, gRig->window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                      &gRig->device),
              D3D_OK);
  }
  platform::BindMem(&gRig->mem);
  render::BindModelPreviewView(&kPreview);
  Overlay& o = Overlay::Instance();
  if (o.input.initialised && o.device != reinterpret_cast<uintptr_t>(gRig->device)) o.Shutdown();
  o.SetDeps(overlay::OverlayDeps{nullptr, &gBackend, &gRig->config, [] { return true; }});
  if (!o.input.initialised) o.Init(reinterpret_cast<uintptr_t>(gRig->device));
  ASSERT_TRUE(o.input.initialised);
}

class OverlayWin32 : public ::testing::Test {
 protected:
  void SetUp() override { RigUp(); }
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
  ASSERT_NE(gRig, nullptr);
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
    return LightPixels(gRig->device, cx - 45, cy - 8, cx + 45, cy + 8);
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
  ASSERT_NE(gRig, nullptr);
  Overlay::Instance().input.visible = false;
  gAltHeld = true;
  SendMessageA(gRig->window, WM_SYSKEYDOWN, 'S', 0);
  EXPECT_TRUE(Overlay::Instance().input.visible);
  SendMessageA(gRig->window, WM_SYSKEYDOWN, 'S', 1 << 30);  // auto-repeat
  EXPECT_TRUE(Overlay::Instance().input.visible);
  gAltHeld = false;
}

TEST_F(OverlayWin32, OpenWindowDrawsAndThePauseMenuLeavesTheClearColour) {
  ASSERT_NE(gRig, nullptr);
  Overlay::Instance().input.visible = true;
  for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);
  EXPECT_NE(ReadPixel(gRig->device, 512, 384), kClear & 0x00FFFFFF);  // the window covers the centre
  gRig->mem.Poke(overlay::kMenuActiveByte, {1});
  DrawFrame(gRig->device);
  EXPECT_EQ(ReadPixel(gRig->device, 512, 384), kClear & 0x00FFFFFF);
  gRig->mem.Poke(overlay::kMenuActiveByte, {0});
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
  ASSERT_NE(gRig, nullptr);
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

TEST_F(OverlayWin32, DrawsAgainAfterAReset) {
  ASSERT_NE(gRig, nullptr);
  Overlay& o = Overlay::Instance();
  o.ReleaseDeviceObjects();
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = gRig->window;
  pp.BackBufferWidth = 1024;
  pp.BackBufferHeight = 768;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  ASSERT_EQ(gRig->device->Reset(&pp), D3D_OK);
  o.LoadImages();
  EXPECT_NE(o.bannerTexture, 0u);
  for (int i = 0; i < 2; ++i) DrawFrame(gRig->device);
  EXPECT_NE(ReadPixel(gRig->device, 512, 384), kClear & 0x00FFFFFF);
}

// The sum of a block of the back buffer's pixels: the same picture gives the same sum.
uint64_t BlockSum(IDirect3DDevice9* device, int x0, int y0, int w, int h) {
  uint64_t sum = 0;
  for (int y = y0; y < y0 + h; y += 3)
    for (int x = x0; x < x0 + w; x += 3) sum = sum * 31 + ReadPixel(device, x, y);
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
  ASSERT_NE(gRig, nullptr);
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
  const uint64_t results = BlockSum(gRig->device, x, y, 300, 90);
  DrawFrame(gRig->device);
  EXPECT_EQ(BlockSum(gRig->device, x, y, 300, 90), results);
  // The selected row is highlighted, so it is no longer the window's plain fill.
  EXPECT_NE(ReadPixel(gRig->device, x + 2, static_cast<int>(layout.resultCentre[0].y)),
            ReadPixel(gRig->device, x + 2, static_cast<int>(layout.resultCentre[1].y) + 60));

  o.searchText[0] = '\0';
  for (int i = 0; i < 2; ++i) DrawFrame(gRig->device);
  EXPECT_NE(BlockSum(gRig->device, x, y, 300, 90), results);
  overlay::RecordWindowBodyLayout(nullptr);
  overlay::BindOverlayOwners(previous);
}

TEST_F(OverlayWin32, SetCursorPosIsHeldBackWhileTheWindowIsOpen) {
  ASSERT_NE(gRig, nullptr);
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
  ASSERT_NE(gRig, nullptr);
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
  ASSERT_NE(gRig, nullptr);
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

TEST_F(OverlayWin32, HudPictureShowsToastsTheCombatFeedAndTheWidgets) {
  ASSERT_NE(gRig, nullptr);
  namespace L = gta::layout;
  constexpr uint32_t kPed = 0x02000000;
  constexpr uint32_t kPedVtable = 0x86D168;  // inside the game image
  gRig->mem.Map(kPed, 0x1000);
  gRig->mem.PokeValue(kPed + L::kEntityVtable, kPedVtable);
  gRig->mem.PokeValue(kPed + L::kEntityPlacement, gta::GameVector{100.0f, 200.0f, 10.0f});
  gRig->mem.PokeValue(kPed + L::kPedHealth, 80.0f);
  FakeGameRoutine findPed(gta::routines::kFindPlayerPed);
  findPed.Returns(kPed);
  FakeGameRoutine project(gta::routines::kCalcScreenCoors);
  project.Does([](const gta::GameVector*, gta::GameVector* screen, float*, float*, uint8_t, uint8_t) -> uint8_t {
    *screen = gta::GameVector{800.0f, 400.0f, 5.0f};
    return 1;
  });
  const overlay::OverlayOwners* previousOwners = overlay::BindOverlayOwners(&core::ProductionOverlayOwners());
  const overlay::HudWidgetSources* previousSources = overlay::BindHudWidgetSources(&kPictureSources);
  Overlay& o = Overlay::Instance();
  o.input.visible = false;
  o.english = true;
  o.statusHud = true;
  o.statusHudPos = 1;
  o.peerNametags = true;
  o.combatLog = true;
  o.combatLogPos = 0;
  overlay::NotificationManager::Instance().Init();
  overlay::NotificationManager::Instance().Push(1, "Saved", "The picture went to the capture folder", 5000);
  Sleep(350);  // past the card's fade-in
  overlay::CombatFeed& feed = overlay::CombatFeed::Instance();
  const overlay::CombatFeedDeps productionFeed = feed.deps;
  feed.deps.playHitSound = &NoHitSound;
  feed.Init(100);
  feed.OnHitEvent(overlay::kCombatHit, overlay::kCombatNoPlayer, 25);
  for (int i = 0; i < 3; ++i) DrawFrame(gRig->device);

  const D3DCOLOR clear = kClear & 0x00FFFFFF;
  // The HUD is laid out on the display ImGui has: the window's client area,
  // which under a window frame is smaller than the 1024 x 768 back buffer.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const overlay::StatusMetrics m = overlay::StatusPanelMetrics(display.y, 0.0f, false);
  const overlay::StatusPlacement at = overlay::PlaceStatusPanel(1, 0, 0, display.x, display.y, m.width, m.height);
  const int statusX = static_cast<int>(at.x + m.width / 2), statusY = static_cast<int>(at.y + m.height - 4);
  EXPECT_NE(ReadPixel(gRig->device, 512, 660), clear) << "download panel";
  EXPECT_NE(ReadPixel(gRig->device, 512, 20), clear) << "update banner";
  EXPECT_NE(ReadPixel(gRig->device, static_cast<int>(display.x) - 16 - 160, 64 + 10), clear) << "toast card";
  EXPECT_NE(ReadPixel(gRig->device, 503, 375), clear) << "hit marker";
  EXPECT_NE(ReadPixel(gRig->device, 800, 340), clear) << "name tag";
  EXPECT_NE(ReadPixel(gRig->device, statusX, statusY), clear) << "status panel";
  EXPECT_NE(ReadPixel(gRig->device, 22 + 10, static_cast<int>(at.y + m.height) + 10 + 12), clear) << "combat log";
  EXPECT_EQ(ReadPixel(gRig->device, 300, 150), clear) << "nothing drawn here";

  // Paused: only the download panel stays.
  gRig->mem.Poke(overlay::kGamePausedByteA, {1});
  DrawFrame(gRig->device);
  EXPECT_NE(ReadPixel(gRig->device, 512, 660), clear);
  EXPECT_EQ(ReadPixel(gRig->device, statusX, statusY), clear);
  EXPECT_EQ(ReadPixel(gRig->device, 800, 340), clear);
  gRig->mem.Poke(overlay::kGamePausedByteA, {0});

  feed.Shutdown();
  feed.deps = productionFeed;
  overlay::NotificationManager::Instance().Shutdown();
  o.statusHud = false;
  o.peerNametags = false;
  overlay::BindHudWidgetSources(previousSources);
  overlay::BindOverlayOwners(previousOwners);
}

TEST_F(OverlayWin32, ShutdownRestoresTheWindowProcedure) {
  ASSERT_NE(gRig, nullptr);
  const LONG_PTR subclassed = GetWindowLongPtrA(gRig->window, GWLP_WNDPROC);
  Overlay::Instance().Shutdown();
  EXPECT_NE(GetWindowLongPtrA(gRig->window, GWLP_WNDPROC), subclassed);
  EXPECT_FALSE(Overlay::Instance().input.initialised);
  Overlay::Instance().SetDeps(overlay::OverlayDeps{});
  render::BindModelPreviewView(nullptr);
  platform::BindMem(nullptr);
  gRig->device->Release();
  gRig->d3d->Release();
  DestroyWindow(gRig->window);
  std::remove(gRig->ini.c_str());
  delete gRig;
  gRig = nullptr;
}

}  // namespace
}  // namespace qv::test
