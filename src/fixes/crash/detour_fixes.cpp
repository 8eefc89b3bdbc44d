/*
 * Guards game functions by detouring them and deciding on each call whether the game's own code
 * may run. Installing checks the game's bytes where a fix has sites to check, then hooks through
 * Env().hooks, which fills a slot in g_trampolines; a non-null slot means hooked. The decisions
 * read game memory through Mem() and answer true to let the game run or false to skip it, logging
 * through rate limiters. The vertex-buffer fix also keeps a spare buffer, made while the device
 * works and handed out once it is lost, so its uninstall must take the detour out before releasing
 * the spare.
 */
#include "fixes/crash/detour_fixes.h"

#include <span>

#include "fixes/crash/redirect_fixes.h"
#include "fixes/patches/gta_patches.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/rate_limit.h"

namespace qv::fixes::crash {
namespace {

using platform::Mem;
using platform::RateLimiter;
using platform::RunGuarded;

// Rows are looked up by the numeric value of Detour, so their order must follow that enum. A fix
// with two detours has two rows under one name.
struct DetourRow {
  const char* name;  // the entry's id, the hook's name
  uint32_t target;
};
// clang-format off
constexpr DetourRow kDetours[kDetourCount] = {
  {"radar_camtarget_crash", kRadarSinCos.Address()},
  {"colshadow_stale_crash", kColShadowRegister.Address()},
  {"colshadow_stale_crash", kColShadowUse.Address()},
  {"envmap_null_raster", kEnvMapUse.Address()},
  {"envmap_null_raster", kEnvMapRebuild.Address()},
  {"animassoc_noclump_crash", kClearAnimAssociations.Address()},
  {"vehicle_noclump_alpha", kVehicleFade.Address()},
  {"texfind_nulldict_crash", kRwTexDictionaryFindNamedTexture.Address()},
  {"rwdynvb_nullbuffer_crash", kCreateDynamicVertexBuffer.Address()},
};
// clang-format on

void* g_trampolines[kDetourCount] = {};
// Set once a fix counts as installed and cleared only when its detours are out. The radar and
// colshadow fixes have no flag and go by their slots.
bool g_envMapInstalled = false;
bool g_animAssocInstalled = false;
bool g_vehicleFadeInstalled = false;
bool g_texFindInstalled = false;
bool g_dynVbInstalled = false;
// The spare holds one reference of our own, from its creation; 0 means none. The device is kept
// beside it so that a change of device can be noticed.
uintptr_t g_spare = 0;
uintptr_t g_spareDevice = 0;

// One limiter per message, so a flood of one cannot use up the allowance of another.
RateLimiter g_radarLog{4, 500};
RateLimiter g_colShadowLog{4, 500};
RateLimiter g_envMapUseLog{3, 600};
RateLimiter g_envMapDeviceLog{3, 600};
RateLimiter g_envMapFaultLog{3, 0};
RateLimiter g_animAssocLog{3, 500};
RateLimiter g_vehicleFadeLog{3, 500};
RateLimiter g_texFindLog{3, 500};
RateLimiter g_dynVbPruneLog{3, 500};
RateLimiter g_dynVbSpareLog{3, 600};
RateLimiter g_dynVbNullLog{3, 600};

// Returns a reference because Hook passes the slot's address to the hook manager.
void*& Slot(Detour d) { return g_trampolines[static_cast<size_t>(d)]; }

// Stops at the first site that differs; an empty list passes.
bool Verify(std::span<const VerifiedSite> sites) {
  for (const VerifiedSite& s : sites) {
    if (!GtaPatches::VerifyBytes(s.address, s.bytes, s.length)) return false;
  }
  return true;
}

// A filled slot counts as success, so a repeated install does not hook the same function twice.
bool Hook(Detour d) {
  if (Slot(d) != nullptr) return true;
  const DetourRow& row = kDetours[static_cast<size_t>(d)];
  const core::HookSite site{row.name, row.target, Env().detour(d), &Slot(d)};
  if (Env().hooks->Install(site).ok()) return true;
  // Whatever a failed install left here must go, since a non-null slot is read as hooked.
  Slot(d) = nullptr;
  return false;
}

// False when the detour may still be reached from the game: it keeps its
// trampoline, so it goes on calling the game instead of answering for it.
bool Unhook(Detour d) {
  if (Slot(d) == nullptr) return true;
  if (!Env().hooks->Unhook(Slot(d))) return false;
  Slot(d) = nullptr;
  return true;
}

// The common install of a one-function fix.
bool InstallOne(bool& installed, Detour d, std::span<const VerifiedSite> sites, const char* mismatch) {
  if (installed) return true;
  if (!Verify(sites)) {
    if (mismatch != nullptr) FixLine(core::kLogWrn, "%s", mismatch);
    return false;
  }
  if (!Hook(d)) return false;
  installed = true;
  return true;
}

// When the detour cannot be removed the flag stays set, so a later uninstall tries again instead
// of returning early.
bool UninstallOne(bool& installed, Detour d) {
  if (!installed) return true;
  if (!Unhook(d)) return false;
  installed = false;
  return true;
}

// The globals are cleared before the call, so even a faulting Release leaves no old address to
// hand out.
void ReleaseSpare() {
  const uintptr_t spare = g_spare;
  g_spare = 0;
  g_spareDevice = 0;
  if (spare != 0) RunGuarded([&] { Env().device->Release(spare); });  // a fault here is ignored
}

// Each answer other than kD3dOk counts as lost, including a device that is back but not yet reset.
// With no device there is nothing to test, and the answer is false.
bool DeviceLost(uintptr_t device) {
  if (device == 0) return false;
  render::HResult hr = render::kD3dOk;
  // A call that faults counts as usable: the game's own call decides then.
  if (!RunGuarded([&] { hr = Env().device->TestCooperativeLevel(device); })) return false;
  return hr != render::kD3dOk;
}

// Called while the device still answers, so that the buffer exists before it is needed. A spare
// from another device is dropped first. On failure g_spare stays 0 and the next call tries again.
void EnsureSpare(uintptr_t device) {
  if (device == 0) return;
  if (g_spare != 0 && g_spareDevice != device) ReleaseSpare();
  if (g_spare != 0) return;
  uintptr_t vb = 0;
  render::HResult hr = render::kD3dErrInvalidCall;
  if (!RunGuarded([&] {
        // Direct3D 9 resources in system memory need not be recreated when the device is lost,
        // which is what lets the spare outlive the loss.
        hr = Env().device->CreateVertexBuffer(device, kSpareVertexBufferBytes, kD3dUsageWriteOnly, 0,
                                              kD3dPoolSystemMem, &vb);
      }))
    return;
  if (hr == render::kD3dOk && vb != 0) {
    g_spare = vb;
    g_spareDevice = device;
  }
}

// Unlinks list nodes that have neither buffer. `link` is the address of the word that points at
// the current node: first the list head, later the next field of the last node kept. With A, B, C
// and B empty, link is A's next field when B is read, and C is written there.
void PruneDynamicVertexBuffers() {
  uint32_t link = kDynVbList;
  uint32_t node = 0;
  if (!Mem().ReadValue(link, node)) return;
  // The limit ends the walk even if damaged links form a loop.
  for (uint32_t walked = 0; node != 0 && walked < kDynVbWalkLimit; ++walked) {
    // Reads the node in one go, so a bad pointer ends the walk before anything is written. The
    // field offsets are in bytes, hence the division by 4: offset 8 would be words[2].
    uint32_t words[5] = {};
    if (!Mem().Read(node, words, sizeof words)) return;
    const uint32_t next = words[kDynVbNodeNext / 4];
    if (words[kDynVbNodeBuffer / 4] == 0 && words[kDynVbNodeBuffer2 / 4] == 0) {
      // `link` does not move after an unlink, so a following empty node is cut from the same
      // place.
      if (!Mem().WriteValue(link, next)) return;
      uint64_t n = 0;
      if (g_dynVbPruneLog.ShouldLog(&n)) {
        FixLine(core::kLogWrn,
                "GtaPatches: rwdynvb_nullbuffer_crash - vyrazuji volny vertex-buffer uzel bez bufferu (velikost %u, "
                "#%u) - RW by na nem spadl na 0x007F5A3A",
                words[kDynVbNodeSize / 4], static_cast<unsigned>(n));
      }
    } else {
      link = node + kDynVbNodeNext;
    }
    node = next;
  }
}

}  // namespace

uint32_t Trampoline(Detour which) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Slot(which))); }

