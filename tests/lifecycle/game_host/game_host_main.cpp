// qv_game_host.exe: a stand-in for the game process, for the win32 tier only.
// Its own image is based at 0x400000 and a large uninitialised section makes
// it cover the game's range up to 0xCFFFFF, so the plug-in finds, at the real
// addresses, what it reads there: the 1.0 US version bytes, the Idle function
// with the game's entry bytes (its body counts its calls), and small routines
// where the attach guards hook.
//
//   qv_game_host.exe <plug-in module> <local-app-data> <frames> <ms per frame> [the game's arguments...]
//
// Imports d3d9.dll as the game does; loads samp.dll (a small stand-in beside
// this program) and then the plug-in with LoadLibraryA, as the game's loader
// does; makes its window and device at once and presents loading frames
// until the start-up thread has finished; then calls Idle and presents once
// per frame; prints its counters; unloads the
// plug-in (which must stay mapped) and leaves through ExitProcess. With
// QV_GAME_HOST_AWAIT_ALIVE set it goes on with loading frames after start-up
// until the log shows the watchdog's alive line with the Presents advancing.
// With QV_GAME_HOST_STALL_MS set it stalls after the last frame until the hang
// probe has dumped the main thread (that long at most). With
// QV_GAME_HOST_PLAY set it plays a session: the loading frames and the game's
// frames read back, ALT+S and F11 pressed as real keys. The game
// fixes' sites hold their stock bytes; after start-up it prints which fixes
// start-up wrote (the SA:MP fixes' in the fake samp.dll among them), and with QV_GAME_HOST_FIXES set it switches each byte fix
// and each crash fix off and on again through the stage-injection build's
// order word, running each crash fix once while it is on.
// With QV_GAME_HOST_SERVER (a script, see server_session.h) it plays a
// server session: samp.dll from QV_GAME_HOST_SAMP, no Direct3D object before
// the module, the script's entries each frame on the game thread, the frames
// the script names saved into QV_GAME_HOST_SHOTS, and the game's range and
// samp.dll's code compared on the way out with what they were before the
// module loaded. With QV_GAME_HOST_MODELS set the game's model table holds a
// few stock models and the routines their art goes through stand in at the
// game's addresses (model_stand_ins.h).
// Exit codes: 0 ran; 2 the load was refused; 3 start-up did not finish; 4 the
// image does not cover the game's range; 1 usage.
#include <windows.h>
#include <d3d9.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "lifecycle/game_host/crash_fix_host.h"
#include "lifecycle/game_host/game_host_layout.h"
#include "lifecycle/game_host/model_stand_ins.h"
#include "lifecycle/game_host/server_session.h"
#include "lifecycle/game_host/world_stand_ins.h"
#include "patches/patch_catalogue_copy.h"

namespace gh = qv::test::game_host;

// The game's range, the image's first section (the program's own follow it). Made
// executable at start (the hooking kit refuses other pages); the program does
// not declare NX compatibility either, as the game's image does not.
__attribute__((section(".gta"))) char gGameRange[0xD00000 - 0x400000];

