/*
 * Builds the simulated game that the crash fix tests run on. The constructor points the fixes'
 * global environment at a private hook manager, a recording log and a fake device, resets the
 * fixes, then lays the stock bytes they check. Hook calls go through a scripted kit, which records
 * them and answers as the test asked. The kit and the current device are shared globals, so the
 * constructor clears both before each case.
 */
#include "crashfix/crashfix_fixture.h"

#include <cstdio>

#include "fixes/crash/detour_fixes.h"
#include "fixes/crash/redirect_fixes.h"
#include "platform/minhook/minhook.h"

namespace qv::test {
namespace {

using fixes::crash::Detour;
using fixes::crash::Redirect;
using fixes::crash::VerifiedSite;
using platform::MH_OK;

std::string Hex(uintptr_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(v));
  return b;
}

// The entries are captureless lambdas used as plain function pointers, which is why their state
// lives in `Kit()`.
const core::HookManager::Backend kScriptedKit = {
    [] { return MH_OK; },
    [](void* target, void*, void** original) {
      const uintptr_t t = reinterpret_cast<uintptr_t>(target);
      Kit().calls.push_back("create " + Hex(t));
      // A refused create is still recorded, but leaves `*original` unwritten.
      if (Kit().refuse.count(t) != 0) return platform::MH_ERROR_MEMORY_ALLOC;
      *original = reinterpret_cast<void*>(t + kTrampolineBias);
      return MH_OK;
    },
    [](void* target) {
      Kit().calls.push_back("enable " + Hex(reinterpret_cast<uintptr_t>(target)));
      return MH_OK;
    },
    [](void* target) {
      const uintptr_t t = reinterpret_cast<uintptr_t>(target);
      Kit().calls.push_back("disable " + Hex(t));
      const auto it = Kit().disable.find(t);
      return it != Kit().disable.end() ? it->second : MH_OK;
    },
    [](void* target) {
      Kit().calls.push_back("remove " + Hex(reinterpret_cast<uintptr_t>(target)));
      return MH_OK;
    },
};

uint32_t Injected(Redirect which) { return ReplacementFor(static_cast<size_t>(which)); }
uintptr_t Current() { return g_currentDevice; }
void* DetourMarker(Detour which) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0xDE000 + static_cast<int>(which))); }

// Maps two pages so that a site near the end of its page is covered: 0x4C7364 maps 0x4C7000 up to
// 0x4C9000.
void Lay(SimMemory& sim, const VerifiedSite& s) {
  sim.Map(s.address & ~0xFFFu, 0x2000, SimMemory::kReadCode);
  sim.Poke(s.address, s.bytes, s.length);
}

}  // namespace

ScriptedKit& Kit() {
  static ScriptedKit kit;
  return kit;
}

render::HResult FakeFixDevice::TestCooperativeLevel(uintptr_t d) {
  calls.push_back("tcl " + Hex(d));
  if (tclFaults) throw 1;  // the guard turns it into a fault
  return tcl;
}

render::HResult FakeFixDevice::CreateVertexBuffer(uintptr_t d, uint32_t length, uint32_t usage, uint32_t fvf,
                                                  uint32_t pool, uintptr_t* out) {
  calls.push_back("create " + Hex(d) + " " + std::to_string(length) + " " + std::to_string(usage) + " " +
                  std::to_string(fvf) + " " + std::to_string(pool));
  // On failure `*out` and the counts stay as they were.
  if (createResult != render::kD3dOk) return createResult;
  *out = nextBuffer;
  refs[nextBuffer] = 1;
  nextBuffer += 0x100;
  return render::kD3dOk;
}

uint32_t FakeFixDevice::AddRef(uintptr_t o) {
  calls.push_back("addref " + Hex(o));
  return static_cast<uint32_t>(++refs[o]);
}

// A count that reaches zero stays in the map, so a test can still read it after the last release.
uint32_t FakeFixDevice::Release(uintptr_t o) {
  calls.push_back("release " + Hex(o));
  return static_cast<uint32_t>(--refs[o]);
}

CrashFixFixture::CrashFixFixture() : hooks(kScriptedKit), saved_(fixes::crash::Env()) {
  Kit() = ScriptedKit{};
  g_currentDevice = 0;
  // Replaced before the resets, so whatever they do through the environment reaches the fakes.
  fixes::crash::Env() = {&hooks, &log, &device, &Current, &Injected, &DetourMarker};
  fixes::crash::ResetRedirectFixesForTest();
  fixes::crash::ResetDetourFixesForTest();
  LayStockBytes();
}

CrashFixFixture::~CrashFixFixture() {
  fixes::crash::ResetRedirectFixesForTest();
  fixes::crash::ResetDetourFixesForTest();
  // Restored last in the body: the log, device and hook manager it pointed at are destroyed right
  // after.
  fixes::crash::Env() = saved_;
}

void CrashFixFixture::LayStockBytes() {
  namespace c = fixes::crash;
  for (const c::RedirectRow& r : c::kRedirects) {
    for (const VerifiedSite& s : r.sites) Lay(sim, s);
  }
  for (auto sites : {std::span<const VerifiedSite>(c::kColShadowSites), std::span<const VerifiedSite>(c::kEnvMapUseSites),
                     std::span<const VerifiedSite>(c::kEnvMapRebuildSites), std::span<const VerifiedSite>(c::kAnimAssocSites),
                     std::span<const VerifiedSite>(c::kVehicleFadeSites), std::span<const VerifiedSite>(c::kTexFindSites),
                     std::span<const VerifiedSite>(c::kDynVbSites)}) {
    for (const VerifiedSite& s : sites) Lay(sim, s);
  }
}

}  // namespace qv::test