// radar_camtarget_crash: nothing to verify.
bool InstallRadarFix() { return Hook(Detour::kRadar); }
bool UninstallRadarFix() { return Unhook(Detour::kRadar); }

// colshadow_stale_crash: both functions or neither.
bool InstallColShadowFix() {
  // Both slots are tested because a failed uninstall may leave just one filled.
  if (Slot(Detour::kColShadowRegister) != nullptr && Slot(Detour::kColShadowUse) != nullptr) return true;
  if (!Verify(kColShadowSites)) {
    FixLine(core::kLogWrn,
            "GtaPatches: colshadow_stale_crash - game bytes do not match 1.0 US at 0x710310 / 0x70FAE0 / 0x535300, "
            "patch not installed");
    return false;
  }
  if (Hook(Detour::kColShadowRegister) && Hook(Detour::kColShadowUse)) return true;
  // The second hook is not tried when the first fails. Unhook accepts an empty slot, so both can
  // be rolled back without asking which one got in.
  Unhook(Detour::kColShadowRegister);
  Unhook(Detour::kColShadowUse);
  return false;
}
// Each detour that comes out stays out; one left in keeps the fix on.
bool UninstallColShadowFix() {
  // Two separate statements, since joining the calls with && would skip the second when the first
  // fails.
  const bool registerOut = Unhook(Detour::kColShadowRegister);
  const bool useOut = Unhook(Detour::kColShadowUse);
  return registerOut && useOut;
}