namespace {

constexpr uint32_t kVersionAddress = 0x748ADD;
constexpr uint32_t kIdleAddress = 0x53E920;
// Where Idle's call goes: past the game's own bytes, which stay stock for the fixes.
constexpr uint32_t kIdleTail = 0x53EB00;
constexpr uint32_t kLineFixSite = 0x5B6F30;
constexpr uint32_t kFindPlayerPedSite = 0x56E210;
constexpr uint32_t kStructDummySite = 0x4C8E60;
constexpr uint32_t kStructHierSite = 0x4C8BD0;
constexpr uint32_t kNullObjectSite = 0x691230;
constexpr uint32_t kRwD3d9DeviceGlobal = 0xC97C28;
constexpr uint32_t kDisplaySplashScreen = 0x58FF60;
constexpr uint32_t kBikeSuspensionSite = 0x6B89B0;
constexpr uint32_t kStreamingBudget = 0x8A5A80;

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
volatile uint32_t& Word(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(At(address)); }

void Put(uint32_t address, const uint8_t* bytes, size_t n) { std::memcpy(At(address), bytes, n); }

// The body the game's Idle calls; counts frames the game really ran.
extern "C" void __cdecl GameIdleBody() { Word(gh::kIdleCalls) = Word(gh::kIdleCalls) + 1; }

void LayOutGame() {
  // The game's code pages are executable: the hooking kit refuses others.
  DWORD old = 0;
  VirtualProtect(gGameRange, sizeof gGameRange, PAGE_EXECUTE_READWRITE, &old);
  // What the access-violation stage reads; the first 64 KiB are not certain to fault under Wine.
  VirtualProtect(At(gh::kFaultDataAddress & ~0xFFFu), 0x1000, PAGE_NOACCESS, &old);
  const uint8_t version[] = {0xFF, 0x53};
  Put(kVersionAddress, version, sizeof version);
  // Idle: sub esp,8 ; call tail (the game's entry bytes). The tail calls the
  // body, drops its own return address and the 8 bytes, and returns to Idle's
  // caller, so nothing after Idle's first 8 bytes runs and the game's bytes
  // there stay as the fixes expect them.
  uint8_t idle[] = {0x83, 0xEC, 0x08, 0xE8, 0, 0, 0, 0};
  const int32_t toTail = static_cast<int32_t>(kIdleTail - (kIdleAddress + 8));
  std::memcpy(idle + 4, &toTail, 4);
  Put(kIdleAddress, idle, sizeof idle);
  uint8_t tail[] = {0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x0C, 0xC3};  // call body ; add esp,12 ; ret
  const int32_t toBody = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&GameIdleBody) - (kIdleTail + 5));
  std::memcpy(tail + 1, &toBody, 4);
  Put(kIdleTail, tail, sizeof tail);
  // Every byte fix's sites, stock.
  for (const qv::test::TypedFix& f : qv::test::TypedCatalogue()) {
    for (const qv::test::TypedEdit& e : f.edits) Put(e.address, e.stock.data(), e.stock.size());
  }
  qv::test::game_host::LayOutCrashFixes();
  qv::test::game_host::LayOutPedFixes();
  // Routines where the attach guards hook: push ebp; mov ebp,esp; ...; pop ebp; ret.
  const uint8_t thisStub[] = {0x55, 0x8B, 0xEC, 0x89, 0xC8, 0x90, 0x90, 0x90, 0x5D, 0xC3};
  Put(kStructDummySite, thisStub, sizeof thisStub);
  Put(kStructHierSite, thisStub, sizeof thisStub);
  const uint8_t thisStub16[] = {0x55, 0x8B, 0xEC, 0x31, 0xC0, 0x90, 0x90, 0x90, 0x5D, 0xC2, 0x10, 0x00};
  Put(kNullObjectSite, thisStub16, sizeof thisStub16);
  // The bike suspension setup (thiscall, no stack arguments), where the bike-fork fix hooks.
  Put(kBikeSuspensionSite, thisStub, sizeof thisStub);
  // The streamer's budget as the game starts with it.
  Word(kStreamingBudget) = 25600000;
  const uint8_t cdeclStub[] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x90, 0x90, 0x5D, 0xC3};
  Put(kLineFixSite, cdeclStub, sizeof cdeclStub);
  // DisplaySplashScreen's 1.0 US entry (sub esp,18h ; call rel32), closed by
  // add esp,18h ; ret; the host never calls it, the splash hook only checks and detours it.
  const uint8_t splash[] = {0x83, 0xEC, 0x18, 0xE8, 0xE8, 0x73, 0x19, 0x00, 0x83, 0xC4, 0x18, 0xC3};
  Put(kDisplaySplashScreen, splash, sizeof splash);
  // The player-ped lookup the frame's path report asks each frame: no player yet.
  const uint8_t noPlayerPed[] = {0x31, 0xC0, 0xC3};  // xor eax,eax ; ret
  Put(kFindPlayerPedSite, noPlayerPed, sizeof noPlayerPed);
  qv::test::game_host::LayOutWorldRoutines();
  // After the world's: a session with models takes the streaming routines over.
  qv::test::game_host::LayOutModelStandIns();
}

// "stock", "fixed" or "other": what a fix's sites hold.
const char* SiteState(const qv::test::TypedFix& f) {
  bool stock = true, fixed = true;
  for (const qv::test::TypedEdit& e : f.edits) {
    stock = stock && std::memcmp(At(e.address), e.stock.data(), e.stock.size()) == 0;
    fixed = fixed && std::memcmp(At(e.address), e.fixed.data(), e.fixed.size()) == 0;
  }
  return stock ? "stock" : fixed ? "fixed" : "other";
}

