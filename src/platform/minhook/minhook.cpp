#include "platform/minhook/minhook.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/code_memory.h"
#include "platform/frozen_write.h"
#include "platform/minhook/code_read.h"
#include "platform/minhook/export_find.h"
#include "platform/minhook/relocate.h"
#include "platform/minhook/thread_freeze.h"
#include "platform/minhook/trampoline_pool.h"
#include "platform/suspend_lock.h"

namespace qv::platform {
namespace {

#if defined(__i386__) || defined(_M_IX86)
constexpr bool kX86_32 = true;
#else
constexpr bool kX86_32 = false;
#endif

// How much of the entry is read to plan a trampoline: the stolen instructions
// cover at most 4 + 15 bytes.
constexpr size_t kReadAhead = 32;

struct Hook {
  uintptr_t target = 0;
  uint8_t* trampoline = nullptr;
  size_t stolen = 0;
  size_t codeSize = 0;
  uint8_t original[kReadAhead] = {};  // the target's first `stolen` bytes when the hook was built
  uint8_t jump[RelocPlan::kJumpSize] = {};
  size_t boundaryCount = 0;           // without the end pair
  uint8_t sourceOffset[RelocPlan::kMaxInstructions + 1] = {};
  uint8_t trampolineOffset[RelocPlan::kMaxInstructions + 1] = {};
  bool enabled = false;
  bool everEnabled = false;  // its trampoline may have run (or still be running)
};

struct Engine {
  std::mutex mu;
  bool initialized = false;
  std::vector<Hook> hooks;
  TrampolinePool pool;
};

// Never destroyed: detours may still call in while the process exits.
Engine& TheEngine() {
  static Engine* e = new Engine;
  return *e;
}

Hook* Find(Engine& e, uintptr_t target) {
  for (Hook& h : e.hooks) {
    if (h.target == target) return &h;
  }
  return nullptr;
}

MH_STATUS StatusOf(RelocError r) {
  switch (r) {
    case RelocError::kNone: return MH_OK;
    case RelocError::kDecode: return MH_ERROR_UNKNOWN_INSTRUCTION;
    case RelocError::kBranchIntoStolen: return MH_ERROR_BRANCH_INTO_STOLEN;
    case RelocError::kLoopBranch:
    case RelocError::kFunctionTooShort:
    case RelocError::kTooLarge: return MH_ERROR_UNSUPPORTED_FUNCTION;
  }
  return MH_UNKNOWN;
}

IpMove EnableMove(const Hook& h) {
  return {h.target, h.stolen, reinterpret_cast<uintptr_t>(h.trampoline), h.sourceOffset, h.trampolineOffset,
          h.boundaryCount};
}

// Includes the end pair: a thread on the jump back continues after the stolen bytes.
IpMove DisableMove(const Hook& h) {
  return {reinterpret_cast<uintptr_t>(h.trampoline), h.codeSize, h.target, h.trampolineOffset, h.sourceOffset,
          h.boundaryCount + 1};
}

MH_STATUS CreateLocked(Engine& e, uintptr_t target, uintptr_t detour, void** original) {
  if (!e.initialized) return MH_ERROR_NOT_INITIALIZED;
  if (!kX86_32) return MH_ERROR_UNSUPPORTED_ARCHITECTURE;
  if (Find(e, target)) return MH_ERROR_ALREADY_CREATED;
  // Another hook's stolen bytes overlapping ours would be torn by either jump.
  for (const Hook& other : e.hooks) {
    if (target - other.target < other.stolen) return MH_ERROR_UNSUPPORTED_FUNCTION;
  }
  if (!IsExecutableAddress(target) || !IsExecutableAddress(detour)) return MH_ERROR_NOT_EXECUTABLE;

  uint8_t code[kReadAhead];
  const size_t got = ReadCodeBytes(target, code, sizeof code);
  if (got == 0) return MH_ERROR_NOT_EXECUTABLE;

  uint8_t* slot = e.pool.Acquire();
  if (!slot) return MH_ERROR_MEMORY_ALLOC;
  RelocPlan plan;
  const RelocError r = PlanRelocation(code, got, static_cast<uint32_t>(target),
                                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)), &plan);
  if (r != RelocError::kNone) {
    e.pool.Release(slot);
    return StatusOf(r);
  }
  for (const Hook& other : e.hooks) {
    if (target < other.target + other.stolen && other.target < target + plan.stolen) {
      e.pool.Release(slot);
      return MH_ERROR_UNSUPPORTED_FUNCTION;
    }
  }
  static_assert(RelocPlan::kMaxCode <= TrampolinePool::kSlotSize, "a trampoline must fit its slot");
  if (!WriteCode(reinterpret_cast<uintptr_t>(slot), plan.code, plan.codeSize)) {
    e.pool.Release(slot);
    return MH_ERROR_MEMORY_PROTECT;
  }

