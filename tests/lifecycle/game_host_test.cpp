// The real plug-in module in a 32-bit Windows process beside a stand-in game
// (qv_game_host.exe, image at 0x400000): the gate at load, pinning, start-up
// up to "ready", the Idle detour driving the frame dispatcher, guarded stages
// that fault, the watchdog, the teardown at ExitProcess and the game fixes
// applied at start-up and switched live.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "patches/patch_catalogue_copy.h"
#include "support/child_process.h"

namespace {

using Outcome = qv::test::ChildOutcome;

std::string Folder(const char* tag, const char* ini = nullptr) {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dir = std::string(tmp) + "qv-game-" + tag + "-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string data = dir + "\\qv-plugin";
  CreateDirectoryA(data.c_str(), nullptr);
  DeleteFileA((data + "\\qv-plugin.log").c_str());
  DeleteFileA((data + "\\qv-plugin.ini").c_str());
  if (ini != nullptr) std::ofstream(data + "\\qv-plugin.ini", std::ios::binary) << ini;
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Outcome RunHost(const char* module, const std::string& localAppData, int frames, int frameMs,
                const std::string& gameArgs) {
  const std::string cmd = std::string("\"") + QV_GAME_HOST + "\" \"" + module + "\" \"" + localAppData + "\" " +
                          std::to_string(frames) + " " + std::to_string(frameMs) + " " + gameArgs;
  // The host finds samp.dll beside itself: start it in its own folder.
  std::string dir = QV_GAME_HOST;
  dir.resize(dir.find_last_of("/\\"));
  return qv::test::RunCaptured(cmd, dir.c_str());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> LogLines(const std::string& localAppData) {
  return Lines(ReadAll(localAppData + "\\qv-plugin\\qv-plugin.log"));
}

int Find(const std::vector<std::string>& lines, const std::string& part, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return -1;
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

void ExpectInOrder(const std::vector<std::string>& lines, std::initializer_list<const char*> expected) {
  int at = 0;
  for (const char* e : expected) {
    const int i = Find(lines, e, at);
    EXPECT_GE(i, 0) << "missing or out of order: " << e;
    if (i >= 0) at = i + 1;
  }
}

std::string AllLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The crash fixes on planted routines of the stand-in, and whether each is on by default.
struct CrashFixRow {
  const char* id;
  bool defaultOn;
};
constexpr CrashFixRow kCrashFixes[] = {
    {"radar_camtarget_crash", true},   {"colshadow_stale_crash", true},  {"pedskel_hitcol_crash", true},
    {"pedtask_nulltask_crash", true},  {"animblock_missing_crash", true}, {"envmap_null_raster", true},
    {"pedanim_noclump_crash", true},   {"animassoc_noclump_crash", true}, {"vehicle_noclump_alpha", true},
    {"texfind_nulldict_crash", true},  {"rwdynvb_nullbuffer_crash", true}, {"texread_nulllock_crash", true},
    {"cutscene_txd_parent", false},
};
constexpr const char* kPedFixes[] = {"pednobody_crash", "clothes_badtxdslot_crash", "clothes_build_giveup"};

TEST(GameHost, TheShippedModuleRefusesALoadWithoutAHost) {
  const std::string dir = Folder("nohost");
  const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 0, 0, "-c -n player");
  EXPECT_EQ(o.exitCode, 2u) << o.out;
  EXPECT_NE(o.out.find("refused error=1114 unmapped"), std::string::npos) << o.out;
  EXPECT_EQ(LogLines(dir), std::vector<std::string>{
                               "[RAW] ServerGate: (zadna adresa):0 neni QV server - knihovna se vubec nenacita (klic "
                               "qv_servers v qv-plugin.ini)"});
}

// Runs the stand-in game whose loading frames go on after start-up until the
// watchdog has answered them (Presents but no frame yet) with its alive line.
Outcome RunHostAwaitingAlive(const std::string& localAppData, int frames, int frameMs) {
  SetEnvironmentVariableA("QV_GAME_HOST_AWAIT_ALIVE", "1");
  const Outcome o = RunHost(QV_SHIPPED_PLUGIN, localAppData, frames, frameMs, "-c -n player -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_AWAIT_ALIVE", nullptr);
  return o;
}

// The shipped module in a game that shows loading frames until the watchdog's
// first alive line, then runs 300 frames of 20 ms.
TEST(GameHost, TheShippedModuleRunsTheGameAndTearsDownAtExit) {
  const std::string dir = Folder("shipped");
  const Outcome o = RunHostAwaitingAlive(dir, 300, 20);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("idle-entry E9"), std::string::npos) << "the Idle detour's jump\n" << o.out;
  EXPECT_NE(o.out.find("idle=300 "), std::string::npos) << "the game's Idle ran through the trampoline\n" << o.out;
  EXPECT_NE(o.out.find("still-mapped"), std::string::npos) << "an accepted load is pinned\n" << o.out;

  const auto lines = LogLines(dir);
  ExpectInOrder(lines, {
                           "[INF] ServerGate: cil 127.0.0.1:7777",
                           "[INF] Plugin: crash-probe (VEH) installed",
                           "[INF] Plugin: hang watchdog thread started",
                           "[INF] Plugin: GTA:SA 1.0 US detected - OK",
                           "[INF] Plugin: samp.dll base=0x",
                           "[INF] Plugin: per-frame hook installed on Idle (0x0053E920)",
                           "[INF] RE Vozadu ready",
                           "[INF] Plugin: ExitProcess - running the orderly teardown here",
                           "[INF] RE Vozadu shutting down",
                           "[INF] Plugin: orderly teardown done in",
                       });
  // The watchdog's alive line comes while the game runs: the game presents
  // but runs no frame until that line is in the log.
  const int watchdog = Find(lines, "[INF] Plugin: hang watchdog thread started");
  const int alive = Find(lines, "[INF] Watchdog: alive - frames=", watchdog + 1);
  EXPECT_GE(alive, 0) << AllLines(lines) << o.out;
  EXPECT_LT(alive, Find(lines, "[INF] Plugin: ExitProcess - running the orderly teardown here")) << AllLines(lines);
  EXPECT_EQ(Count(lines, "Plugin: ExitProcess - running the orderly teardown"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "shutting down"), 1);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
  EXPECT_EQ(Count(lines, "Hook_GameProcess"), 0);
  EXPECT_EQ(Count(lines, "[INF] LoadscreenArt: DisplaySplashScreen @0x0058FF60 hooked - splash_enable decides"), 1)
      << AllLines(lines);
}

TEST(GameHost, TheDirect3DHookIsArmedAtAttachAndBuildsFromTheGamesDevice) {
  const std::string dir = Folder("d3d");
  const Outcome o = RunHostAwaitingAlive(dir, 200, 20);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  ASSERT_NE(o.out.find("device made"), std::string::npos) << o.out;
  int loadingFrames = 0;
  const size_t at = o.out.find("loading-frames ");
  ASSERT_NE(at, std::string::npos) << o.out;
  loadingFrames = std::atoi(o.out.c_str() + at + 15);
  EXPECT_GT(loadingFrames, 0) << "the game presents before the module's start-up is done\n" << o.out;
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[INF] D3DHook: present-parameter hook armed (Direct3DCreate9, attempt 1)"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "[INF] D3DHook: hooks installed from the game's own device (no dummy needed)"), 1)
      << AllLines(lines);
  EXPECT_EQ(Count(lines, "D3DHook: Direct3DCreate9 failed"), 0) << AllLines(lines);
  // The hooks come from the game's device, which presents, before start-up
  // row 25 (its first line is about RenderWare's release hook at 0x7F7F70);
  // the overlay starts on that device once, at a Present after it.
  ExpectInOrder(lines, {"D3DHook: hooks installed from the game's own device", "D3DHook: first Present",
                        "0x7F7F70", "[INF] Overlay: initialized"});
  EXPECT_EQ(Count(lines, "[INF] RE Vozadu ready"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "[INF] Overlay: initialized"), 1) << AllLines(lines);
  EXPECT_GT(Count(lines, "Watchdog: alive"), Count(lines, "presents=0 ")) << "the alive line counts the game's Presents\n"
                                                                        << AllLines(lines);
  EXPECT_EQ(Count(lines, "Plugin: orderly teardown done in"), 1);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
}

// A PNG's size and its centre pixel (0xRRGGBB), through the system's decoder.
bool PngCentre(const std::string& path, uint32_t* width, uint32_t* height, uint32_t* centre) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  std::wstring wide(path.begin(), path.end());
  UINT w = 0, h = 0;
  BYTE bgra[4] = {};
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(&factory))) &&
            SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                            WICBitmapPaletteTypeCustom)) &&
            SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0;
  if (ok) {
    const WICRect one{static_cast<INT>(w / 2), static_cast<INT>(h / 2), 1, 1};
    ok = SUCCEEDED(converter->CopyPixels(&one, 4, 4, bgra));
  }
  for (IUnknown* u : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                      static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(factory)}) {
    if (u != nullptr) u->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  *width = w;
  *height = h;
  *centre = static_cast<uint32_t>(bgra[2]) << 16 | static_cast<uint32_t>(bgra[1]) << 8 | bgra[0];
  return ok;
}

