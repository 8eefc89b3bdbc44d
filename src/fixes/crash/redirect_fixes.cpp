/*
 * Points single call instructions in the game at replacements and holds the decisions those
 * replacements make. InstallRedirect records in g_state the bytes it found and the bytes it wrote,
 * and UninstallRedirect needs both to put the site back. The decision functions receive the game's
 * routines as callables and fall back to a dummy, a zero, a scratch read or a second lookup where
 * the usual path has nothing to work with. CutsceneVehicleRead instead sets the callback through
 * which CutsceneTextureFind can run later. Fallback messages pass through a limiter per fix,
 * because these paths can repeat often.
 */
#include "fixes/crash/redirect_fixes.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "fixes/crash/crash_fix_env.h"
#include "fixes/patches/gta_patches.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/rate_limit.h"

namespace qv::fixes::crash {
namespace {

using platform::Mem;
using platform::RateLimiter;

// One record per redirect. Both byte arrays are meaningful only once an install has succeeded;
// uninstalling clears the flag but leaves the bytes.
struct RedirectState {
  bool installed = false;
  uint8_t savedCall[kCallLength] = {};
  uint8_t ourCall[kCallLength] = {};  // only over this is the saved call written back
};
RedirectState g_state[kRedirectCount];

// Separate limiters keep a flood from one fix from using up another fix's messages.
RateLimiter g_pedskelLog{4, 100};
RateLimiter g_pedtaskLog{4, 500};
RateLimiter g_animblockLog{4, 500};
RateLimiter g_pedanimLog{3, 500};
RateLimiter g_texreadLog{3, 200};
RateLimiter g_cutsceneLog{4, 250};

// The enum value is the index into both arrays, so kRedirects must list its rows in the order of
// Redirect.
const RedirectRow& Row(Redirect which) { return kRedirects[static_cast<size_t>(which)]; }
RedirectState& State(Redirect which) { return g_state[static_cast<size_t>(which)]; }

constexpr size_t kNameChars = 64;  // a name printed from game memory is cut here

}  // namespace

// Returns true at once when already installed; a second write would save our own call as the stock
// one.
bool InstallRedirect(Redirect which) {
  const RedirectRow& row = Row(which);
  RedirectState& st = State(which);
  if (st.installed) return true;
  // Every site of the row is compared before anything is written, so an unexpected game build is
  // left untouched.
  for (const VerifiedSite& s : row.sites) {
    if (!GtaPatches::VerifyBytes(s.address, s.bytes, s.length)) {
      FixLine(core::kLogWrn, "%s", row.mismatch);
      return false;
    }
  }
  // A 0 means that no replacement can be called in this build, so the site keeps its stock call.
  const uint32_t replacement = Env().replacement != nullptr ? Env().replacement(which) : 0;
  if (replacement == 0) return false;
  // E8 takes a displacement from the end of the call. For a site at 0x00401000 and a replacement
  // at 0x10002000 it is 0x10002000 - 0x00401005 = 0x0FC00FFB, stored low byte first as FB 0F C0
  // 0F. A replacement below the site wraps in unsigned arithmetic to the right negative
  // displacement.
  const uint32_t rel = replacement - (row.site + static_cast<uint32_t>(kCallLength));
  const uint8_t call[kCallLength] = {kCallOpcode, static_cast<uint8_t>(rel), static_cast<uint8_t>(rel >> 8),
                                     static_cast<uint8_t>(rel >> 16), static_cast<uint8_t>(rel >> 24)};
  uint8_t saved[kCallLength] = {};
  // The old bytes go to a local first, so a failed write leaves the record as it was.
  if (!GtaPatches::WriteProtected(row.site, call, saved, kCallLength)) return false;
  std::memcpy(st.savedCall, saved, kCallLength);
  std::memcpy(st.ourCall, call, kCallLength);
  st.installed = true;
  return true;
}

bool UninstallRedirect(Redirect which) {
  RedirectState& st = State(which);
  if (!st.installed) return true;
  const RedirectRow& row = Row(which);
  // Another module's call over ours stays: writing the stock call back would undo its patch.
  if (!GtaPatches::VerifyBytes(row.site, st.ourCall, kCallLength)) {
    FixLine(core::kLogWrn,
            "GtaPatches: %s - the call at 0x%08X was rewritten by another module since - its bytes stay and the fix "
            "stays on",
            row.id, row.site);
    return false;
  }
  // On a failed write the flag stays set, so the redirect still counts as installed and a later
  // call can try again.
  if (!GtaPatches::WriteProtected(row.site, st.savedCall, nullptr, kCallLength)) return false;
  st.installed = false;
  return true;
}

bool RedirectInstalled(Redirect which) { return State(which).installed; }
// All zero until the first successful install; the bytes remain readable after an uninstall.
const uint8_t* SavedCall(Redirect which) { return State(which).savedCall; }

int32_t FindModelId(uint32_t info) {
  // Only when a line is logged: one read of the whole table.
  std::vector<uint32_t> table(static_cast<size_t>(kModelIdCount));
  if (!Mem().Read(kModelInfoTable, table.data(), table.size() * sizeof(uint32_t))) return -1;
  for (size_t id = 0; id < table.size(); ++id) {
    if (table[id] == info) return static_cast<int32_t>(id);
  }
  return -1;
}

// The size includes the terminator: with size 4 the name "abcdef" gives "abc". The returned view
// points into buf and lives no longer than it.
std::string_view GameName(uint32_t name, char* buf, size_t size) {
  // buf is not written on this path, so a caller must look at the name or the view before printing
  // buf.
  if (name == 0 || size == 0) return {};
  size_t n = 0;
  while (n + 1 < size) {
    char c = 0;
    // Reading one character at a time keeps the part of a name that lies before unreadable memory.
    if (!Mem().ReadValue(name + static_cast<uint32_t>(n), c) || c == 0) break;
    buf[n++] = c;
  }
  buf[n] = 0;
  return std::string_view(buf, n);
}

// Calls build only for a clump that can be read and yields a skinned atomic; otherwise it returns
// 0 without building.
uint32_t PedSkelHitCol(uint32_t info, uint32_t clump, FunctionRef<uint32_t(uint32_t)> skinnedAtomic,
                       FunctionRef<uint32_t()> build) {
  bool usable = GtaPatches::ProbeReadable(clump, kClumpProbeBytes);
  if (usable) {
    uint32_t atomic = 0;
    // The lookup follows pointers inside the clump that the probe did not cover, so it runs
    // guarded. A guarded run that fails counts the same as an atomic of 0.
    usable = platform::RunGuarded([&] { atomic = skinnedAtomic(clump); }) && atomic != 0;
  }
  if (usable) return build();
  uint64_t n = 0;
  if (g_pedskelLog.ShouldLog(&n)) {
    const int32_t model = FindModelId(info);
    // Only the wording of the message depends on this; the build is skipped for other models too.
    const bool cast = model >= kFirstCastSlot && model <= kLastCastSlot;
    FixLine(core::kLogWrn,
            "GtaPatches: pedskel_hitcol_crash - model %d (info 0x%08X) was handed a clump (0x%08X) with no skinned "
            "atomic, so it has no bone hierarchy; skipped building its hit col model (#%u) - this would have crashed "
            "at 0x007C51A8%s",
            model, info, clump, static_cast<unsigned>(n),
            cast ? " - THIS IS A CUTSCENE CAST SLOT; if it is an actor rather than a prop, its clump arrived WITHOUT A "
                   "SKELETON"
                 : "");
  }
  return 0;
}

// Passes a real task through unchanged. The dummy is returned even when the limiter holds the
// message back.
uint32_t PedActiveTask(FunctionRef<uint32_t()> activeTask, uint32_t dummyTask) {
  const uint32_t task = activeTask();
  if (task != 0) return task;
  uint64_t n = 0;
  if (g_pedtaskLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: pedtask_nulltask_crash - ped has no active task, answered with a dummy of type %d instead of "
            "NULL (#%u) - this would have crashed at 0x005E5E85",
            kDummyTaskType, static_cast<unsigned>(n));
  }
  return dummyTask;
}