// envmap_null_raster: the rebuild's detour is optional.
bool InstallEnvMapFix() {
  if (g_envMapInstalled) return true;
  if (!Verify(kEnvMapUseSites)) {
    FixLine(core::kLogWrn,
            "GtaPatches: envmap_null_raster - bajty hry nesedi s 1.0 US na 0x705D20 / 0x705D45 / 0x70694A, patch "
            "nenainstalovan");
    return false;
  }
  if (!Hook(Detour::kEnvMapUse)) return false;
  // Reached with the use already guarded, so a failure here costs only the second detour and the
  // install still succeeds.
  if (!Verify(kEnvMapRebuildSites) || !Hook(Detour::kEnvMapRebuild)) {
    FixLine(core::kLogWrn,
            "GtaPatches: envmap_null_raster - obnovu odrazovych textur (0x706870) se zahakovat nepodarilo, hlidan je "
            "jen jejich pouziti");
  }
  // Set even when only the use is hooked; a later install then returns early and does not retry
  // the rebuild until the fix has been uninstalled.
  g_envMapInstalled = true;
  return true;
}
bool UninstallEnvMapFix() {
  if (!g_envMapInstalled) return true;
  const bool useOut = Unhook(Detour::kEnvMapUse);
  const bool rebuildOut = Unhook(Detour::kEnvMapRebuild);
  // The flag survives a partial removal, so the next uninstall retries the detour still in place;
  // the one already out has an empty slot and passes.
  if (!useOut || !rebuildOut) return false;
  g_envMapInstalled = false;
  return true;
}

bool InstallAnimAssocFix() {
  return InstallOne(g_animAssocInstalled, Detour::kAnimAssoc, kAnimAssocSites,
                    "GtaPatches: animassoc_noclump_crash - bajty hry nesedi s 1.0 US na 0x4D6C00, patch nenainstalovan");
}
bool UninstallAnimAssocFix() { return UninstallOne(g_animAssocInstalled, Detour::kAnimAssoc); }

// The null message means a byte mismatch leaves this fix off without a log line.
bool InstallVehicleFadeFix() {
  return InstallOne(g_vehicleFadeInstalled, Detour::kVehicleFade, kVehicleFadeSites, nullptr);
}
bool UninstallVehicleFadeFix() { return UninstallOne(g_vehicleFadeInstalled, Detour::kVehicleFade); }