// The protection of every site of a fix, folded into one word.
DWORD SiteProtection(const qv::test::TypedFix& f) {
  DWORD all = 0;
  for (const qv::test::TypedEdit& e : f.edits) {
    MEMORY_BASIC_INFORMATION mbi = {};
    if (VirtualQuery(At(e.address), &mbi, sizeof mbi) == 0) return 0xFFFFFFFF;
    all = all * 31 + mbi.Protect;
  }
  return all;
}

using IdleFn = void(__cdecl*)(void*);
IdleFn GameIdle() { return reinterpret_cast<IdleFn>(static_cast<uintptr_t>(kIdleAddress)); }

// Asks the injected stage to switch fix `index` and runs the frame that does it.
uint32_t SwitchFix(size_t index, bool on) {
  Word(gh::kPatchAnswer) = 0;
  Word(gh::kPatchOrder) = static_cast<uint32_t>(index + 1) | (on ? gh::kPatchOrderOn : 0u);
  GameIdle()(reinterpret_cast<void*>(0x1234));
  return Word(gh::kPatchAnswer);
}

// Each byte fix off and on again; then one rewritten behind the catalogue's back.
void SwitchEveryFix() {
  const auto& fixes = qv::test::TypedCatalogue();
  for (size_t i = 0; i < fixes.size(); ++i) {
    const qv::test::TypedFix& f = fixes[i];
    if (f.edits.empty()) continue;
    for (bool on : {false, true}) {
      const DWORD before = SiteProtection(f);
      const uint32_t answer = SwitchFix(i, on);
      std::printf("fix-switch %s %s answer=%03X sites=%s protection=%s\n", f.id, on ? "on" : "off",
                  static_cast<unsigned>(answer), SiteState(f), SiteProtection(f) == before ? "same" : "changed");
    }
  }
  for (size_t i = 0; i < fixes.size(); ++i) {
    const qv::test::TypedFix& f = fixes[i];
    if (std::strcmp(f.id, "heap_corruption") != 0) continue;
    const uint8_t foreign[] = {0xE9, 0x11, 0x22, 0x33, 0x44};
    Put(f.edits[0].address, foreign, sizeof foreign);
    const uint32_t answer = SwitchFix(i, false);
    std::printf("fix-foreign %s answer=%03X kept=%d\n", f.id, static_cast<unsigned>(answer),
                std::memcmp(At(f.edits[0].address), foreign, sizeof foreign) == 0 ? 1 : 0);
  }
}

// The switch of the fix named `id`, through its catalogue index.
uint32_t SwitchFixById(const char* id, bool on) {
  const auto& fixes = qv::test::TypedCatalogue();
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (std::strcmp(fixes[i].id, id) == 0) return SwitchFix(i, on);
  }
  return 0;
}

// The fake samp.dll's two code-cave sites after start-up: diverted by a jump
// and six nops to a cave whose page ended read-and-execute.
void PrintSampCaves() {
  using SitesFn = void(__cdecl*)(uint32_t*, uint32_t*);
  HMODULE samp = GetModuleHandleA("samp.dll");
  auto sites = samp ? reinterpret_cast<SitesFn>(reinterpret_cast<void*>(GetProcAddress(samp, "QvFakeSampCaveSites")))
                    : nullptr;
  if (sites == nullptr) return;
  uint32_t dxut = 0, f5 = 0;
  sites(&dxut, &f5);
  for (const auto& [name, site] : {std::pair<const char*, uint32_t>{"dxut", dxut}, {"f5", f5}}) {
    const uint8_t* at = At(site);
    const bool jump = at[0] == 0xE9;
    bool nops = true;
    for (int i = 5; i < 11; ++i) nops = nops && at[i] == 0x90;
    int32_t rel = 0;
    std::memcpy(&rel, at + 1, 4);
    MEMORY_BASIC_INFORMATION mbi = {};
    const bool queried =
        jump && VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(site + 5 + rel)), &mbi, sizeof mbi) != 0;
    std::printf("samp-cave %s jump=%d nops=%d cave=%s\n", name, jump ? 1 : 0, nops ? 1 : 0,
                !queried ? "none" : mbi.Protect == PAGE_EXECUTE_READ ? "RX" : "other");
  }
}