// The game's search always runs first, so the dummy block replaces only a failed search.
uint32_t AnimBlockByName(uint32_t name, FunctionRef<uint32_t()> find, uint32_t dummyBlock) {
  const uint32_t block = find();
  if (block != 0) return block;
  uint64_t n = 0;
  if (g_animblockLog.ShouldLog(&n)) {
    char buf[kNameChars + 1];
    const std::string_view text = GameName(name, buf, sizeof buf);
    FixLine(core::kLogWrn,
            "GtaPatches: animblock_missing_crash - animacni blok '%s' v teto hre neni, odpovidam atrapou misto NULL "
            "(#%u) - tohle by spadlo na 0x0048C3A9",
            text.empty() ? "(bez jmena)" : buf, static_cast<unsigned>(n));
  }
  return dummyBlock;
}

// The check comes before the call because blend itself would use the null clump.
uint32_t BlendAnimation(uint32_t clump, int32_t group, int32_t anim, FunctionRef<uint32_t()> blend) {
  if (clump != 0) return blend();
  uint64_t n = 0;
  if (g_pedanimLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: pedanim_noclump_crash - postava jeste nema telo, animaci %d ze skupiny %d preskakuji (#%u) - "
            "tohle by spadlo na 0x004D463C",
            anim, group, static_cast<unsigned>(n));
  }
  return 0;
}