  Hook h;
  h.target = target;
  h.trampoline = slot;
  h.stolen = plan.stolen;
  h.codeSize = plan.codeSize;
  std::memcpy(h.original, code, plan.stolen);
  h.jump[0] = 0xE9;
  PutLe32(h.jump + 1, static_cast<uint32_t>(detour - (target + RelocPlan::kJumpSize)));
  h.boundaryCount = plan.boundaryCount;
  std::memcpy(h.sourceOffset, plan.sourceOffset, sizeof h.sourceOffset);
  std::memcpy(h.trampolineOffset, plan.trampolineOffset, sizeof h.trampolineOffset);
  try {
    e.hooks.push_back(h);
  } catch (const std::bad_alloc&) {
    e.pool.Release(slot);
    return MH_ERROR_MEMORY_ALLOC;
  }
  if (original) *original = slot;
  return MH_OK;
}

// Writes an entry's bytes with every other thread held, then moves any thread
// standing in them. A freeze that cannot confirm its threads stopped lets
// them go; it is tried again a few times before the change is refused.
MH_STATUS WriteEntryFrozen(uintptr_t target, const uint8_t* bytes, size_t n, const IpMove& move) {
  SuspendLock oneSuspender;  // before the freeze: never wait for it with threads suspended
  for (int attempt = 0;; ++attempt) {
    {
      ThreadFreezer freeze;
      if (freeze.Held()) {
        if (!WriteCode(target, bytes, n)) return MH_ERROR_MEMORY_PROTECT;
        freeze.MoveIps(move);
        return MH_OK;
      }
    }
    if (RetryOrGiveUp(attempt) == FreezeVerdict::kGiveUp) return MH_ERROR_THREADS_NOT_HELD;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

MH_STATUS EnableLocked(Engine& e, uintptr_t target) {
  if (!e.initialized) return MH_ERROR_NOT_INITIALIZED;
  Hook* h = Find(e, target);
  if (!h) return MH_ERROR_NOT_CREATED;
  if (h->enabled) return MH_ERROR_ENABLED;
  // Compare before patching: the trampoline is only right for the bytes it was built from.
  uint8_t now[kReadAhead];
  if (ReadCodeBytes(target, now, h->stolen) != h->stolen || std::memcmp(now, h->original, h->stolen) != 0) {
    return MH_ERROR_CODE_CHANGED;
  }
  const MH_STATUS wrote = WriteEntryFrozen(target, h->jump, sizeof h->jump, EnableMove(*h));
  if (wrote != MH_OK) return wrote;
  h->enabled = true;
  h->everEnabled = true;
  return MH_OK;
}

MH_STATUS DisableLocked(Engine& e, Hook* h) {
  if (!h->enabled) return MH_ERROR_DISABLED;
  uint8_t now[RelocPlan::kJumpSize];
  const bool ours = ReadCodeBytes(h->target, now, sizeof now) == sizeof now &&
                    std::memcmp(now, h->jump, sizeof now) == 0;
  // When another module has since written over our jump, its bytes stay: putting
  // the stock bytes back would silently undo its patch. Its trampoline still
  // jumps into our detour, so the hook stays enabled and the caller learns why.
  if (!ours) return MH_ERROR_CODE_CHANGED;
  const MH_STATUS wrote = WriteEntryFrozen(h->target, h->original, RelocPlan::kJumpSize, DisableMove(*h));
  if (wrote != MH_OK) return wrote;
  h->enabled = false;
  return MH_OK;
}

}  // namespace

MH_STATUS MH_Initialize() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mu);
  if (e.initialized) return MH_ERROR_ALREADY_INITIALIZED;
  e.initialized = true;
  return MH_OK;
}

MH_STATUS MH_Uninitialize() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mu);
  if (!e.initialized) return MH_ERROR_NOT_INITIALIZED;
  for (Hook& h : e.hooks) {
    if (h.enabled) DisableLocked(e, &h);
  }
  e.hooks.clear();
  e.pool.FreeAll();
  e.initialized = false;
  return MH_OK;
}

MH_STATUS MH_CreateHook(void* target, void* detour, void** original) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mu);
  return CreateLocked(e, reinterpret_cast<uintptr_t>(target), reinterpret_cast<uintptr_t>(detour), original);
}

