// The crash fixes in the stand-in game: each redirected call site and each
// detoured function holds the game's stock bytes, with just enough code
// around them to run once (a caller around each call site, callees and
// bodies that answer a marker). After start-up the host prints which ones
// start-up wrote; with QV_GAME_HOST_FIXES set it switches each off and on
// again and, while it is on, runs it once with what makes the fix step in.
#include "lifecycle/game_host/crash_fix_host.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "lifecycle/game_host/game_host_layout.h"

namespace qv::test::game_host {
namespace {

uint8_t* At(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }
volatile uint32_t& Word(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(At(address)); }
void Put(uint32_t address, const std::vector<uint8_t>& bytes) { std::memcpy(At(address), bytes.data(), bytes.size()); }

std::vector<uint8_t> Imm32(uint8_t op, uint32_t value) {
  return {op, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const std::vector<uint8_t> kRet = {0xC3};

// Free words of the game's range the probes hand over.
constexpr uint32_t kZeroObject = 0xC00100;     // 0x100 zero bytes: a task manager, a vehicle without RwObject
constexpr uint32_t kBlockName = 0xC00200;      // a name no animation block has
constexpr uint32_t kEnvMapObject = 0xC00300;   // first word -> kEnvMapTexture, whose raster is null
constexpr uint32_t kEnvMapTexture = 0xC00400;
constexpr uint32_t kRadarBodyRuns = 0xC00500;  // the game's radar body counts its runs here

// A stock run of bytes the fix checks or rewrites.
struct Stock {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// One crash fix: its id, the sites it writes (first bytes: E8 for a
// redirect, E9 for a detour), every stock run it checks, and how to run it
// once; `expect` is the replacement's answer (kAnyOutsideGame: a non-null
// object of the plug-in's own).
constexpr uint32_t kAnyOutsideGame = 0xFFFFFFFF;
struct CrashRow {
  const char* id;
  std::vector<uint32_t> written;
  std::vector<Stock> stock;
  uint32_t (*run)();
  uint32_t expect;
};

// A caller around each redirected site, as the game's own code is: `push
// [esp+4n]` n times just ahead of the site, the site's call, the caller's own
// clean-up when the callee does not pop, and `ret 16`. Called as fastcall
// with four stack words whatever the callee takes.
using CallerFn = uint32_t(__attribute__((fastcall))*)(uint32_t ecx, uint32_t edx, uint32_t, uint32_t, uint32_t,
                                                       uint32_t);
struct CallerShape {
  uint32_t site;
  uint8_t argCount;
  bool callerCleans;
};
constexpr CallerShape kCallerShapes[] = {
    {0x4C7364, 1, false}, {0x5E5E7E, 0, false}, {0x48C3A4, 1, true},
    {0x685815, 4, true},  {0x4CDCD9, 3, true},  {0x5373A0, 0, false},
};
void PlantCaller(const CallerShape& c) {
  std::vector<uint8_t> pushes;
  for (uint8_t i = 0; i < c.argCount; ++i) pushes.insert(pushes.end(), {0xFF, 0x74, 0x24, uint8_t(4 * c.argCount)});
  Put(c.site - 4u * c.argCount, pushes);
  std::vector<uint8_t> tail;
  if (c.callerCleans && c.argCount != 0) tail = {0x83, 0xC4, uint8_t(4 * c.argCount)};
  tail.insert(tail.end(), {0xC2, 0x10, 0x00});
  Put(c.site + 5, tail);
}
uint32_t CallSite(uint32_t site, uint32_t ecx, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
  uint32_t start = site;
  for (const CallerShape& c : kCallerShapes) {
    if (c.site == site) start = site - 4u * c.argCount;
  }
  return reinterpret_cast<CallerFn>(static_cast<uintptr_t>(start))(ecx, 0x0ED0ED0, a0, a1, a2, a3);
}

uint32_t RunPedskel() { return CallSite(0x4C7364, 0x1234, 0); }
uint32_t RunPedtask() { return CallSite(0x5E5E7E, kZeroObject); }
uint32_t RunAnimblock() { return CallSite(0x48C3A4, 0, kBlockName); }
uint32_t RunPedanim() {
  const float delta = 4.0f;
  uint32_t bits;
  std::memcpy(&bits, &delta, 4);
  return CallSite(0x685815, 0, 0, 5, 17, bits);
}
uint32_t RunTexread() { return CallSite(0x4CDCD9, 0, 0x7700, 0, 48); }
uint32_t RunCutscene() { return CallSite(0x5373A0, 0); }

// The detoured functions, called directly.
uint32_t RunRadar() {
  reinterpret_cast<void(__cdecl*)()>(static_cast<uintptr_t>(0x583670))();
  return Word(kRadarBodyRuns);
}
uint32_t RunColShadow() { return reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(static_cast<uintptr_t>(0x710310))(0); }
uint32_t RunEnvMap() {
  return reinterpret_cast<uint32_t(__attribute__((fastcall))*)(uint32_t, uint32_t)>(static_cast<uintptr_t>(0x705D20))(
      kEnvMapObject, 0);
}
uint32_t RunAnimAssoc() { return reinterpret_cast<uint32_t(__cdecl*)(uint32_t)>(static_cast<uintptr_t>(0x4D6C00))(0); }
uint32_t RunVehicleFade() {
  return reinterpret_cast<uint32_t(__attribute__((fastcall))*)(uint32_t, uint32_t)>(static_cast<uintptr_t>(0x6D2980))(
      kZeroObject, 0);
}
uint32_t RunTexFind() {
  return reinterpret_cast<uint32_t(__cdecl*)(uint32_t, uint32_t)>(static_cast<uintptr_t>(0x7F39F0))(0, kBlockName);
}
// No device yet: the fix hands the call to the game's body.
uint32_t RunDynVb() {
  return reinterpret_cast<uint32_t(__cdecl*)(uint32_t, uint32_t)>(static_cast<uintptr_t>(0x7F5A00))(64, 0);
}

// clang-format off
const std::vector<CrashRow>& Rows() {
  static const std::vector<CrashRow> kRows = {
    // No bytes checked here: a body that counts its runs (push ebp; mov ebp,esp; nop; nop; inc [runs]; pop ebp; ret).
    {"radar_camtarget_crash", {0x583670}, {{0x583670, {0x55, 0x8B, 0xEC, 0x90, 0x90, 0xFF, 0x05, 0x00, 0x05, 0xC0, 0x00, 0x5D, 0xC3}}}, &RunRadar, 0},
    {"colshadow_stale_crash", {0x710310, 0x70FAE0},
     {{0x710310, {0x6A, 0xFF, 0x68, 0xD8, 0x8B, 0x84, 0x00}}, {0x70FAE0, {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x68, 0xB8, 0x8B, 0x84, 0x00}},
      {0x535300, {0x8A, 0x41, 0x36, 0x24, 0x07, 0x3C, 0x02}}}, &RunColShadow, 0},
    {"pedskel_hitcol_crash", {0x4C7364},
     {{0x4C7364, {0xE8, 0x27, 0xFA, 0xFF, 0xFF}}, {0x4C6DB5, {0xE8, 0x86, 0xDC, 0x26, 0x00}}, {0x734A40, {0x51, 0x8B, 0x4C, 0x24, 0x08, 0x8D, 0x44, 0x24, 0x00}}},
     &RunPedskel, 0},
    {"pedtask_nulltask_crash", {0x5E5E7E},
     {{0x5E5E7E, {0xE8, 0x4D, 0xBB, 0x09, 0x00}}, {0x6819D0, {0x33, 0xC0, 0x83, 0x3C, 0x81, 0x00, 0x75, 0x20}}}, &RunPedtask, kAnyOutsideGame},
    {"animblock_missing_crash", {0x48C3A4}, {{0x48C3A4, {0xE8, 0x97, 0x75, 0x04, 0x00}}, {0x4D3940, {0xE9}}}, &RunAnimblock, kAnyOutsideGame},
    {"envmap_null_raster", {0x705D20, 0x706870},
     {{0x705D20, {0x83, 0xEC, 0x54, 0x8B, 0x01}}, {0x705D45, {0x8B, 0x68, 0x60, 0x8B, 0x5D, 0x0C}}, {0x70694A, {0x89, 0x41, 0x60}},
      {0x706870, {0x83, 0xEC, 0x08, 0x53, 0x55}}, {0x706890, {0x8B, 0x59, 0x0C}}}, &RunEnvMap, 0},
    {"pedanim_noclump_crash", {0x685815},
     {{0x685815, {0xE8, 0xF6, 0xED, 0xE4, 0xFF}}, {0x4D4610, {0x83, 0xEC, 0x14, 0x8B, 0x4C, 0x24, 0x18}}}, &RunPedanim, 0},
    {"animassoc_noclump_crash", {0x4D6C00}, {{0x4D6C00, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x0D, 0x78, 0xF8, 0xB5, 0x00}}}, &RunAnimAssoc, 0},
    {"vehicle_noclump_alpha", {0x6D2980}, {{0x6D2980, {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x18, 0x50, 0xE8, 0x94, 0x01, 0x06, 0x00}}}, &RunVehicleFade, 0},
    {"texfind_nulldict_crash", {0x7F39F0}, {{0x7F39F0, {0x8B, 0x44, 0x24, 0x04, 0x53, 0x83, 0xC0, 0x08}}}, &RunTexFind, 0},
    {"rwdynvb_nullbuffer_crash", {0x7F5A00}, {{0x7F5A00, {0xA1, 0x8C, 0x7B, 0xC9, 0x00, 0x53, 0x8B, 0x5C, 0x24, 0x08}}}, &RunDynVb, 0xD7},
    {"texread_nulllock_crash", {0x4CDCD9}, {{0x4CDCD9, {0xE8, 0xF2, 0xEC, 0x31, 0x00}}}, &RunTexread, 48},
    {"cutscene_txd_parent", {0x5373A0},
     {{0x5373A0, {0xE8, 0xFB, 0x01, 0xF9, 0xFF}}, {0x4C7510, {0xA1, 0x88, 0xE6, 0xB4, 0x00}}, {0x731720, {0x56, 0x57, 0xE8, 0x69, 0x23, 0x0C, 0x00}},
      {0x7F34D0, {0x8B, 0x0D, 0x24, 0x7B, 0xC9, 0x00}}}, &RunCutscene, kAnyOutsideGame},
  };
  return kRows;
}
// clang-format on

// The stock bytes of the sites a fix writes, as they stand now.
bool WrittenSitesStock(const CrashRow& row) {
  for (uint32_t w : row.written) {
    for (const Stock& s : row.stock) {
      if (s.address == w && std::memcmp(At(w), s.bytes.data(), s.bytes.size()) != 0) return false;
    }
  }
  return true;
}
// Each written site holds a call (redirect) or jump (detour) of our own.
bool WrittenSitesOurs(const CrashRow& row) {
  for (uint32_t w : row.written) {
    for (const Stock& s : row.stock) {
      if (s.address != w) continue;
      const uint8_t op = s.bytes[0] == 0xE8 ? 0xE8 : 0xE9;
      if (*At(w) != op || std::memcmp(At(w), s.bytes.data(), 5) == 0) return false;
    }
  }
  return true;
}
const char* State(const CrashRow& row) {
  return WrittenSitesStock(row) ? "stock" : WrittenSitesOurs(row) ? "ours" : "other";
}
bool EveryStockRunIntact(const CrashRow& row) {
  for (const Stock& s : row.stock) {
    bool written = false;
    for (uint32_t w : row.written) written = written || w == s.address;
    if (!written && std::memcmp(At(s.address), s.bytes.data(), s.bytes.size()) != 0) return false;
  }
  return true;
}

}  // namespace

void LayOutCrashFixes() {
  for (const CrashRow& row : Rows()) {
    for (const Stock& s : row.stock) Put(s.address, s.bytes);
  }
  for (const CallerShape& c : kCallerShapes) PlantCaller(c);
  // The callees of the stock calls, each answering a marker the fix must replace.
  Put(0x4C6D90, {0xB8, 0xB0, 0xB0, 0x00, 0x00, 0xC2, 0x04, 0x00});      // hit col model: mov eax,0xB0B0 ; ret 4
  Put(0x6819D8, kRet);                                                  // active task: [ecx] is zero, eax = 0
  Put(0x4D3940, {0xE9, 0x00, 0x00, 0x00, 0x00, 0x31, 0xC0, 0xC3});      // anim block: jmp +0 ; xor eax,eax ; ret
  Put(0x4D4617, Cat({{0x83, 0xC4, 0x14}, Imm32(0xB8, 0xA11), kRet}));  // blend: add esp,0x14 ; mov eax,0xA11 ; ret
  // Stream read: the length asked for, or 0xBAD when handed no buffer.
  Put(0x7EC9D0, {0x8B, 0x44, 0x24, 0x0C, 0x83, 0x7C, 0x24, 0x08, 0x00, 0x75, 0x05, 0xB8, 0xAD, 0x0B, 0x00, 0x00, 0xC3});
  Put(0x4C75A0, Cat({Imm32(0xB8, 0xC7C7), kRet}));                      // vehicle dictionary search
  Put(0x7F34D6, {0x8B, 0x44, 0x24, 0x04, 0xC3});                        // set find callback: answers its argument
  // The detoured bodies: undo the prologue, answer a marker.
  Put(0x710317, Cat({{0x83, 0xC4, 0x08}, Imm32(0xB8, 0xC5), kRet}));
  Put(0x70FAED, Cat({{0x83, 0xC4, 0x08}, Imm32(0xB8, 0xC5), kRet}));
  Put(0x705D25, Cat({{0x83, 0xC4, 0x54}, Imm32(0xB8, 0xE1), kRet}));
  Put(0x706875, Cat({{0x5D, 0x5B, 0x83, 0xC4, 0x08}, Imm32(0xB8, 0xE2), kRet}));
  Put(0x4D6C0A, Cat({Imm32(0xB8, 0xA5), kRet}));
  Put(0x6D298C, Cat({{0x83, 0xC4, 0x04, 0x8B, 0xCE, 0x5E}, Imm32(0xB8, 0xFA), kRet}));
  Put(0x732B20, kRet);  // what the fade body's prologue calls
  Put(0x7F39F8, Cat({{0x5B}, Imm32(0xB8, 0x7F), kRet}));
  Put(0x7F5A0A, Cat({{0x5B}, Imm32(0xB8, 0xD7), kRet}));
  // The camera's mode query (thiscall): a mode that has a target.
  Put(0x50AE90, {0x31, 0xC0, 0xC3});
  // Data: the menu closed and camera 0's target null (both zero already);
  // a reflection object whose texture has no raster; a name.
  Word(kEnvMapObject) = kEnvMapTexture;
  const char name[] = "qvnoblock";
  std::memcpy(At(kBlockName), name, sizeof name);
}

void PrintCrashFixStartup() {
  for (const CrashRow& row : Rows()) std::printf("crashfix-startup %s %s\n", row.id, State(row));
}

void SwitchEveryCrashFix(uint32_t (*switchFix)(const char* id, bool on)) {
  for (const CrashRow& row : Rows()) {
    const bool startsOn = WrittenSitesOurs(row);
    for (bool on : {!startsOn, startsOn}) {
      const uint32_t answer = switchFix(row.id, on);
      std::printf("crashfix-switch %s %s answer=%03X sites=%s checked=%s\n", row.id, on ? "on" : "off",
                  static_cast<unsigned>(answer), State(row), EveryStockRunIntact(row) ? "intact" : "changed");
      if (!on) continue;
      const uint32_t got = row.run();
      const bool outside = got != 0 && (got < 0x400000 || got >= 0xD00000);
      const bool match = row.expect == kAnyOutsideGame ? outside : got == row.expect;
      std::printf("crashfix-run %s %s\n", row.id, match ? "replaced" : "game");
    }
  }
}

namespace {

// The piece build's entry holds the verified prologue; the body undoes it and acts on its first argument.
constexpr uint32_t kPieceBuild = 0x5A6040;
struct PedSite {
  const char* id;
  uint32_t address;
  std::vector<uint8_t> stock;
};
const std::vector<PedSite>& PedSites() {
  static const std::vector<PedSite> kSites = {
      {"pednobody_crash", 0x533D30, {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x1C, 0x84, 0xC0, 0x0F, 0x89, 0x8E, 0x01, 0x00, 0x00}},
      {"clothes_badtxdslot_crash", 0x5A60EA,
       {0xA1, 0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x8B, 0x4C, 0x24, 0x18, 0x80, 0x3C, 0x11, 0x00,
        0x79, 0x04, 0x33, 0xC0, 0xEB, 0x08, 0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8D, 0x04, 0x8A, 0x8B, 0x30}},
      {"clothes_build_giveup", kPieceBuild, {0x83, 0xEC, 0x10, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x20}},
      {"clothes_build_giveup", 0x5A5F70, {0x57, 0x8B, 0x7C, 0x24, 0x0C, 0x83, 0xFF, 0xFF}},
  };
  return kSites;
}

volatile LONG gOuterDivides = 0;
constexpr uint8_t kDivLength = 2;  // div ecx

LONG CALLBACK OuterHandler(EXCEPTION_POINTERS* ep) {
  if (ep->ExceptionRecord->ExceptionCode != EXCEPTION_INT_DIVIDE_BY_ZERO) return EXCEPTION_CONTINUE_SEARCH;
  InterlockedIncrement(&gOuterDivides);
  ep->ContextRecord->Eip += kDivLength;
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void LayOutPedFixes() {
  for (const PedSite& s : PedSites()) Put(s.address, s.stock);
  // After the prologue (sub esp,16; push ebx; push ebp; mov ebp,[esp+32]): pop ebp; pop ebx; add esp,16;
  // mov eax,[esp+4]; cmp eax,1; jne +10; mov dword [bad],1; cmp eax,2; jne +4; xor ecx,ecx; div ecx; ret.
  // `bad` is the host's no-access page: the first 64 KiB are not certain to fault under Wine.
  Put(kPieceBuild + 9, Cat({{0x5D, 0x5B, 0x83, 0xC4, 0x10, 0x8B, 0x44, 0x24, 0x04, 0x83, 0xF8, 0x01, 0x75, 0x0A, 0xC7, 0x05},
                            {uint8_t(kFaultDataAddress), uint8_t(kFaultDataAddress >> 8), uint8_t(kFaultDataAddress >> 16),
                             uint8_t(kFaultDataAddress >> 24)},
                            {0x01, 0x00, 0x00, 0x00, 0x83, 0xF8, 0x02, 0x75, 0x04, 0x31, 0xC9, 0xF7, 0xF1, 0xC3}}));
}

void PrintPedFixStartup() {
  for (const PedSite& s : PedSites()) {
    const bool stock = std::memcmp(At(s.address), s.stock.data(), s.stock.size()) == 0;
    std::printf("pedfix-startup %s 0x%08lX %s\n", s.id, static_cast<unsigned long>(s.address), stock ? "stock" : "ours");
  }
}

void RunClothesGuardCases() {
  using PieceFn = void(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  const auto piece = reinterpret_cast<PieceFn>(static_cast<uintptr_t>(kPieceBuild));
  PVOID outer = AddVectoredExceptionHandler(0, &OuterHandler);
  for (uint32_t mode : {1u, 2u, 0u}) {
    const LONG before = gOuterDivides;
    piece(mode, 0, 0, 0, 0);
    std::printf("clothes-guard mode=%lu returned outer=%ld\n", static_cast<unsigned long>(mode),
                static_cast<long>(gOuterDivides - before));
  }
  RemoveVectoredExceptionHandler(outer);
}

}  // namespace qv::test::game_host