// With no destination buffer the data is still read, into scratch, so the stream moves past these
// pixels and the next read starts where the game expects it.
uint32_t ReadTexturePixels(uint32_t stream, uint32_t buffer, uint32_t length,
                           FunctionRef<uint32_t(uint32_t, uint32_t, uint32_t)> read, uint32_t scratch) {
  if (buffer != 0) return read(stream, buffer, length);
  uint64_t n = 0;
  if (g_texreadLog.ShouldLog(&n)) {
    FixLine(core::kLogWrn,
            "GtaPatches: texread_nulllock_crash - RwRasterLock selhal (zarizeni ztracene), %u B pixelu textury ctu do "
            "kose misto na NULL (#%u) - textura zustane cerna, hra by jinak spadla na 0x007ECABB",
            length, static_cast<unsigned>(n));
  }
  uint32_t total = 0;
  while (total < length) {
    // Each chunk overwrites the last one in scratch. A length of kScratchBytes + 10 takes one full
    // chunk and then one of 10.
    const uint32_t chunk = std::min(length - total, kScratchBytes);
    const uint32_t got = read(stream, scratch, chunk);
    // More than was asked (an error's -1 among them) is no count of bytes:
    // adding it would overshoot the total.
    if (got == 0 || got > chunk) break;
    total += got;
  }
  // Less than length when the stream ended or failed early, so the caller sees a short read.
  return total;
}

uint32_t CutsceneVehicleRead(FunctionRef<void()> searchVehicle, FunctionRef<uint32_t(uint32_t)> setFindCallback,
                             uint32_t ourFind) {
  searchVehicle();
  // Set after the search has returned, so ourFind replaces any callback the search may have set.
  return setFindCallback(ourFind);
}

// The vehicle lookup has priority, and the chain is searched only after it misses. A miss in both
// returns 0 without a message.
uint32_t CutsceneTextureFind(uint32_t name, FunctionRef<uint32_t(uint32_t)> vehicleFind,
                             FunctionRef<uint32_t(uint32_t)> chainFind) {
  const uint32_t vehicle = vehicleFind(name);
  if (vehicle != 0) return vehicle;
  const uint32_t found = chainFind(name);
  if (found == 0) return 0;
  uint64_t n = 0;
  if (g_cutsceneLog.ShouldLog(&n)) {
    // Room for 32 characters and the terminator, matching the %.32s below.
    char buf[33];
    const std::string_view text = GameName(name, buf, sizeof buf);
    FixLine(core::kLogInf,
            "GtaPatches: cutscene_txd_parent - '%.32s' was not in vehicle.txd nor in the current dictionary; found it "
            "up the TXD parent chain instead (#%u). Without this the material would have drawn untextured.",
            name == 0 ? "?" : (text.empty() ? "" : buf), static_cast<unsigned>(n));
  }
  return found;
}

// Clears only the records and limiters; a call still written at a site is not put back.
void ResetRedirectFixesForTest() {
  for (RedirectState& st : g_state) st = RedirectState{};
  for (RateLimiter* l : {&g_pedskelLog, &g_pedtaskLog, &g_animblockLog, &g_pedanimLog, &g_texreadLog, &g_cutsceneLog})
    l->Reset();
}

}  // namespace qv::fixes::crash
