/*
 * Puts the two caves into samp.dll and supplies the routine the dialog cave calls. That routine
 * returns the manager's state block or, when there is none, tries to create one through the
 * device. A created block, or the no-op block after a failed creation, is stored back in the
 * manager, so later calls take the short path or the timed retry. Miss count and times live in the
 * singleton.
 */
#include "fixes/samp_caves/samp_cave_fixes.h"

#include "core/log/log.h"
#include "fixes/samp_caves/cave_install.h"
#include "fixes/samp_caves/null_state_block.h"
#include "platform/game_call.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

#if defined(__i386__)
// The cave's call target: cdecl, the manager on the stack, the caller pops it.
extern "C" uint32_t __attribute__((cdecl)) QvFixStateBlock(uint32_t manager) {
  return qv::fixes::SampDxutFix::Instance().FixStateBlock(manager);
}
#endif

namespace qv::fixes {
namespace {

// IDirect3DDevice9::CreateStateBlock(this, type, out), through the device's table.
using CreateStateBlockRoutine = platform::GameRoutine<platform::CallConv::kStdcall,
                                                      uint32_t(uint32_t device, uint32_t type, uint32_t* out)>;

// The last text is a format taking the site's offset and the cave address, in that order; the
// others are printed as they are.
constexpr CaveTexts kDxutTexts{
    "SampDxutFix: signatura CDXUTDialog::OnRender nenalezena (nezname samp.dll) - preskoceno",
    "SampDxutFix: cave alloc failed",
    "SampDxutFix: cave VirtualProtect(RX) failed",
    "SampDxutFix: VirtualProtect failed",
    "SampDxutFix: CDXUTDialog::OnRender chranen proti NULL state blocku (samp.dll+0x%X, cave 0x%08X)",
};

constexpr CaveTexts kF5Texts{
    "SampF5Fix: vehicle-histogram signature not found (unrecognised samp.dll) - skipped",
    "SampF5Fix: cave alloc failed",
    "SampF5Fix: cave VirtualProtect(RX) failed",
    "SampF5Fix: VirtualProtect failed",
    "SampF5Fix: installed at samp.dll+0x%X (cave 0x%08X)",
};

CaveBlock DxutCave(uint32_t cave, uint32_t site) { return BuildDxutCave(cave, site, SampDxutFix::FixStateBlockEntry()); }

}  // namespace

SampDxutFix& SampDxutFix::Instance() {
  static SampDxutFix fix;
  return fix;
}

SampF5Fix& SampF5Fix::Instance() {
  static SampF5Fix fix;
  return fix;
}

uint32_t SampDxutFix::FixStateBlockEntry() {
#if defined(__i386__)
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&QvFixStateBlock));
#else
  return kFixStateBlockMarker;
#endif
}

bool SampDxutFix::Install(uint32_t base, uint32_t size) {
  const CaveResult r = InstallCave(base, size, kDxutSignature, kDxutTexts, &DxutCave);
  // The release store pairs with the acquire load in IsInstalled. The cave is already live by
  // then, so the flag can lag behind the diverted code.
  if (r.ok) installed_.store(true, std::memory_order_release);
  return r.ok;
}

bool SampF5Fix::Install(uint32_t base, uint32_t size) {
  const CaveResult r = InstallCave(base, size, kF5Signature, kF5Texts, &BuildF5Cave);
  if (r.ok) installed_.store(true, std::memory_order_release);
  return r.ok;
}

uint32_t SampDxutFix::FixStateBlock(uint32_t manager) {
  uint32_t result = gta::NullStateBlockAddress();
  uint32_t now = 0;
  // A fault during the lookup or creation also ends in the no-op block, because the cave
  // dereferences the returned value straight away.
  if (!platform::RunGuarded([&] { result = FixStateBlockUnguarded(manager, &now); }))
    return gta::NullStateBlockAddress();
  return result;
}

uint32_t SampDxutFix::FixStateBlockUnguarded(uint32_t manager, uint32_t* nowOut) {
  platform::GameMemory& mem = platform::Mem();
  const uint32_t nullBlock = gta::NullStateBlockAddress();
  uint32_t block = 0;
  if (!mem.ReadValue(manager, block)) return nullBlock;
  if (block != 0 && block != nullBlock) return block;

  ++misses_;
  const uint32_t now = platform::Os().TickCount();
  *nowOut = now;
  // Only the no-op block is throttled; a null goes straight to creation. With the last attempt at
  // 1000, a call at 1400 gives 400 < 500 and returns, one at 1500 tries again. Unsigned
  // subtraction stays right when the tick count wraps.
  if (block == nullBlock && now - lastCreateTick_ < kStateBlockRetryMs) return nullBlock;
  lastCreateTick_ = now;

  uint32_t device = 0;
  // A failed read leaves device at 0, which skips the call and keeps hr as an invalid call.
  mem.ReadValue(manager + kManagerDeviceOffset, device);
  uint32_t hr = gta::kD3dErrInvalidCall;
  uint32_t created = 0;
  if (device != 0) {
    uint32_t table = 0, entry = 0;
    // Returning here stores nothing, so a null in the manager is tried again on the next call
    // without the wait.
    if (!mem.ReadValue(device, table) || !mem.ReadValue(table + 4u * kDeviceCreateStateBlockSlot, entry))
      return nullBlock;
    const CreateStateBlockRoutine create(entry, "IDirect3DDevice9::CreateStateBlock");
    if (!create.CallGuarded(&hr, device, kStateBlockTypeAll, &created)) return nullBlock;
  }
  if (hr == 0 && created != 0) {
    mem.WriteValue(manager, created);
    core::LogF(core::kLogInf,
               "SampDxutFix: SA:MP melo v CDXUTDialogResourceManager %s state block - vytvoren znovu (misses=%u)",
               block == nullBlock ? "jen nahradni" : "NULL", misses_);
    return created;
  }
  // warned_ lets the first warning out whatever the tick count; later ones come at least 5000 ms
  // apart.
  if (!warned_ || now - lastWarnTick_ >= kStateBlockWarnMs) {
    warned_ = true;
    lastWarnTick_ = now;
    core::LogF(core::kLogWrn,
               "SampDxutFix: CDXUTDialog::OnRender bez state blocku (CreateStateBlock hr=0x%08lX, device=%p) - "
               "kreslim s no-op nahradou, aby klient nespadl (misses=%u)",
               static_cast<unsigned long>(hr), reinterpret_cast<void*>(static_cast<uintptr_t>(device)), misses_);
  }
  // Storing the substitute puts the next call under the retry limit instead of creating again at
  // once.
  mem.WriteValue(manager, nullBlock);
  return nullBlock;
}

}  // namespace qv::fixes
