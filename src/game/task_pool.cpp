/*
 * Checks task pointers against the game's task pool and puts tasks on peds. SetTaskGuarded finds
 * the ped's task manager, clears primary slots whose pointer fails the pool, alignment or vtable
 * test, then calls the game's SetTask below a row of stack canaries and reports failure if one
 * changed. AllocGameTask and the slot clearing each read the pool globals afresh. When those
 * values are out of range, both leave things as they are, since there is nothing to compare with.
 */
#include "game/task_pool.h"

#include "core/log/log.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace L = layout;
using qv::platform::Mem;

bool TaskPoolView::Trusted() const { return base != 0 && count >= 1 && count <= L::kTaskPoolMaxCount; }

bool TaskPoolView::Contains(uint32_t p) const {
  // Summed in 64 bits so the end cannot wrap: 0xFFFFFF00 plus 0x200 stays 0x100000100. Any address
  // in the range passes, not just the start of a slot.
  return p >= base && uint64_t{p} < uint64_t{base} + uint64_t(count) * L::kTaskPoolSlotSize;
}

TaskPoolView ReadTaskPool() {
  TaskPoolView pool;
  // A failed read leaves 0 in either field, which makes Trusted() false.
  pool.base = Mem().ReadOrInline<uint32_t>(L::kTaskPoolSlots, 0);
  pool.count = Mem().ReadOrInline<int32_t>(L::kTaskPoolCount, 0);
  return pool;
}

bool IsPlausibleTaskPointer(uint32_t task, const TaskPoolView& pool) {
  // Range and alignment come before the read below, so only an aligned address inside the pool is
  // dereferenced.
  if (!pool.Trusted() || !pool.Contains(task) || (task & 3) != 0) return false;
  uint32_t vtable = 0;
  if (!Mem().ReadValueInline(task, vtable)) return false;
  return vtable >= L::kTaskVtableBegin && vtable < L::kTaskVtableEnd;
}

TaskCounters& TaskCounters::Instance() {
  static TaskCounters counters;
  return counters;
}

uint32_t AllocGameTask(uint32_t size) {
  const uint32_t task = routines::kTaskNew(size);
  const TaskPoolView pool = ReadTaskPool();
  // An untrusted pool cannot prove the pointer wrong, so the task is passed on unchecked.
  if (task == 0 || !pool.Trusted() || pool.Contains(task)) return task;
  if (TaskCounters::Instance().outOfPool.ShouldLog())
    qv::core::LogF(qv::core::kLogErr,
                   "GTA: !!! CTask alokace MIMO POOL - vraceno %p, pole %p, slotu %d, zadana velikost 0x%X - task zahozen",
                   AsPtr(task), AsPtr(pool.base), pool.count, size);
  return 0;
}

uint32_t PedTaskManager(uint32_t ped) { return PedTaskManagerIn(Mem(), ped); }

int32_t MapTaskMove(int32_t move) {
  switch (move) {
    case 1: return 1;
    case 2: case 3: case 4: return 2;
    case 5: case 6: return 3;
    case 7: return 4;
    default: return 2;
  }
}

namespace {

constexpr uint32_t kCanary = 0xC0DEFEED;
constexpr int kCanaryCount = 4;
constexpr size_t kCushionBytes = 512;

// A zeroed cushion between the caller's canaries and the game's frame.
__attribute__((noinline)) void SetTaskBehindCushion(uint32_t manager, uint32_t task, int32_t slot) {
  // Volatile keeps the zeroing from being optimised away, and the read after the call keeps this
  // frame in place while the game's routine runs.
  volatile uint8_t cushion[kCushionBytes];
  for (size_t i = 0; i < kCushionBytes; ++i) cushion[i] = 0;
  routines::kSetTask(manager, task, slot, 1);
  (void)cushion[0];
}

struct CanaryResult {
  int index = -1;  // first overwritten canary, -1 none
  uint32_t value = 0;
};

// The canaries are this frame's only locals, so they sit at its deep end,
// right above the cushion frame.
__attribute__((noinline)) CanaryResult SetTaskWithCanaries(uint32_t manager, uint32_t task, int32_t slot) {
  // Volatile makes the check below reload each value from the stack instead of assuming it still
  // equals kCanary.
  volatile uint32_t canary[kCanaryCount];
  for (int i = 0; i < kCanaryCount; ++i) canary[i] = kCanary;
  SetTaskBehindCushion(manager, task, slot);
  CanaryResult result;
  for (int i = 0; i < kCanaryCount; ++i) {
    const uint32_t v = canary[i];
    if (v != kCanary) {
      result.index = i;
      result.value = v;
      break;
    }
  }
  return result;
}

void ClearImplausibleSlots(uint32_t ped, uint32_t manager, const char* label) {
  const TaskPoolView pool = ReadTaskPool();
  // Needed before the loop: with an untrusted pool IsPlausibleTaskPointer is false for every
  // pointer, and good tasks would be zeroed too.
  if (!pool.Trusted()) return;
  for (uint32_t i = 0; i < L::kTaskManagerPrimaryCount; ++i) {
    const uint32_t at = manager + L::kTaskManagerPrimary + 4 * i;
    // A slot that cannot be read counts as empty and is passed over.
    const uint32_t entry = Mem().ReadOrInline<uint32_t>(at, 0);
    if (entry == 0 || IsPlausibleTaskPointer(entry, pool)) continue;
    Mem().WriteValue<uint32_t>(at, 0);
    if (TaskCounters::Instance().invalidSlots.ShouldLog())
      qv::core::LogF(qv::core::kLogErr, "GTA: %.64s - slot %d obsahoval NEPLATNY task %p (ped=%p) - vynulovan pred SetTask",
                     label, static_cast<int>(i), AsPtr(entry), AsPtr(ped));
  }
}

}  // namespace

bool SetTaskGuarded(uint32_t ped, uint32_t task, int32_t slot, const char* label) {
  const char* name = label ? label : "?";
  const uint32_t manager = PedTaskManager(ped);
  if (ped == 0 || manager == 0 || task == 0 || slot >= static_cast<int32_t>(L::kTaskManagerPrimaryCount)) {
    qv::core::LogF(qv::core::kLogWrn,
                   "GTA: %.64s - REFUSED SetTask(mgr=%p task=%p slot=%d ped=%p) - would have faulted the game", name,
                   AsPtr(manager), AsPtr(task), slot, AsPtr(ped));
    return false;
  }
  // Must come before SetTask, so that the game's routine does not meet the implausible pointers in
  // the primary slots.
  ClearImplausibleSlots(ped, manager, name);
  const CanaryResult canaries = SetTaskWithCanaries(manager, task, slot);
  if (canaries.index < 0) return true;
  // The game's SetTask ran over its stack; the task may be half set, so the
  // caller must not take the order as given.
  if (TaskCounters::Instance().canaryOverwrites.ShouldLog())
    qv::core::LogF(qv::core::kLogErr, "GTA: !!! SetTask PREPSAL ZASOBNIK - %.64s canary[%d]=0x%08X (mgr=%p task=%p ped=%p)",
                   name, canaries.index, canaries.value, AsPtr(manager), AsPtr(task), AsPtr(ped));
  return false;
}

}  // namespace qv::gta
