// Pictures of the overlay for a person to look at (run by hand, not a test):
// each main tab (the Patches tab with its catalogue), each Settings sub-tab,
// the search with a query, the window over a busy bright scene, the HUD with
// one server element of each kind, toasts (an error and a success), the
// update banner, the download panel, the status panel, the combat log,
// damage numbers at fixed ages, two over the players' name tags, over a flat
// colour, the bright busy scene and a dark one, and the loading-screen
// splash; in both languages, at every UI scale of kScales, at 640x480,
// 800x600, 1280x720, 1920x1080 and 2560x1440, drawn on the real d3d9.dll
// and written as PNG files. The clock stands still: every run draws the same
// pictures.
//   qv_overlay_pictures [folder [only]]   (default: overlay-pictures; `only`
//   keeps the pictures whose file name holds it, e.g. 640x480-s75-en)
#include <d3d9.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/config.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "network/owner_rows/model_preview_view.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "overlay/hud/widget_sources.h"
#include "overlay/overlay.h"
#include "overlay/overlay_owners.h"
#include "overlay/window/patches_page.h"
#include "overlay/window/window_body.h"
#include "overlay/window/window_tables.h"
#include "fixes/patches/gta_patches.h"
#include "network/peersync/peer_sync.h"
#include "platform/os_env.h"
#include "render/loadscreen_art/loadscreen_art.h"
#include "plugin/wiring/overlay_wiring.h"
#include "platform/game_memory.h"
#include "samp/rak_connection.h"
#include "support/fake_game_calls.h"
#include "support/sim_memory.h"
#include "overlay_picture_win32.h"