// A play session: the shipped module in the stand-in game in the game's own
// order. The loading frames before start-up is done are the game's, untouched;
// ALT+S pressed as a real key opens the window over the game's frame and
// freezes the game's input; F11 writes a PNG of the finished frame into the
// capture folder; ALT+S closes the window and gives the game's picture back;
// the exit tears down with no crash written up.
TEST(GameHost, APlaySessionInTheGamesOrder) {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string shots = std::string(tmp) + "qv-game-play-shots-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(shots.c_str(), nullptr);
  const std::string ini = "capture_dir=" + shots + "\r\ncapture_format=png\r\n";
  const std::string dir = Folder("play", ini.c_str());
  SetEnvironmentVariableA("QV_GAME_HOST_PLAY", "1");
  const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 90, 20, "-c -n player -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_PLAY", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  const auto lines = LogLines(dir);

  int loading = 0, untouched = 0;
  const size_t at = o.out.find("play loading-frames=");
  ASSERT_NE(at, std::string::npos) << o.out;
  ASSERT_EQ(std::sscanf(o.out.c_str() + at, "play loading-frames=%d untouched=%d", &loading, &untouched), 2);
  EXPECT_GT(loading, 0) << o.out;
  EXPECT_EQ(untouched, loading) << "nothing of ours on the game's frames before start-up row 25";

  unsigned long openCentre = 0, closedCentre = 0, game = 0;
  const size_t open = o.out.find("play open centre=");
  const size_t closed = o.out.find("play closed centre=");
  ASSERT_NE(open, std::string::npos) << o.out;
  ASSERT_NE(closed, std::string::npos) << o.out;
  ASSERT_EQ(std::sscanf(o.out.c_str() + open, "play open centre=%lx game=%lx", &openCentre, &game), 2);
  ASSERT_EQ(std::sscanf(o.out.c_str() + closed, "play closed centre=%lx", &closedCentre), 1);
  EXPECT_NE(openCentre, game) << "the window is drawn over the game's frame";
  EXPECT_EQ(closedCentre, game) << "closed, the game's picture is back";

  ExpectInOrder(lines, {"[INF] Overlay: initialized", "[INF] Overlay: shown (", "[INF] Overlay: game input FROZEN",
                        "[INF] Overlay: hidden (", "[INF] Overlay: game input released",
                        "Plugin: orderly teardown done in"});
  EXPECT_EQ(Count(lines, "[INF] Overlay: shown ("), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "[INF] Overlay: hidden ("), 1) << AllLines(lines);
  // The layers need the browser runtime, which the shipped build does not carry.
  EXPECT_EQ(Count(lines, "NuiManager: layer 0 opened"), 0);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);

  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((shots + "\\*.png").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "F11 wrote no PNG into " << shots << "\n" << AllLines(lines);
  FindClose(find);
  unsigned long shotCentre = 0, width = 0, height = 0;
  const size_t shot = o.out.find("play shot centre=");
  ASSERT_NE(shot, std::string::npos) << o.out;
  ASSERT_EQ(std::sscanf(o.out.c_str() + shot, "play shot centre=%lx size=%lux%lu", &shotCentre, &width, &height), 3);
  uint32_t pngWidth = 0, pngHeight = 0, pngCentre = 0;
  ASSERT_TRUE(PngCentre(shots + "\\" + found.cFileName, &pngWidth, &pngHeight, &pngCentre));
  EXPECT_EQ(pngWidth, width);
  EXPECT_EQ(pngHeight, height);
  EXPECT_EQ(pngCentre, shotCentre) << "the PNG is the finished frame";
}