MH_STATUS CreateHookFollowingThunks(void* exportAddress, void* detour, void** original, void** target) {
  const uintptr_t code = FollowJumpThunks(reinterpret_cast<uintptr_t>(exportAddress));
  const MH_STATUS st = MH_CreateHook(reinterpret_cast<void*>(code), detour, original);
  if (st == MH_OK && target) *target = reinterpret_cast<void*>(code);
  return st;
}

MH_STATUS MH_CreateHookApi(const wchar_t* module, const char* procName, void* detour, void** original,
                           void** target) {
  uintptr_t address = 0;
  switch (FindModuleExport(module, procName, &address)) {
    case ExportLookup::kNoModule: return MH_ERROR_MODULE_NOT_FOUND;
    case ExportLookup::kNoExport: return MH_ERROR_FUNCTION_NOT_FOUND;
    case ExportLookup::kFound: break;
  }
  return CreateHookFollowingThunks(reinterpret_cast<void*>(address), detour, original, target);
}

MH_STATUS MH_EnableHook(void* target) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mu);
  return EnableLocked(e, reinterpret_cast<uintptr_t>(target));
}

MH_STATUS MH_DisableHook(void* target) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mu);
  if (!e.initialized) return MH_ERROR_NOT_INITIALIZED;
  Hook* h = Find(e, reinterpret_cast<uintptr_t>(target));
  if (!h) return MH_ERROR_NOT_CREATED;
  return DisableLocked(e, h);
}

MH_STATUS MH_RemoveHook(void* target) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mu);
  if (!e.initialized) return MH_ERROR_NOT_INITIALIZED;
  Hook* h = Find(e, reinterpret_cast<uintptr_t>(target));
  if (!h) return MH_ERROR_NOT_CREATED;
  if (h->enabled) {
    const MH_STATUS st = DisableLocked(e, h);
    if (st != MH_OK) return st;
  }
  // A trampoline that ever ran keeps its slot: a thread may still be inside a
  // call made from it (the stolen CALL of a stalled Idle) and return there later.
  if (!h->everEnabled) e.pool.Release(h->trampoline);
  e.hooks.erase(e.hooks.begin() + (h - e.hooks.data()));
  return MH_OK;
}

const char* MH_StatusToString(MH_STATUS status) {
  switch (status) {
    case MH_UNKNOWN: return "MH_UNKNOWN";
    case MH_OK: return "MH_OK";
    case MH_ERROR_ALREADY_INITIALIZED: return "MH_ERROR_ALREADY_INITIALIZED";
    case MH_ERROR_NOT_INITIALIZED: return "MH_ERROR_NOT_INITIALIZED";
    case MH_ERROR_ALREADY_CREATED: return "MH_ERROR_ALREADY_CREATED";
    case MH_ERROR_NOT_CREATED: return "MH_ERROR_NOT_CREATED";
    case MH_ERROR_ENABLED: return "MH_ERROR_ENABLED";
    case MH_ERROR_DISABLED: return "MH_ERROR_DISABLED";
    case MH_ERROR_NOT_EXECUTABLE: return "MH_ERROR_NOT_EXECUTABLE";
    case MH_ERROR_UNSUPPORTED_FUNCTION: return "MH_ERROR_UNSUPPORTED_FUNCTION";
    case MH_ERROR_MEMORY_ALLOC: return "MH_ERROR_MEMORY_ALLOC";
    case MH_ERROR_MEMORY_PROTECT: return "MH_ERROR_MEMORY_PROTECT";
    case MH_ERROR_MODULE_NOT_FOUND: return "MH_ERROR_MODULE_NOT_FOUND";
    case MH_ERROR_FUNCTION_NOT_FOUND: return "MH_ERROR_FUNCTION_NOT_FOUND";
    case MH_ERROR_UNKNOWN_INSTRUCTION: return "MH_ERROR_UNKNOWN_INSTRUCTION";
    case MH_ERROR_BRANCH_INTO_STOLEN: return "MH_ERROR_BRANCH_INTO_STOLEN";
    case MH_ERROR_CODE_CHANGED: return "MH_ERROR_CODE_CHANGED";
    case MH_ERROR_THREADS_NOT_HELD: return "MH_ERROR_THREADS_NOT_HELD";
    case MH_ERROR_UNSUPPORTED_ARCHITECTURE: return "MH_ERROR_UNSUPPORTED_ARCHITECTURE";
  }
  return "MH_UNKNOWN";
}

}  // namespace qv::platform