namespace qv::test {
namespace {

using overlay::Overlay;

constexpr D3DCOLOR kClear = D3DCOLOR_XRGB(58, 74, 66);  // a muted stand-in for the game's picture
constexpr uint32_t kPed = 0x02000000;
// The two tagged players' peds, where their records place them.
constexpr uint32_t kKarelPed = 0x02001000, kZoePed = 0x02002000;


int gScreenW = 0, gScreenH = 0;

struct Screen {
  int w, h;
};
constexpr Screen kScreens[] = {{640, 480}, {800, 600}, {1280, 720}, {1920, 1080}, {2560, 1440}};
// The UI scale settings drawn, each a set of its own ("640x480-s75-en-..."):
// the setting as a player stores it (below the floor it draws at the floor).
constexpr struct {
  int32_t percent;
  const char* name;
} kScales[] = {{100, "s100"}, {0, "auto"}, {50, "s50"}, {75, "s75"}, {150, "s150"}};

// What lies under the overlay in a picture.
enum class Backdrop { kFlat, kBright, kDark };

// The back buffer as a PNG through WIC; false on any failure.
bool WritePng(IDirect3DDevice9* device, const std::string& path) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* sys = nullptr;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  bool ok = false;
  D3DSURFACE_DESC d{};
  D3DLOCKED_RECT r{};
  bool locked = false;
  std::wstring wide(path.begin(), path.end());
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && SUCCEEDED(back->GetDesc(&d)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(back, sys)) && SUCCEEDED(sys->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
    locked = true;
    std::vector<uint8_t> pixels(static_cast<size_t>(d.Width) * d.Height * 4);
    for (UINT y = 0; y < d.Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(r.pBits) + y * r.Pitch;
      for (UINT x = 0; x < d.Width; ++x) {
        uint8_t* px = &pixels[(static_cast<size_t>(y) * d.Width + x) * 4];
        px[0] = row[x * 4 + 0];
        px[1] = row[x * 4 + 1];
        px[2] = row[x * 4 + 2];
        px[3] = 0xFF;
      }
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(&factory))) &&
         SUCCEEDED(factory->CreateStream(&stream)) &&
         SUCCEEDED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) &&
         SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
         SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
         SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
         SUCCEEDED(frame->SetSize(d.Width, d.Height)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
         SUCCEEDED(frame->WritePixels(d.Height, d.Width * 4, static_cast<UINT>(pixels.size()), pixels.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }
  if (locked) sys->UnlockRect();
  for (IUnknown* u : std::initializer_list<IUnknown*>{frame, encoder, stream, factory, sys, back})
    if (u != nullptr) u->Release();
  return ok;
}

int LivePeers() { return 1; }  // six tabs: the Players tab shows
kx::sdk::ConnectionInfo gConnection;
const kx::sdk::ConnectionInfo* Connection() { return &gConnection; }
const overlay::WindowBodySources kBodySources{&LivePeers, &Connection};

std::vector<assets::TransferProgress> Transfers() {
  assets::TransferProgress t;
  t.receivedChunks = 5;
  t.chunkCount = 10;
  t.assetId = 31;
  t.kind = 2;
  return {t};
}
assets::HttpFetchProgress Http() { return {}; }
bool Update() { return true; }
std::string Latest() { return "2.0.0"; }
// Two players beside the local ped, in view: their name tags show.
int Peers(network::PeerRecord* records, uint16_t* ids) {
  const struct {
    uint16_t id;
    float dx, dy;
    uint8_t flags;
    uint16_t health;
    const char* name;
  } peers[] = {{3, 8.0f, 2.0f, 0, 220, "Karel_Novak"}, {7, -14.0f, 5.0f, network::kPeerFlagInVehicle, 90, "Zoe_Parker"}};
  int n = 0;
  for (const auto& p : peers) {
    network::PeerRecord r;
    r.used = true;
    r.x = 100.0f + p.dx;
    r.y = 200.0f + p.dy;
    r.z = 10.0f;
    r.health = p.health;
    r.flags = p.flags;
    r.relayMs = 40;
    r.receiveTick = kStillTick;
    std::snprintf(r.name, sizeof r.name, "%s", p.name);
    records[n] = r;
    ids[n++] = p.id;
  }
  return n;
}
uint16_t LocalId() { return 0xFFFF; }
uint32_t RemotePed(uint16_t id) { return id == 3 ? kKarelPed : id == 7 ? kZoePed : 0; }
const overlay::HudWidgetSources kHudSources{&Transfers, &Http, &Update, &Latest, &Peers, &LocalId, &RemotePed};
void NoHitSound() {}

overlay::HudElement Element(uint8_t kind, uint8_t anchor, float x, float y, float w, float h, float value,
                            const char* text, uint32_t colour) {
  overlay::HudElement e;
  e.active = true;
  e.kind = kind;
  e.anchor = anchor;
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.value = value;
  e.flags = overlay::kHudVisible;
  e.text = text;
  e.colour = colour;
  return e;
}

// One server element of each kind, spread over the screen.
void PlaceHudElements() {
  using namespace overlay;
  HudManager& hud = HudManager::Instance();
  hud.Init();
  hud.elements[0] = Element(kHudText, kHudTopLeft, 0.03f, 0.25f, 0, 0, 0, "Server text: Zóna 3 - přežij!", 0xFFD24AFF);
  hud.elements[1] = Element(kHudBar, kHudTopLeft, 0.03f, 0.32f, 0.2f, 0.03f, 0.65f, "Energie 65 %", 0x3CC85AFF);
  hud.elements[2] = Element(kHudDial, kHudBottomRight, 0.02f, 0.03f, 0, 0, 0.6f, "RPM", 0xFF8A00FF);
  hud.elements[3] = Element(kHudDial, kHudTopRight, 0.02f, 0.3f, 0, 0, FLT_MAX, "CLIENT_KMH", 0x4AB4FFFF);
  hud.elements[4] = Element(kHudLine, kHudTopLeft, 0.3f, 0.2f, 0.45f, 0.26f, 2.0f, "", 0xFFFFFFFF);
  hud.elements[5] = Element(kHudRect, kHudTopLeft, 0.3f, 0.3f, 0.4f, 0.36f, 2.0f, "", 0xFF5050FF);
  hud.elements[6] = Element(kHudCircle, kHudCentre, 0.35f, 0.45f, 0, 0, 18.0f, "", 0x50A0FFFF);
  hud.elements[6].flags |= kHudFilled;
  hud.elements[7] = Element(kHudImage, kHudTopLeft, 0.3f, 0.12f, 0, 0.04f, 0, "", 0xFFFFFFFF);
  // Mid tones and translucent texts, the colours hardest to read over the scene.
  const struct {
    uint32_t colour;
    const char* text;
  } kTones[] = {{0x808080FF, "grey 808080"},       {0xFF5050FF, "red FF5050"},
                {0x3C64FFFF, "blue 3C64FF"},       {0xFFFFFF99, "white at 0x99"},
                {0xFFD24A80, "yellow at 0x80"}};
  for (int i = 0; i < 5; ++i)
    hud.elements[static_cast<size_t>(8 + i)] =
        Element(kHudText, kHudTopLeft, 0.55f, 0.42f + 0.05f * static_cast<float>(i), 0, 0, 0, kTones[i].text,
                kTones[i].colour);
}

struct Rig {
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  SimMemory mem;
  std::unique_ptr<core::Config> config;
  std::string ini = "qv-overlay-pictures.ini";
};

bool OpenDevice(Rig& rig, Screen s) {
  rig.window = CreateWindowExA(0, "STATIC", "qv overlay pictures", WS_POPUP | WS_VISIBLE, 0, 0, s.w, s.h, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  if (rig.window == nullptr) return false;
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = rig.window;
  pp.BackBufferWidth = static_cast<UINT>(s.w);
  pp.BackBufferHeight = static_cast<UINT>(s.h);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  return SUCCEEDED(rig.d3d->CreateDevice(0, D3DDEVTYPE_HAL, rig.window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                         &rig.device));
}

void CloseDevice(Rig& rig) {
  Overlay::Instance().Shutdown();
  if (rig.device != nullptr) rig.device->Release();
  rig.device = nullptr;
  if (rig.window != nullptr) DestroyWindow(rig.window);
  rig.window = nullptr;
}

int Run(const std::string& folder, const std::string& only) {
  CreateDirectoryA(folder.c_str(), nullptr);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Rig rig;
  for (uint32_t base : {0xBA6000u, 0xB7C000u, 0xB73000u}) rig.mem.Map(base, 0x1000);
  for (uint32_t base : {0x541000u, 0x53F000u, 0x619000u}) rig.mem.Map(base, 0x1000, SimMemory::kReadCode);
  namespace L = gta::layout;
  rig.mem.Map(kPed, 0x1000);
  rig.mem.PokeValue(kPed + L::kEntityVtable, uint32_t{0x86D168});
  rig.mem.PokeValue(kPed + L::kEntityPlacement, gta::GameVector{100.0f, 200.0f, 10.0f});
  rig.mem.PokeValue(kPed + L::kPedHealth, 80.0f);
  rig.mem.PokeValue(kPed + L::kPedArmour, 45.0f);
  // Moving, so the speedometer reads a speed (about 190 km/h): past 0.9 of
  // the scale the needle jumps there, where the still clock would hold an
  // eased needle at 0.
  rig.mem.PokeValue(kPed + L::kPhysicalMoveSpeed, gta::GameVector{0.75f, 0.75f, 0.0f});
  // The tagged players stand where their records say: their damage numbers
  // float over their tags.
  for (const auto& [ped, at] : {std::pair{kKarelPed, gta::GameVector{108.0f, 202.0f, 10.0f}},
                                std::pair{kZoePed, gta::GameVector{86.0f, 205.0f, 10.0f}}}) {
    rig.mem.Map(ped, 0x1000);
    rig.mem.PokeValue(ped + L::kEntityVtable, uint32_t{0x86D168});
    rig.mem.PokeValue(ped + L::kEntityPlacement, at);
  }
  platform::BindMem(&rig.mem);
  FakeGameRoutine findPed(gta::routines::kFindPlayerPed);
  findPed.Returns(kPed);
  FakeGameRoutine project(gta::routines::kCalcScreenCoors);
  // A camera behind the local ped looking north: metres to pixels around
  // the screen's middle; what is behind it is not on screen.
  project.Does([](const gta::GameVector* p, gta::GameVector* out, float*, float*, uint8_t, uint8_t) -> uint8_t {
    const float depth = p->y - 170.0f;
    if (depth <= 1.0f) return 0;
    const float k = static_cast<float>(gScreenH) / depth;
    out->x = static_cast<float>(gScreenW) * 0.5f + (p->x - 100.0f) * k;
    out->y = static_cast<float>(gScreenH) * 0.55f - (p->z - 10.0f) * k;
    out->z = depth;
    return 1;
  });
  StillClockOs still(platform::Os());
  platform::ScopedOsBinding stillBinding(still);
  fixes::GtaPatches::Instance().Init(0);  // the Patches tab's catalogue
  std::snprintf(gConnection.host, sizeof gConnection.host, "%s", "127.0.0.1");
  gConnection.serverPort = 7777;
  overlay::BindWindowBodySources(&kBodySources);
  overlay::BindOverlayOwners(&core::ProductionOverlayOwners());
  overlay::BindHudWidgetSources(&kHudSources);
  rig.d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (rig.d3d == nullptr) {
    std::fprintf(stderr, "no Direct3D 9\n");
    return 1;
  }
  int written = 0, failed = 0;
  for (const Screen s : kScreens) {
    for (const auto& [scale, scaleName] : kScales) {
      for (const bool english : {true, false}) {
        const std::string stem = folder + "\\" + std::to_string(s.w) + "x" + std::to_string(s.h) + "-" + scaleName +
                                 "-" + (english ? "en" : "cz") + "-";
        if (!only.empty() && stem.find(only) == std::string::npos) continue;
        std::ofstream(rig.ini, std::ios::trunc) << "overlay_lang=" << (english ? "en" : "cz") << "\nui_scale=" << scale
                                                << "\n";
        rig.config = std::make_unique<core::Config>();
        rig.config->Load(rig.ini);
        Overlay::Instance().SetDeps(overlay::OverlayDeps{nullptr, StillClockBackend(), rig.config.get(), [] { return true; }});
        if (!OpenDevice(rig, s)) {
          std::fprintf(stderr, "no device at %dx%d\n", s.w, s.h);
          ++failed;
          continue;
        }
        gScreenW = s.w;
        gScreenH = s.h;
        Overlay& o = Overlay::Instance();
        o.Init(reinterpret_cast<uintptr_t>(rig.device));
        auto save = [&](const std::string& name) {
          if (WritePng(rig.device, stem + name + ".png")) {
            ++written;
          } else {
            ++failed;
            std::fprintf(stderr, "could not write %s%s.png\n", stem.c_str(), name.c_str());
          }
        };
        auto shoot = [&](const std::string& name, Backdrop backdrop = Backdrop::kFlat) {
          for (int i = 0; i < 4; ++i) {
            if (backdrop != Backdrop::kFlat) {
              DrawBusyScene(rig.device, s.w, s.h, backdrop == Backdrop::kDark);
              rig.device->BeginScene();
              o.Render();
              rig.device->EndScene();
            } else {
              DrawOverlayFrame(rig.device, kClear);
            }
          }
          save(name);
        };
        o.input.visible = true;
        static const char* const kTabs[] = {"assets", "actors", "players", "connection", "patches", "settings"};
        for (int tab = 0; tab < 6; ++tab) {
          o.currentTab = tab;
          shoot(std::string("tab") + std::to_string(tab) + "-" + kTabs[tab]);
        }
        // The catalogue below the LAA card, as a row a search opened shows it:
        // scrolled to that row, at the start of its flash.
        o.currentTab = overlay::kPatchesTab;
        o.highlightPatchId = "samp_fps_unlock";
        o.highlightPatchUntil = ImGui::GetTime() + overlay::kPatchRowFlashSeconds;
        shoot("tab4-patches-rows");
        o.highlightPatchId.clear();
        o.highlightPatchUntil = 0.0;
        o.currentTab = 5;
        for (int sub = 0; sub < 6; ++sub) {
          o.settingsSubTab = sub;
          shoot("settings" + std::to_string(sub));
        }
        std::snprintf(o.searchText, sizeof o.searchText, "%s", english ? "fps" : "prehled");
        shoot("search");
        o.searchText[0] = '\0';
        o.currentTab = 0;
        shoot("window-busy", Backdrop::kBright);
        o.input.visible = false;
        o.statusHud = true;
        o.statusHudPos = 1;
        o.combatLog = true;
        o.peerNametags = true;
        PlaceHudElements();
        still.tick_ = kStillTick;
        overlay::NotificationManager::Instance().Init();
        overlay::NotificationManager::Instance().Push(1, english ? "Saved" : "Ulo\u017Eeno",
                                                      english ? "The picture went to the capture folder"
                                                              : "Sn\u00EDmek je ve slo\u017Ece se z\u00E1b\u011Bry",
                                                      60000);
        overlay::NotificationManager::Instance().Push(3, english ? "Error" : "Chyba",
                                                      english ? "The server refused the model list"
                                                              : "Server odm\u00EDtl seznam model\u016F",
                                                      60000);
        still.tick_ = kStillTick + 2000;  // past the cards' fade-in
        // Damage numbers at fixed ages: 25 and 47 a while ago, 8 and the
        // taken 12 just now, a kill between; the kill over Karel's tag, the
        // 47 over Zoe's.
        overlay::CombatFeed& feed = overlay::CombatFeed::Instance();
        feed.deps.playHitSound = &NoHitSound;
        feed.Init(100);
        static uint32_t eventTick = 0;
        feed.deps.now = [] { return eventTick; };
        const struct {
          uint8_t kind;
          uint16_t player;
          uint32_t amount;
          uint32_t ageMs;
        } events[] = {{overlay::kCombatHit, overlay::kCombatNoPlayer, 25, 600},
                      {overlay::kCombatHit, 7, 47, 450},
                      {overlay::kCombatKill, 3, 100, 300},
                      {overlay::kCombatHit, overlay::kCombatNoPlayer, 8, 150},
                      {overlay::kCombatTaken, 5, 12, 100}};
        for (const auto& e : events) {
          eventTick = still.tick_ - e.ageMs;
          feed.OnHitEvent(e.kind, e.player, e.amount);
        }
        o.downloadShown = 0.5f;  // the still clock never eases it: half way, over the fill and the track
        static const struct {
          const char* name;
          Backdrop backdrop;
        } kHudShots[] = {{"hud-flat", Backdrop::kFlat}, {"hud-busy", Backdrop::kBright}, {"hud-dark", Backdrop::kDark}};
        for (const auto& shot : kHudShots) shoot(shot.name, shot.backdrop);
        // The window opened over that HUD: none of it may show through.
        o.input.visible = true;
        shoot("window-hud", Backdrop::kBright);
        o.input.visible = false;
        feed.Shutdown();
        overlay::NotificationManager::Instance().Shutdown();
        overlay::HudManager::Instance().Shutdown();
        o.statusHud = false;
        o.peerNametags = false;
        // The loading-screen splash, whole and unfaded.
        render::SplashArtSource& art = render::ProductionSplashArtSource();
        uint32_t aw = 0, ah = 0;
        if (art.Decode(reinterpret_cast<uintptr_t>(rig.device), art.Resource(), &aw, &ah)) {
          rig.device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.f, 0);
          rig.device->BeginScene();
          art.DrawQuad(reinterpret_cast<uintptr_t>(rig.device), render::ClampSplashSettings(true, true, 0.6f, 0, 0, 1),
                       1.0f, 0);
          rig.device->EndScene();
          save("splash");
          art.Release();
        } else {
          ++failed;
          std::fprintf(stderr, "the splash art did not decode\n");
        }
        CloseDevice(rig);
      }
    }
  }
  rig.d3d->Release();
  Overlay::Instance().SetDeps(overlay::OverlayDeps{});
  platform::BindMem(nullptr);
  std::remove(rig.ini.c_str());
  std::printf("%d pictures written to %s, %d failed\n", written, folder.c_str(), failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qv::test

int main(int argc, char** argv) {
  return qv::test::Run(argc > 1 ? argv[1] : "overlay-pictures", argc > 2 ? argv[2] : "");
}