bool InstallTexFindFix() {
  return InstallOne(g_texFindInstalled, Detour::kTexFind, kTexFindSites,
                    "GtaPatches: texfind_nulldict_crash - bajty hry nesedi s 1.0 US na 0x7F39F0, patch nenainstalovan");
}
bool UninstallTexFindFix() { return UninstallOne(g_texFindInstalled, Detour::kTexFind); }

bool InstallDynVbFix() {
  return InstallOne(g_dynVbInstalled, Detour::kDynVb, kDynVbSites,
                    "GtaPatches: rwdynvb_nullbuffer_crash - bajty hry nesedi s 1.0 US na 0x7F5A00, patch "
                    "nenainstalovan");
}
bool UninstallDynVbFix() {
  if (!g_dynVbInstalled) return true;
  if (!Unhook(Detour::kDynVb)) return false;  // the detour may still hand out the spare
  // Drops only our own reference. Buffers already handed to the game carry theirs and stay valid.
  ReleaseSpare();
  g_dynVbInstalled = false;
  return true;
}

// Refuses only when everything is known: the menu flag reads 0, the mode is not kCamModeNoTarget,
// the camera index is in range and its target reads as 0. A failed read or a fault in cameraMode
// leaves the call to the game.
bool RadarCallsGame(FunctionRef<uint32_t()> cameraMode) {
  uint8_t menu = 1;
  if (!Mem().ReadValue(kMenuActive, menu) || menu != 0) return true;
  uint32_t mode = kCamModeNoTarget;
  if (!RunGuarded([&] { mode = cameraMode(); }) || mode == kCamModeNoTarget) return true;
  uint8_t index = 0;
  // The index comes from game memory and is used as an array index below, so it is bounded first.
  // Index 1 reads the target at kCamTargets + kCamStride.
  if (!Mem().ReadValue(kActiveCamIndex, index) || index >= kCamCount) return true;
  uint32_t target = 0;
  if (!Mem().ReadValue(kCamTargets + index * kCamStride, target) || target != 0) return true;
  uint64_t n = 0;
  if (g_radarLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: radar_camtarget_crash - camera target is NULL, skipped CalculateCachedSinCos (#%u) - this "
            "would have crashed at 0x0058370A",
            static_cast<unsigned>(n));
  }
  return false;
}

// Unlike the radar check, doubt here means skipping: a null record or entity, a missing model or a
// failed read answers false, without a log line. `function` serves only the log.
bool ColShadowCallsGame(uint32_t record, uint32_t function, FunctionRef<uint32_t(uint32_t)> colModel) {
  uint32_t entity = 0;
  if (record == 0 || !Mem().ReadValue(record, entity) || entity == 0) return false;
  uint32_t model = 0;
  if (!RunGuarded([&] { model = colModel(entity); }) || model == 0) return false;
  uint32_t data = 0;
  if (!Mem().ReadValue(model + kColModelData, data)) return false;
  // No collision data, or a count below 1, means no shadow arrays to check, so the game runs.
  if (data == 0) return true;
  int32_t tris = 0, verts = 0;
  uint32_t vertPtr = 0, triPtr = 0;
  if (!Mem().ReadValue(data + kColShadowTriCount, tris) || !Mem().ReadValue(data + kColShadowVertCount, verts) ||
      !Mem().ReadValue(data + kColShadowVerts, vertPtr) || !Mem().ReadValue(data + kColShadowTris, triPtr))
    return false;
  if (tris < 1 || verts < 1) return true;
  // The counts are capped before they are multiplied, so garbage cannot ask for a huge probe. They
  // are at least 1 here, so the casts to size_t cannot wrap a negative. With 6 vertices, 6 *
  // kColShadowVertSize bytes must be readable.
  if (tris <= kColShadowMaxCount && verts <= kColShadowMaxCount &&
      GtaPatches::ProbeReadable(vertPtr, static_cast<size_t>(verts) * kColShadowVertSize) &&
      GtaPatches::ProbeReadable(triPtr, static_cast<size_t>(tris) * kColShadowTriSize))
    return true;
  uint64_t n = 0;
  if (g_colShadowLog.ShouldLog(&n)) {
    const uint16_t modelId = Mem().ReadOr<uint16_t>(entity + kEntityModel, 0);
    FixLine(core::kLogWrn,
            "GtaPatches: colshadow_stale_crash - entity 0x%08X (model %u) colData 0x%08X claims %d shadow tris / %d "
            "verts but m_pShadowVertices=0x%08X m_pShadowTriangles=0x%08X; skipped 0x%08X (#%u) - this would have "
            "crashed at 0x0040F64C",
            entity, static_cast<unsigned>(modelId), data, tris, verts, vertPtr, triPtr, function,
            static_cast<unsigned>(n));
  }
  return false;
}