// The frame-rate unlock's three runs after start-up: each sleep's jge a jmp,
// the /fpslimit ceiling's compare and jump five nops.
void PrintSampFps() {
  using SitesFn = void(__cdecl*)(uint32_t*, uint32_t*, uint32_t*);
  HMODULE samp = GetModuleHandleA("samp.dll");
  auto sites = samp ? reinterpret_cast<SitesFn>(reinterpret_cast<void*>(GetProcAddress(samp, "QvFakeSampFpsSites")))
                    : nullptr;
  if (sites == nullptr) return;
  uint32_t sleep10 = 0, sleep21 = 0, range = 0;
  sites(&sleep10, &sleep21, &range);
  bool nops = true;
  for (int i = 5; i < 10; ++i) nops = nops && At(range)[i] == 0x90;
  std::printf("samp-fps sleep10=%02X sleep21=%02X ceiling=%s\n", At(sleep10)[3], At(sleep21)[3],
              nops ? "nops" : "kept");
}

// SA:MP's dialog render once through the diverted run, with a dialog
// resource manager that holds no state block yet and the game's device: the
// fix must hand back a real state block of that device (which the run then
// captures) and keep it in the manager.
void RenderSampDialog(IDirect3DDevice9* device) {
  using RenderFn = uint32_t(__cdecl*)(uint32_t);
  HMODULE samp = GetModuleHandleA("samp.dll");
  auto render = samp ? reinterpret_cast<RenderFn>(reinterpret_cast<void*>(GetProcAddress(samp, "QvFakeSampRenderDialog")))
                     : nullptr;
  using SitesFn = void(__cdecl*)(uint32_t*, uint32_t*);
  auto sites = samp ? reinterpret_cast<SitesFn>(reinterpret_cast<void*>(GetProcAddress(samp, "QvFakeSampCaveSites")))
                    : nullptr;
  if (render == nullptr || sites == nullptr || device == nullptr) return;
  uint32_t dxut = 0, f5 = 0;
  sites(&dxut, &f5);
  if (*At(dxut) != 0xE9) return;  // the stock run would read through the missing block
  static uint32_t manager[16] = {};
  manager[0x20 / 4] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device));
  const uint32_t spriteCalls = render(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(manager)));
  auto* block = reinterpret_cast<IDirect3DStateBlock9*>(static_cast<uintptr_t>(manager[0]));
  IDirect3DDevice9* owner = nullptr;
  const bool real = block != nullptr && SUCCEEDED(block->GetDevice(&owner)) && owner == device;
  if (owner != nullptr) owner->Release();
  std::printf("samp-stateblock %s sprite=%lu\n", real ? "real" : "none", static_cast<unsigned long>(spriteCalls));
}

const char* RegisterGameWindowClass() {
  static const char kClass[] = "Grand theft auto San Andreas";
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
  return kClass;
}

// The fake samp.dll's shown dialog after the frames, beside the window's client size.
void PrintSampDialog(HWND window) {
  using CornerFn = void (*)(int32_t*);
  HMODULE samp = GetModuleHandleA("samp.dll");
  auto corner = samp ? reinterpret_cast<CornerFn>(reinterpret_cast<void*>(GetProcAddress(samp, "QvFakeSampDialogCorner")))
                     : nullptr;
  int32_t at[4] = {-1, -1, -1, -1};
  if (corner != nullptr) corner(at);
  RECT client{};
  if (window != nullptr) GetClientRect(window, &client);
  std::printf("samp-dialog answer=%03lX corner=%ld,%ld dxut=%ld,%ld client=%ldx%ld\n",
              static_cast<unsigned long>(Word(gh::kDialogAnswer)), static_cast<long>(at[0]), static_cast<long>(at[1]),
              static_cast<long>(at[2]), static_cast<long>(at[3]), static_cast<long>(client.right),
              static_cast<long>(client.bottom));
}

// The colour the game's loading frames are cleared to.
constexpr D3DCOLOR kLoadingColour = D3DCOLOR_XRGB(20, 40, 60);

// The colour the game clears its own frames to in a play session.
constexpr D3DCOLOR kGameColour = D3DCOLOR_XRGB(90, 60, 30);

// Through this program's own import of Direct3DCreate9, as the game makes its
// device. A play session keeps the back buffer across Present (COPY), so the
// finished frame can be read after it.
IDirect3DDevice9* MakeGameDevice(HWND window, bool keepBackBuffer) {
  IDirect3D9* d3d = window != nullptr ? Direct3DCreate9(D3D_SDK_VERSION) : nullptr;
  if (d3d == nullptr) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = keepBackBuffer ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  return device;
}

