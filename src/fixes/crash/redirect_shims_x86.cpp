// The replacements the redirected calls reach, each in its callee's calling
// convention, and the dummy task, animation block and scratch buffer handed
// to the game. They only forward to the decisions.
#include "fixes/crash/crash_fix_env.h"
#include "fixes/crash/redirect_fixes.h"

namespace qv::fixes::crash {
namespace {

// The convention decides who removes stack arguments: fastcall and thiscall callees pop their own,
// cdecl leaves them to the caller. A mismatch would shift the game's stack pointer after the call.
#define QV_FASTCALL __attribute__((fastcall))
#define QV_THISCALL __attribute__((thiscall))
#define QV_CDECL __attribute__((cdecl))

// Loses nothing here, as pointers are 32 bits wide in an x86 build.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The dummy task: eight operations in the game task's slot order, each
// popping what the game pushes for it (kDummyTaskOpArgs).
uint32_t QV_THISCALL TaskOp0(void*, uint32_t) { return 0; }
// Fills slots 1 to 3, whose operations take nothing beyond the object.
uint32_t QV_THISCALL TaskOpNone(void*) { return 0; }
int32_t QV_THISCALL TaskType(void*) { return kDummyTaskType; }
uint32_t QV_THISCALL TaskOp5(void*, uint32_t) { return 0; }
// Three words, so it pops 12 bytes on return; the parameters are unused but their count must stay.
uint32_t QV_THISCALL TaskOp6(void*, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t QV_THISCALL TaskOp7(void*, uint32_t) { return 0; }

// The position is the slot the game calls through, so the order must not change; TaskType has to
// sit at slot 4.
const void* const kDummyTaskTable[kDummyTaskOps] = {
    reinterpret_cast<const void*>(&TaskOp0),    reinterpret_cast<const void*>(&TaskOpNone),
    reinterpret_cast<const void*>(&TaskOpNone), reinterpret_cast<const void*>(&TaskOpNone),
    reinterpret_cast<const void*>(&TaskType),   reinterpret_cast<const void*>(&TaskOp5),
    reinterpret_cast<const void*>(&TaskOp6),    reinterpret_cast<const void*>(&TaskOp7)};
static_assert(kDummyTaskTypeSlot == 4 && kDummyTaskOpArgs[0] == 1 && kDummyTaskOpArgs[5] == 1 &&
                  kDummyTaskOpArgs[6] == 3 && kDummyTaskOpArgs[7] == 1,
              "the operations above pop these counts");

// The task's fields past its table read as zero.
struct DummyTask {
  // Must stay first: the game finds an object's virtual table at offset 0.
  const void* const* table;
  // With the table pointer this makes 16 words, or 64 bytes.
  uint32_t fields[15];
};
// One static object serves every ped without a task, so anything the game writes into it is shared
// and stays.
DummyTask g_dummyTask{kDummyTaskTable, {}};
alignas(4) uint8_t g_dummyAnimBlock[kDummyAnimBlockBytes] = {};
// Only a place to discard pixels; nothing here reads it back.
alignas(16) uint8_t g_scratch[kScratchBytes];

// Fastcall puts info in ecx and the second parameter in edx, which leaves clump on the stack, just
// where a thiscall caller puts it. edx is handed on unchanged.
uint32_t QV_FASTCALL PedskelReplacement(uint32_t info, uint32_t edx, uint32_t clump) {
  return PedSkelHitCol(
      info, clump, [](uint32_t c) { return kClumpSkinnedAtomic(c); },
      [&] { return kBuildHitColModel(info, edx, clump); });
}

// The decision returns either the game's task or the address of the shared dummy.
uint32_t QV_FASTCALL PedtaskReplacement(uint32_t object, uint32_t edx) {
  return PedActiveTask([&] { return kActiveTask(object, edx); }, Addr(&g_dummyTask));
}

uint32_t QV_CDECL AnimblockReplacement(uint32_t name) {
  return AnimBlockByName(name, [&] { return kFindAnimBlock(name); }, Addr(g_dummyAnimBlock));
}

// delta matters only to the game's function, so the lambda carries it past the decision.
uint32_t QV_CDECL PedanimReplacement(uint32_t clump, int32_t group, int32_t anim, float delta) {
  return BlendAnimation(clump, group, anim, [&] { return kBlendAnimation(clump, group, anim, delta); });
}

uint32_t QV_CDECL TexreadReplacement(uint32_t stream, uint32_t buffer, uint32_t length) {
  return ReadTexturePixels(
      stream, buffer, length, [](uint32_t s, uint32_t b, uint32_t n) { return kStreamRead(s, b, n); },
      Addr(g_scratch));
}

// Reached as a texture-find callback and not through a redirected call; CutsceneReplacement hands
// its address to the game.
uint32_t QV_CDECL CutsceneFind(uint32_t name) {
  return CutsceneTextureFind(
      name, [](uint32_t n) { return kVehicleTextureFind(n); }, [](uint32_t n) { return kChainTextureFind(n); });
}

uint32_t QV_FASTCALL CutsceneReplacement(uint32_t object, uint32_t edx) {
  return CutsceneVehicleRead([&] { kSearchVehicleDictionary(object, edx); },
                             [](uint32_t f) { return kSetTextureFindCallback(f); }, Addr(reinterpret_cast<const void*>(&CutsceneFind)));
}

}  // namespace

// The returned address is what InstallRedirect turns into a displacement, so each function must
// keep the convention of the callee it replaces.
uint32_t NativeReplacement(Redirect which) {
  switch (which) {
    case Redirect::kPedskel: return Addr(reinterpret_cast<const void*>(&PedskelReplacement));
    case Redirect::kPedtask: return Addr(reinterpret_cast<const void*>(&PedtaskReplacement));
    case Redirect::kAnimblock: return Addr(reinterpret_cast<const void*>(&AnimblockReplacement));
    case Redirect::kPedanim: return Addr(reinterpret_cast<const void*>(&PedanimReplacement));
    case Redirect::kTexread: return Addr(reinterpret_cast<const void*>(&TexreadReplacement));
    case Redirect::kCutscene: return Addr(reinterpret_cast<const void*>(&CutsceneReplacement));
  }
  // A value outside the enum gives 0, which InstallRedirect takes as having no replacement.
  return 0;
}

uint32_t DummyTaskAddress() { return Addr(&g_dummyTask); }
uint32_t DummyAnimBlockAddress() { return Addr(g_dummyAnimBlock); }
uint32_t ScratchBufferAddress() { return Addr(g_scratch); }
uint32_t CutsceneTextureFindAddress() { return Addr(reinterpret_cast<const void*>(&CutsceneFind)); }

}  // namespace qv::fixes::crash