// The two fallbacks to 0 act differently: an unreadable first word passes the call to the game,
// while an unreadable raster counts as missing and skips it.
bool EnvMapUseCallsGame(uint32_t object) {
  if (object == 0) return false;
  const uint32_t first = Mem().ReadOr<uint32_t>(object, 0);
  if (first == 0 || Mem().ReadOr<uint32_t>(first + kEnvMapRaster, 0) != 0) return true;
  uint64_t n = 0;
  if (g_envMapUseLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: envmap_null_raster - odrazovou texturu se nepodarilo vyrobit, preskakuji jeji pouziti (#%u) - "
            "tohle by spadlo na 0x00705D48",
            static_cast<unsigned>(n));
  }
  return false;
}

uint32_t EnvMapRebuild(FunctionRef<uint32_t()> rebuild) {
  const uintptr_t device = Env().currentDevice != nullptr ? Env().currentDevice() : 0;
  // With no known device there is nothing to test, so the rebuild runs under the guard alone.
  bool usable = device == 0;
  if (!usable) {
    render::HResult hr = render::kD3dErrInvalidCall;
    // A faulting test counts as unusable here, the opposite of DeviceLost.
    usable = RunGuarded([&] { hr = Env().device->TestCooperativeLevel(device); }) && hr == render::kD3dOk;
  }
  if (!usable) {
    uint64_t n = 0;
    if (g_envMapDeviceLog.ShouldLog(&n)) {
      FixLine(core::kLogWrn,
              "GtaPatches: envmap_null_raster - grafické zařízení není použitelné, přeskakuji obnovu odrazových "
              "textur (#%u) - jinak by se uložily prázdné odkazy a příští průchod by spadl na 0x00706890",
              static_cast<unsigned>(n));
    }
    return 0;
  }
  uint32_t result = 0;
  // A fault abandons the rebuild midway and the caller gets 0, the same answer as for an unusable
  // device.
  if (!RunGuarded([&] { result = rebuild(); })) {
    if (g_envMapFaultLog.ShouldLog()) {
      FixLine(core::kLogErr,
              "GtaPatches: envmap_null_raster - obnova odrazových textur spadla i při zdravém zařízení; zachyceno, "
              "odrazy tenhle snímek nebudou");
    }
    return 0;
  }
  return result;
}

// Tests only for null; the clump itself is not read.
bool AnimAssocCallsGame(uint32_t clump) {
  if (clump != 0) return true;
  uint64_t n = 0;
  if (g_animAssocLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: animassoc_noclump_crash - postava nema telo, ruseni jejich animacnich vazeb preskakuji (#%u) "
            "- tohle by spadlo na 0x004D6C0A",
            static_cast<unsigned>(n));
  }
  return false;
}

bool VehicleFadeCallsGame(uint32_t vehicle) {
  if (vehicle == 0) return false;
  // An unreadable field reads as 0 and is treated like a vehicle without an RwObject.
  if (Mem().ReadOr<uint32_t>(vehicle + kEntityRwObject, 0) != 0) return true;
  uint64_t n = 0;
  if (g_vehicleFadeLog.ShouldLog(&n)) {
    // The pointer as the game's C runtime prints %p: eight upper-case digits.
    FixLine(core::kLogWrn, "GtaPatches: vehicle_noclump_alpha - skipped fade for vehicle %08X with NULL RwObject (#%u)",
            vehicle, static_cast<unsigned>(n));
  }
  return false;
}