// Back buffer 0 copied to system memory and locked for `use(desc, locked)`,
// whose answer is returned; false when it cannot be read.
template <class Use>
bool WithBackBufferCopy(IDirect3DDevice9* device, Use use) {
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  bool ok = SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back));
  D3DSURFACE_DESC d{};
  if (ok) ok = SUCCEEDED(back->GetDesc(&d));
  if (ok)
    ok = SUCCEEDED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr));
  if (ok) ok = SUCCEEDED(device->GetRenderTargetData(back, copy));
  D3DLOCKED_RECT r{};
  if (ok) ok = SUCCEEDED(copy->LockRect(&r, nullptr, D3DLOCK_READONLY));
  if (ok) {
    ok = use(d, r);
    copy->UnlockRect();
  }
  if (copy != nullptr) copy->Release();
  if (back != nullptr) back->Release();
  return ok;
}

// Back buffer 0's pixels (0xRRGGBB) at the given points; false when it cannot be read.
bool ReadBackBuffer(IDirect3DDevice9* device, const POINT* points, int n, uint32_t* out) {
  return WithBackBufferCopy(device, [&](const D3DSURFACE_DESC& d, const D3DLOCKED_RECT& r) {
    for (int i = 0; i < n; ++i) {
      const LONG x = points[i].x < static_cast<LONG>(d.Width) ? points[i].x : static_cast<LONG>(d.Width) - 1;
      const LONG y = points[i].y < static_cast<LONG>(d.Height) ? points[i].y : static_cast<LONG>(d.Height) - 1;
      out[i] = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch)[x] & 0xFFFFFFu;
    }
    return true;
  });
}

// Back buffer 0 as a 24-bit bottom-up BMP at `path`.
bool SaveBackBuffer(IDirect3DDevice9* device, const char* path) {
  return WithBackBufferCopy(device, [&](const D3DSURFACE_DESC& d, const D3DLOCKED_RECT& r) {
    const uint32_t row = (d.Width * 3 + 3) & ~3u;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + row * d.Height;
    ih.biSize = sizeof ih;
    ih.biWidth = static_cast<LONG>(d.Width);
    ih.biHeight = static_cast<LONG>(d.Height);
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    FILE* f = std::fopen(path, "wb");
    const bool opened = f != nullptr;
    if (opened) {
      std::fwrite(&fh, sizeof fh, 1, f);
      std::fwrite(&ih, sizeof ih, 1, f);
      uint8_t* line = static_cast<uint8_t*>(std::calloc(row, 1));
      for (UINT y = d.Height; y-- > 0;) {
        const uint32_t* px = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch);
        for (UINT x = 0; x < d.Width; ++x) {
          line[x * 3] = static_cast<uint8_t>(px[x]);
          line[x * 3 + 1] = static_cast<uint8_t>(px[x] >> 8);
          line[x * 3 + 2] = static_cast<uint8_t>(px[x] >> 16);
        }
        std::fwrite(line, row, 1, f);
      }
      std::free(line);
      std::fclose(f);
    }
    return opened;
  });
}

// Corners and centre of a 640 x 480 frame.
constexpr POINT kProbePoints[] = {{2, 2}, {637, 2}, {2, 477}, {637, 477}, {320, 240}};
constexpr int kProbeCount = 5;