// The stage-injection build: a counting stage, a stage that faults on frames
// 10 and 30 (access violation) and 20 (divide by zero), and one that writes
// debug output every frame.
TEST(GameHost, FaultingStagesAreSkippedAndCountedWhileTheGameGoesOn) {
  const std::string dir = Folder("stages", "; settings of the stage test\r\n");
  // Then no frame until the watchdog has dumped the main thread (a minute at most).
  SetEnvironmentVariableA("QV_GAME_HOST_STALL_MS", "60000");
  const Outcome o = RunHost(QV_STAGE_PLUGIN, dir, 100, 0, "-c -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_STALL_MS", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("idle=100 dispatched=100 debug-output=100"), std::string::npos) << o.out;

  const auto lines = LogLines(dir);
  const char* kLine =
      "[WRN] Hook_GameProcess: SEH-caught access violation in TestStage::Fault (#%d) - frame skipped (would otherwise "
      "trip SA:MP's crash handler)";
  for (int n = 1; n <= 3; ++n) {
    char expected[256];
    std::snprintf(expected, sizeof expected, kLine, n);
    EXPECT_EQ(Count(lines, expected), 1) << expected << "\n" << AllLines(lines);
  }
  EXPECT_EQ(Count(lines, "Hook_GameProcess"), 3);
  // Each fault was the stage guard's, which recovered from it: none is a crash.
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
  ExpectInOrder(lines, {"[INF] RE Vozadu ready", "Hook_GameProcess", "Plugin: orderly teardown done in"});
  // The hang probe's capture of the stalled main thread, on 32-bit.
  const int hang = Find(lines, "HANG-PROBE: main thread wedged at eip=0x");
  EXPECT_GE(hang, 0) << AllLines(lines);
  EXPECT_GT(Find(lines, "qv_game_host.exe + 0x", hang), hang) << "the host's own frame on the stalled main thread";
  // The counting stage's last setting reached the file by the end of the teardown.
  const std::string ini = ReadAll(dir + "\\qv-plugin\\qv-plugin.ini");
  EXPECT_NE(ini.find("test_frames=100"), std::string::npos) << ini;
}