bool TexFindCallsGame(uint32_t dictionary, uint32_t name) {
  if (dictionary != 0) return true;
  uint64_t n = 0;
  if (g_texFindLog.ShouldLog(&n)) {
    // Room for 32 characters and the terminator, matching the %.32s below.
    char buf[33];
    const std::string_view text = GameName(name, buf, sizeof buf);
    FixLine(core::kLogWrn,
            "GtaPatches: texfind_nulldict_crash - hra hleda texturu '%.32s' v prazdnem slovniku, odpovidam "
            "\"nenalezeno\" (#%u) - tohle by spadlo na 0x007F39FB",
            text.empty() ? "(bez jmena)" : buf, static_cast<unsigned>(n));
  }
  return false;
}

// Returns 1 with a buffer in *out or 0 with null there when the device is lost; otherwise the
// game's own answer. Pruning comes first so that the game does not meet a node without buffers in
// its list.
int32_t CreateDynamicVertexBuffer(uint32_t size, uint32_t out, FunctionRef<int32_t()> game, bool haveGame) {
  PruneDynamicVertexBuffers();
  const uint32_t device = Mem().ReadOr<uint32_t>(kRwD3d9Device, 0);
  // A device pointer that cannot be read becomes 0, which is not lost: no spare is made and the
  // game decides.
  if (!DeviceLost(device)) {
    EnsureSpare(device);
    return haveGame ? game() : 0;
  }
  // A request of exactly kSpareVertexBufferBytes still fits; one byte more takes the null path
  // below.
  if (g_spare != 0 && size <= kSpareVertexBufferBytes) {
    // The game Releases what it is handed, so each hand-out carries its own reference.
    RunGuarded([&] { Env().device->AddRef(g_spare); });
    if (out != 0) Mem().WriteValue(out, static_cast<uint32_t>(g_spare));
    uint64_t n = 0;
    if (g_dynVbSpareLog.ShouldLog(&n)) {
      FixLine(core::kLogWrn,
              "GtaPatches: rwdynvb_nullbuffer_crash - zarizeni je ztracene, misto vertex bufferu (%u B) davam "
              "nahradni v systemove pameti (#%u); borderless_fullscreen=1 by tohle obeslo",
              size, static_cast<unsigned>(n));
    }
    return 1;
  }
  // Overwrites whatever the caller had in its variable, so it cannot take an old value for a new
  // buffer.
  if (out != 0) Mem().WriteValue(out, uint32_t{0});
  uint64_t n = 0;
  if (g_dynVbNullLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: rwdynvb_nullbuffer_crash - zarizeni je ztracene a nahradni buffer %s (pozadavek %u B); "
            "vracim NULL a volajici na nem NEJSPIS spadne na 0x007F5C0E (#%u)",
            g_spare != 0 ? "je moc maly" : "jeste nevznikl", size, static_cast<unsigned>(n));
  }
  return 0;
}

// Gives the bare address without adding a reference.
uintptr_t SpareVertexBuffer() { return g_spare; }
uintptr_t SpareVertexBufferDevice() { return g_spareDevice; }

// Only forgets the state: nothing is unhooked and the spare is not released.
void ResetDetourFixesForTest() {
  for (void*& t : g_trampolines) t = nullptr;
  g_envMapInstalled = g_animAssocInstalled = g_vehicleFadeInstalled = g_texFindInstalled = g_dynVbInstalled = false;
  g_spare = g_spareDevice = 0;
  for (RateLimiter* l : {&g_radarLog, &g_colShadowLog, &g_envMapUseLog, &g_envMapDeviceLog, &g_envMapFaultLog,
                         &g_animAssocLog, &g_vehicleFadeLog, &g_texFindLog, &g_dynVbPruneLog, &g_dynVbSpareLog,
                         &g_dynVbNullLog})
    l->Reset();
}

}  // namespace qv::fixes::crash