bool FrameIsAll(IDirect3DDevice9* device, D3DCOLOR colour) {
  uint32_t px[kProbeCount] = {};
  if (!ReadBackBuffer(device, kProbePoints, kProbeCount, px)) return false;
  for (uint32_t p : px) {
    if (p != (colour & 0xFFFFFFu)) return false;
  }
  return true;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// A real key press into the game window's input queue: the overlay reads the
// key message and the modifiers' state through GetAsyncKeyState.
void PressKey(HWND window, BYTE key, bool alt) {
  SetForegroundWindow(window);
  SetFocus(window);
  if (alt) keybd_event(VK_MENU, 0, 0, 0);
  keybd_event(key, 0, 0, 0);
  for (int i = 0; i < 5; ++i) {  // delivered while the modifier is still down
    PumpMessages();
    Sleep(10);
  }
  keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
  if (alt) keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
  PumpMessages();
}


}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 1;
  const uintptr_t rangeStart = reinterpret_cast<uintptr_t>(gGameRange);
  if (rangeStart > kStructHierSite || rangeStart + sizeof gGameRange < 0xD00000) {
    std::printf("image does not cover the game's range: 0x%08lX\n", static_cast<unsigned long>(rangeStart));
    std::fflush(stdout);
    ExitProcess(4);
  }
  SetEnvironmentVariableA("LOCALAPPDATA", argv[2]);
  const int frames = std::atoi(argv[3]);
  const int frameMs = std::atoi(argv[4]);
  char log[MAX_PATH];
  std::snprintf(log, sizeof log, "%s\\qv-plugin\\qv-plugin.log", argv[2]);
  LayOutGame();

  // Direct3D's first start in a process loads and sets up the GL stack
  // underneath, which under the i386 emulator takes longer than the module's
  // whole start-up up to row 25; the game's device comes well before that
  // row. One Direct3D object made and released before the plug-in loads
  // takes that one-off cost out of the way, so the device below is made in
  // the game's order; the module never sees this one.
  // A server session keeps the game's own order from the first start on.
  const char* serverScript = qv::test::game_host::ServerScript();
  if (serverScript == nullptr) {
    if (IDirect3D9* warm = Direct3DCreate9(D3D_SDK_VERSION)) warm->Release();
  }

  qv::test::game_host::LoadSampDll();
  if (serverScript != nullptr) qv::test::game_host::SnapshotBeforeModule();
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (plugin == nullptr) {
    const DWORD error = GetLastError();
    const char* name = std::strrchr(argv[1], '\\') ? std::strrchr(argv[1], '\\') + 1 : argv[1];
    std::printf("refused error=%lu %s\n", static_cast<unsigned long>(error),
                GetModuleHandleA(name) != nullptr ? "still-mapped" : "unmapped");
    std::fflush(stdout);
    ExitProcess(2);
  }
  if (serverScript != nullptr) qv::test::game_host::WatchWaveOut(plugin);
  if (serverScript != nullptr) qv::test::game_host::WatchModuleClock(plugin);
  // The game's window and its Direct3D 9 device, made at launch as the game
  // makes them, right after its plug-ins are loaded and long before their
  // start-up threads finish; d3d9.dll is this program's import, as it is the
  // game's, so the module's attach-time hook sees the creation. With
  // QV_GAME_HOST_DIALOG (an anchor, 0-8) the window is of the game's own
  // class, where the dialog fix looks for it.
  char dialogAnchor[4] = {};
  const bool dialog = GetEnvironmentVariableA("QV_GAME_HOST_DIALOG", dialogAnchor, sizeof dialogAnchor) > 0;
  // A server session's window is the game's own too: the dialog placement finds it.
  const char* windowClass = dialog || serverScript != nullptr ? RegisterGameWindowClass() : "STATIC";
  HWND window = CreateWindowExA(0, windowClass, "Grand theft auto San Andreas", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  char playFlag[4] = {};
  const bool play = GetEnvironmentVariableA("QV_GAME_HOST_PLAY", playFlag, sizeof playFlag) > 0;
  const bool server = qv::test::game_host::ServerScript() != nullptr;
  IDirect3DDevice9* device = MakeGameDevice(window, play || server);
  Word(kRwD3d9DeviceGlobal) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(device));
  std::printf("device %s\n", device != nullptr ? "made" : "none");

  // The start-up thread runs once the loader lock is free; its last line is
  // the product's "ready" (or its refusal). Managers log "<Name>: ready" on
  // the way, so only the product's own line counts. Meanwhile the game shows
  // its splash and loading frames: presented, no Idle yet.
  bool ready = false;
  int loadingFrames = 0, untouched = 0;
  // Under emulation Direct3D's first start and the start-up take longer: the
  // wait is stretched by the run's time scale.
  char scaleText[8] = {};
  const int scale = GetEnvironmentVariableA("QV_TEST_TIME_SCALE", scaleText, sizeof scaleText) > 0 && std::atoi(scaleText) > 0
                        ? std::atoi(scaleText)
                        : 1;
  for (int i = 0; i < 1500 * scale && !ready; ++i) {
    // Where the access layer cannot start, the start-up ends at its row and
    // the game goes on without the module being ready.
    // A build not on record is known at once; the start-up's tries for the
    // client (about a minute) need not hold the game's frames back.
    ready = qv::test::game_host::LogHolds(log, "] RE Vozadu ready") || qv::test::game_host::LogHolds(log, "aborting") ||
            (serverScript != nullptr && (qv::test::game_host::LogHolds(log, "Plugin: RpcManager init failed") ||
                                         qv::test::game_host::LogHolds(log, "SA:MP build not recognised")));
    if (ready) break;
    if (device != nullptr) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, kLoadingColour, 1.f, 0);
      device->Present(nullptr, nullptr, nullptr, nullptr);
      ++loadingFrames;
      if (play && FrameIsAll(device, kLoadingColour)) ++untouched;
    }
    Sleep(10);
  }
  std::printf("loading-frames %d\n", loadingFrames);
  if (play) std::printf("play loading-frames=%d untouched=%d\n", loadingFrames, untouched);
  std::printf("idle-entry %02X\n", *At(kIdleAddress));
  std::printf("bikefork-entry %02X\n", *At(kBikeSuspensionSite));
  if (!ready) {
    std::printf("start-up did not finish\n");
    std::fflush(stdout);
    ExitProcess(3);
  }

  // Asked for by QV_GAME_HOST_AWAIT_ALIVE: the game presents but runs no
  // frame yet, which the watchdog must answer with an alive line within its
  // stalled interval, however fast start-up was. Waited on in the log, not
  // timed; the bound only keeps a silent watchdog from holding the run.
  char awaitAlive[4] = {};
  if (GetEnvironmentVariableA("QV_GAME_HOST_AWAIT_ALIVE", awaitAlive, sizeof awaitAlive) > 0 && device != nullptr) {
    const char* kAliveWithPresents = " (advancing) game=";  // the Presents' word in the alive line
    const DWORD start = GetTickCount();
    int held = 0;
    bool seen = false;
    while (!(seen = qv::test::game_host::LogHolds(log, kAliveWithPresents)) &&
           GetTickCount() - start < 60000u * static_cast<DWORD>(scale)) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, kLoadingColour, 1.f, 0);
      device->Present(nullptr, nullptr, nullptr, nullptr);
      ++held;
      Sleep(10);
    }
    std::printf("await-alive %s loading-frames=%d\n", seen ? "held" : "timed-out", held);
  }

  for (const qv::test::TypedFix& f : qv::test::TypedCatalogue()) {
    if (!f.edits.empty()) std::printf("fix-startup %s %s\n", f.id, SiteState(f));
  }
  qv::test::game_host::PrintCrashFixStartup();
  qv::test::game_host::PrintPedFixStartup();
  PrintSampCaves();
  PrintSampFps();
  if (serverScript != nullptr) qv::test::game_host::PrintSampHooks();
  char fixes[4] = {};
  if (GetEnvironmentVariableA("QV_GAME_HOST_FIXES", fixes, sizeof fixes) > 0) {
    SwitchEveryFix();
    qv::test::game_host::SwitchEveryCrashFix(&SwitchFixById);
  }
  char clothes[4] = {};
  if (GetEnvironmentVariableA("QV_GAME_HOST_CLOTHES", clothes, sizeof clothes) > 0)
    qv::test::game_host::RunClothesGuardCases();

  RenderSampDialog(device);

  // The injected stage places SA:MP's dialog under the asked anchor.
  if (dialog) Word(gh::kDialogOrder) = gh::kDialogOrderGiven | static_cast<uint32_t>(std::atoi(dialogAnchor));

  const IdleFn idle = GameIdle();
  // A frame of the game while the server's script waits.
  struct Filler {
    IdleFn idle;
    IDirect3DDevice9* device;
    int frameMs;
  } filler{idle, device, frameMs};
  auto fillerFrame = [](void* context) {
    const Filler& f = *static_cast<const Filler*>(context);
    Word(gh::kFaultOrder) = 0;
    f.idle(reinterpret_cast<void*>(0x1234));
    if (f.device != nullptr) {
      f.device->Clear(0, nullptr, D3DCLEAR_TARGET, kGameColour, 1.f, 0);
      PumpMessages();
      f.device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    Sleep(static_cast<DWORD>(f.frameMs > 0 ? f.frameMs : 10));
  };
  // Faults on a few frames only: the injected stage acts on the order word.
  for (int i = 0; i < frames; ++i) {
    if (server) qv::test::game_host::AwaitServerFrame(serverScript, i, log, fillerFrame, &filler);
    uint32_t order = 0;
    if (i == 10 || i == 30) order = gh::kOrderAccessViolation;
    if (i == 20) order = gh::kOrderDivideByZero;
    Word(gh::kFaultOrder) = order;
    idle(reinterpret_cast<void*>(0x1234));
    // SA:MP's network step runs in the game's frame, on the game thread.
    if (server && device != nullptr) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, kGameColour, 1.f, 0);
      PumpMessages();
    }
    if (server) qv::test::game_host::PlayServerFrame(serverScript, i);
    if (play && device != nullptr) {
      // A play session: the game's own frame, the window's messages, and at
      // a third and at two thirds of the frames ALT+S; F11 while it is open.
      device->Clear(0, nullptr, D3DCLEAR_TARGET, kGameColour, 1.f, 0);
      PumpMessages();
      if (i == frames / 3 || i == 2 * frames / 3) PressKey(window, 'S', true);
      if (i == frames / 2) PressKey(window, VK_F11, false);
    }
    if (device != nullptr) device->Present(nullptr, nullptr, nullptr, nullptr);
    if (server && device != nullptr) {
      char folder[MAX_PATH] = {};
      GetEnvironmentVariableA("QV_GAME_HOST_SHOTS", folder, sizeof folder);
      for (const std::string& name : qv::test::game_host::ServerShots(serverScript, i)) {
        const std::string path = std::string(folder) + "\\" + name + ".bmp";
        std::printf("frame=%d shot %s %s\n", i, SaveBackBuffer(device, path.c_str()) ? "saved" : "failed", path.c_str());
      }
    }
    if (play && device != nullptr && i == frames / 2) {
      // The frame F11 asked for, finished: what the screenshot must show.
      IDirect3DSurface9* back = nullptr;
      D3DSURFACE_DESC d{};
      if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        back->GetDesc(&d);
        back->Release();
      }
      uint32_t centre = 0;
      const POINT at = {static_cast<LONG>(d.Width / 2), static_cast<LONG>(d.Height / 2)};
      ReadBackBuffer(device, &at, 1, &centre);
      std::printf("play shot centre=%06lX size=%lux%lu\n", static_cast<unsigned long>(centre),
                  static_cast<unsigned long>(d.Width), static_cast<unsigned long>(d.Height));
    }
    if (play && device != nullptr && (i == frames / 3 + 10 || i == frames - 1)) {
      uint32_t centre = 0;
      const POINT at = {320, 240};
      ReadBackBuffer(device, &at, 1, &centre);
      std::printf("play %s centre=%06lX game=%06lX\n", i == frames - 1 ? "closed" : "open",
                  static_cast<unsigned long>(centre), static_cast<unsigned long>(kGameColour & 0xFFFFFFu));
    }
    if (frameMs > 0) Sleep(static_cast<DWORD>(frameMs));
  }
  // Asked for by QV_GAME_HOST_STALL_MS: the game stops producing frames before
  // it quits, as a hung game would, until the watchdog's hang probe has dumped
  // the main thread and gone on to the others. Waited on in the log, not
  // timed (a loaded machine's watchdog passes its seconds late); the value,
  // times the run's scale, only keeps a silent watchdog from holding the run.
  char stall[16] = {};
  if (GetEnvironmentVariableA("QV_GAME_HOST_STALL_MS", stall, sizeof stall) > 0) {
    const DWORD bound = static_cast<DWORD>(std::atoi(stall)) * static_cast<DWORD>(scale);
    const DWORD start = GetTickCount();
    while (!qv::test::game_host::LogHolds(log, "HANG-PROBE: all ") && GetTickCount() - start < bound) Sleep(50);
  }
  std::printf("streaming-budget %lu\n", static_cast<unsigned long>(Word(kStreamingBudget)));
  std::printf("idle=%lu dispatched=%lu debug-output=%lu\n", static_cast<unsigned long>(Word(gh::kIdleCalls)),
              static_cast<unsigned long>(Word(gh::kDispatchedFrames)),
              static_cast<unsigned long>(Word(gh::kDebugOutputsPassed)));
  if (dialog) PrintSampDialog(window);
  FreeLibrary(plugin);
  std::printf("%s\n", GetModuleHandleA(argv[1]) != nullptr ? "still-mapped" : "unmapped");
  std::fflush(stdout);
  ExitProcess(0);
}