// A server's layer open in the shipped build, which carries no browser
// runtime: the runtime start fails once, every open fails cleanly, frames go on.
TEST(GameHost, ALayerOpenWithoutABrowserRuntimeFailsCleanlyAndTheGameGoesOn) {
  const std::string dir = Folder("layers", "; defaults\r\n");
  SetEnvironmentVariableA("QV_GAME_HOST_UI", "1");
  const Outcome o = RunHost(QV_STAGE_PLUGIN, dir, 6, 0, "-c -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_UI", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("idle=6 dispatched=6"), std::string::npos) << o.out;
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[ERR] CefBackend: CefInitialize failed"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "[WRN] NuiManager: backend Create failed"), 2) << AllLines(lines);
  ExpectInOrder(lines, {"[INF] NuiManager: ready (browser backend available)", "CefBackend: CefInitialize failed",
                        "NuiManager: backend Create failed", "NuiManager: backend Create failed",
                        "Plugin: orderly teardown done in"});
  EXPECT_EQ(Count(lines, "NuiManager: layer 0 opened"), 0);
}

// Start-up applies the fixes whose patch_<id> is on: the defaults, or every
// one when each key is 1. Only the byte fixes can be seen in the game's bytes.
TEST(GameHost, StartUpAppliesTheWantedFixes) {
  std::string everyKey = "; every fix on\r\n";
  for (const qv::test::TypedFix& f : qv::test::TypedCatalogue()) everyKey += std::string("patch_") + f.id + "=1\r\n";
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "every key on" : "defaults");
    const std::string dir = Folder(all ? "fixes-all" : "fixes-default", all ? everyKey.c_str() : "; defaults\r\n");
    const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
    ASSERT_EQ(o.exitCode, 0u) << o.out;
    for (const qv::test::TypedFix& f : qv::test::TypedCatalogue()) {
      if (f.edits.empty()) continue;
      const bool wanted = all || f.defaultOn;
      const std::string line = std::string("fix-startup ") + f.id + (wanted ? " fixed" : " stock");
      EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    }
    for (const CrashFixRow& c : kCrashFixes) {
      const std::string line = std::string("crashfix-startup ") + c.id + (all || c.defaultOn ? " ours" : " stock");
      EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    }
    const auto lines = LogLines(dir);
    for (const CrashFixRow& c : kCrashFixes) {
      const std::string applied = std::string("[INF] GtaPatches: applied '") + c.id + "' (hook)";
      EXPECT_EQ(Count(lines, applied), all || c.defaultOn ? 1 : 0) << applied << "\n" << AllLines(lines);
      EXPECT_EQ(Count(lines, std::string(c.id) + " - game bytes do not match"), 0) << AllLines(lines);
      EXPECT_EQ(Count(lines, std::string(c.id) + " - bajty hry nesedi"), 0) << AllLines(lines);
    }
    EXPECT_EQ(Count(lines, "[INF] GtaPatches: table ready (29 fixes, 27 implemented, base 0x00400000)"), 1)
        << AllLines(lines);
    // The ped-body and clothes fixes, all on by default: their detours and the slot-read rewrite are in.
    for (const char* id : kPedFixes) {
      EXPECT_EQ(Count(lines, std::string("[INF] GtaPatches: applied '") + id + "' (hook)"), 1) << id << "\n"
                                                                                           << AllLines(lines);
      EXPECT_EQ(Count(lines, std::string(id) + " - bajty hry nesedi"), 0) << AllLines(lines);
    }
    EXPECT_EQ(Count(lines, "diagnostika u 0x5A5F70 se nenainstalovala"), 0) << AllLines(lines);
    for (const char* site : {"pedfix-startup pednobody_crash 0x00533D30 ours",
                             "pedfix-startup clothes_badtxdslot_crash 0x005A60EA ours",
                             "pedfix-startup clothes_build_giveup 0x005A6040 ours",
                             "pedfix-startup clothes_build_giveup 0x005A5F70 ours"}) {
      EXPECT_NE(o.out.find(site), std::string::npos) << site << "\n" << o.out;
    }
  }
}

// The clothing-piece build under the fix's access-violation-only guard: a
// piece that writes to a no-access page is given up and the call returns; one
// that divides by zero is not the guard's to take and reaches the program's
// own handler, and the piece is not given up for it.
TEST(GameHost, TheClothesPieceGuardTakesAccessViolationsOnly) {
  const std::string dir = Folder("clothes-guard", "; defaults\r\n");
  SetEnvironmentVariableA("QV_GAME_HOST_CLOTHES", "1");
  const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_CLOTHES", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  ExpectInOrder(Lines(o.out), {"clothes-guard mode=1 returned outer=0", "clothes-guard mode=2 returned outer=1",
                               "clothes-guard mode=0 returned outer=0"});
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[WRN] GtaPatches: clothes_build_giveup - kus CJova obleceni nejde slozit"), 1)
      << AllLines(lines);
  EXPECT_EQ(Count(lines, "vzdavam ho (#1)"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
  EXPECT_EQ(Count(lines, "Plugin: orderly teardown done in"), 1) << AllLines(lines);
}

// Through the order word each byte fix goes off (stock bytes back, the pages'
// protection as it was) and on again, and its setting follows; a fix whose
// site was rewritten behind the catalogue's back stays active.
TEST(GameHost, FixesSwitchOffAndOnInTheRunningGame) {
  const std::string dir = Folder("fixes-switch", "; defaults\r\n");
  SetEnvironmentVariableA("QV_GAME_HOST_FIXES", "1");
  const Outcome o = RunHost(QV_STAGE_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_FIXES", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  const std::string ini = ReadAll(dir + "\\qv-plugin\\qv-plugin.ini");
  for (const qv::test::TypedFix& f : qv::test::TypedCatalogue()) {
    if (f.edits.empty()) continue;
    SCOPED_TRACE(f.id);
    const std::string off = std::string("fix-switch ") + f.id + " off answer=200 sites=stock protection=same";
    const std::string on = std::string("fix-switch ") + f.id + " on answer=201 sites=fixed protection=same";
    EXPECT_NE(o.out.find(off), std::string::npos) << off << "\n" << o.out;
    EXPECT_NE(o.out.find(on), std::string::npos) << on << "\n" << o.out;
    const std::string key = std::string("patch_") + f.id + "=";
    const bool foreign = std::string(f.id) == "heap_corruption";
    EXPECT_NE(ini.find(key + (foreign ? "0" : "1")), std::string::npos) << ini;
  }
  EXPECT_NE(o.out.find("fix-foreign heap_corruption answer=201 kept=1"), std::string::npos) << o.out;
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[ERR] GtaPatches: could not revert 'heap_corruption' - it stays active"), 1)
      << AllLines(lines);
}

// The fake samp.dll carries, once each, the two runs the SA:MP code-cave
// fixes divert: start-up writes the jump and its nops at each and leaves the
// cave's page read-and-execute.
TEST(GameHost, StartUpDivertsBothSampCodeCavesAndTheDialogRenderGetsARealStateBlock) {
  const std::string dir = Folder("samp-caves", "; defaults\r\n");
  const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("samp-cave dxut jump=1 nops=1 cave=RX"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("samp-cave f5 jump=1 nops=1 cave=RX"), std::string::npos) << o.out;
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[INF] SampF5Fix: installed at samp.dll+0x"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "[INF] SampDxutFix: CDXUTDialog::OnRender chranen proti NULL state blocku (samp.dll+0x"), 1)
      << AllLines(lines);
  EXPECT_EQ(Count(lines, "SampDxutFix: signatura"), 0) << AllLines(lines);
  EXPECT_EQ(Count(lines, "SampF5Fix: vehicle-histogram signature not found"), 0) << AllLines(lines);
  // The dialog render through the diverted run on the game's device (under
  // Xvfb): the manager's missing block is made anew and captured, and the
  // render goes on to the dialog's sprite.
  ASSERT_NE(o.out.find("device made"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("samp-stateblock real sprite=1"), std::string::npos) << o.out;
  EXPECT_EQ(Count(lines, "[INF] SampDxutFix: SA:MP melo v CDXUTDialogResourceManager NULL state block - vytvoren "
                         "znovu (misses=1)"),
            1)
      << AllLines(lines);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
}

// With its key on, start-up finds the frame-rate unlock's three runs in the
// fake samp.dll, turns both limiter sleeps' jumps unconditional, drops the
// /fpslimit ceiling and takes the setter the range check calls; by default
// it leaves them as they are.
TEST(GameHost, StartUpUnlocksSampsFrameRateWhenItsKeyIsOn) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "default");
    const std::string dir = Folder(on ? "samp-fps-on" : "samp-fps-default",
                                   on ? "patch_samp_fps_unlock=1\r\n" : "; defaults\r\n");
    const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
    ASSERT_EQ(o.exitCode, 0u) << o.out;
    const auto lines = LogLines(dir);
    if (!on) {
      EXPECT_NE(o.out.find("samp-fps sleep10=7D sleep21=7D ceiling=kept"), std::string::npos) << o.out;
      EXPECT_EQ(Count(lines, "SampFpsUnlock: disarmed"), 0) << AllLines(lines);
      continue;
    }
    EXPECT_NE(o.out.find("samp-fps sleep10=EB sleep21=EB ceiling=nops"), std::string::npos) << o.out;
    for (const char* line : {
             "[INF] SampFpsUnlock: disarmed the 10 ms floor (~90 FPS, Frame Limiter OFF) at samp.dll+0x",
             "[INF] SampFpsUnlock: disarmed the 21 ms floor (~45 FPS) at samp.dll+0x",
             "[INF] SampFpsUnlock: lifted SA:MP's 90 FPS /fpslimit ceiling at samp.dll+0x",
             "[INF] SampFpsUnlock: /fpslimit setter at samp.dll+0x",
         }) {
      EXPECT_EQ(Count(lines, line), 1) << line << "\n" << AllLines(lines);
    }
  }
}

// SA:MP's shown dialog in the fake samp.dll (R4-2's slot, the rectangle
// update's run once) is probed as the handshake would, and placed by the
// dialog stage under anchor 8 in the bottom-right corner of the host's real
// game window: the dialog and its DXUT dialog both.
TEST(GameHost, SampsDialogIsPlacedInTheGameWindow) {
  const std::string dir = Folder("samp-dialog", "; defaults\r\n");
  SetEnvironmentVariableA("QV_GAME_HOST_DIALOG", "8");
  const Outcome o = RunHost(QV_STAGE_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_DIALOG", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  const size_t at = o.out.find("samp-dialog answer=");
  ASSERT_NE(at, std::string::npos) << o.out;
  unsigned answer = 0;
  long x = 0, y = 0, dx = 0, dy = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(o.out.c_str() + at, "samp-dialog answer=%x corner=%ld,%ld dxut=%ld,%ld client=%ldx%ld", &answer,
                        &x, &y, &dx, &dy, &w, &h),
            7)
      << o.out;
  EXPECT_EQ(answer, 0x201u) << "probed and available";
  ASSERT_GT(w, 300);
  ASSERT_GT(h, 200);
  EXPECT_EQ(x, w - 300);
  EXPECT_EQ(y, h - 200);
  EXPECT_EQ(dx, x);
  EXPECT_EQ(dy, y);
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[INF] SampDialog: layout overen signaturou @"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "(0.3.7-R4-2) - presun dialogu k dispozici"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
}

// Each crash fix goes off (every site it wrote back to its stock bytes, the
// sites it only checks untouched) and on again; while on, each is run once
// with what makes it step in, and answers what the fix answers, not what the
// planted game code would have. The one off by default goes on and off.
TEST(GameHost, CrashFixesSwitchOffAndOnAndStepInOnPlantedRoutines) {
  const std::string dir = Folder("crashfix-switch", "; defaults\r\n");
  SetEnvironmentVariableA("QV_GAME_HOST_FIXES", "1");
  const Outcome o = RunHost(QV_STAGE_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
  SetEnvironmentVariableA("QV_GAME_HOST_FIXES", nullptr);
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  const std::vector<std::string> out = Lines(o.out);
  for (const CrashFixRow& c : kCrashFixes) {
    SCOPED_TRACE(c.id);
    const std::string off = std::string("crashfix-switch ") + c.id + " off answer=200 sites=stock checked=intact";
    const std::string on = std::string("crashfix-switch ") + c.id + " on answer=201 sites=ours checked=intact";
    const std::string run = std::string("crashfix-run ") + c.id + " replaced";
    const int first = Find(out, c.defaultOn ? off : on);
    ASSERT_GE(first, 0) << AllLines(out);
    EXPECT_EQ(Find(out, c.defaultOn ? on : off, first + 1), first + (c.defaultOn ? 1 : 2)) << AllLines(out);
    EXPECT_EQ(Find(out, run), Find(out, on) + 1) << "run once while on\n" << AllLines(out);
  }
  const auto lines = LogLines(dir);
  for (const char* stepped : {
           "[WRN] GtaPatches: radar_camtarget_crash - camera target is NULL, skipped CalculateCachedSinCos (#",
           "[WRN] GtaPatches: pedskel_hitcol_crash - model -1 (info 0x00001234) was handed a clump (0x00000000) with "
           "no skinned atomic",
           "[WRN] GtaPatches: pedtask_nulltask_crash - ped has no active task, answered with a dummy of type -1 "
           "instead of NULL (#",
           "[WRN] GtaPatches: animblock_missing_crash - animacni blok 'qvnoblock' v teto hre neni",
           "[WRN] GtaPatches: envmap_null_raster - odrazovou texturu se nepodarilo vyrobit, preskakuji jeji pouziti",
           "[WRN] GtaPatches: pedanim_noclump_crash - postava jeste nema telo, animaci 17 ze skupiny 5 preskakuji",
           "[WRN] GtaPatches: animassoc_noclump_crash - postava nema telo",
           "[WRN] GtaPatches: vehicle_noclump_alpha - skipped fade for vehicle 00C00100 with NULL RwObject",
           "[WRN] GtaPatches: texfind_nulldict_crash - hra hleda texturu 'qvnoblock' v prazdnem slovniku",
           "[WRN] GtaPatches: texread_nulllock_crash - RwRasterLock selhal (zarizeni ztracene), 48 B pixelu",
       }) {
    EXPECT_EQ(Count(lines, stepped), 1) << stepped << "\n" << AllLines(lines);
  }
  for (const CrashFixRow& c : kCrashFixes) {
    EXPECT_EQ(Count(lines, std::string("'") + c.id + "' hook could not be installed"), 0) << AllLines(lines);
  }
  EXPECT_EQ(Count(lines, "CRASH-PROBE"), 0) << AllLines(lines);
  EXPECT_EQ(Count(lines, "Plugin: orderly teardown done in"), 1) << AllLines(lines);
}

}  // namespace

// Start-up brackets the bike suspension setup through the hook manager, and
// the first frame gives the streamer the budget of streaming_memory_mb.
TEST(GameHost, StartUpHooksTheBikeSetupAndTheFirstFrameSetsTheStreamingBudget) {
  const std::string dir = Folder("bikefork-streaming", "streaming_memory_mb=512\r\n");
  const Outcome o = RunHost(QV_SHIPPED_PLUGIN, dir, 5, 0, "-c -h 127.0.0.1 -p 7777");
  ASSERT_EQ(o.exitCode, 0u) << o.out;
  EXPECT_NE(o.out.find("bikefork-entry E9"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("streaming-budget 536870912"), std::string::npos) << o.out;
  const auto lines = LogLines(dir);
  EXPECT_EQ(Count(lines, "[INF] BikeForkFix: CBike::SetupSuspensionLines bracketed"), 1) << AllLines(lines);
  EXPECT_EQ(Count(lines, "[INF] Streaming: ms_memoryAvailable set to 536870912 bytes (512 MB, stock 25600000)"), 1)
      << AllLines(lines);
}
