/*
 * Installs detours through a table of backend functions and keeps a record of each one that went
 * live. Install runs start, create and enable in that order, and only a hook that passes all three
 * is recorded. Unhook finds a record by its trampoline, while RemoveAll walks the whole list. The
 * record list and the initialised flag share one lock, which is held across the backend calls too,
 * so installs and removals never interleave.
 */
#include "core/hooks/hook_manager.h"

#include "core/log/log.h"

namespace qv::core {

using platform::MH_ERROR_ALREADY_INITIALIZED;
using platform::MH_ERROR_NOT_CREATED;
using platform::MH_OK;
using platform::MH_STATUS;

// Aggregate initialisation goes by position, so the order here must match the fields of Backend.
// Several of them share a signature, and the compiler would accept a swapped pair.
const HookManager::Backend HookManager::kMinHook = {&platform::MH_Initialize, &platform::MH_CreateHook,
                                                    &platform::MH_EnableHook, &platform::MH_DisableHook,
                                                    &platform::MH_RemoveHook};

namespace {

// A kit that is already running counts as started. Install calls initialize every time, so from
// the second hook on this is the normal answer.
bool Started(MH_STATUS st) { return st == MH_OK || st == MH_ERROR_ALREADY_INITIALIZED; }

// " - <name>" after a named site's lines; nothing for an unnamed one.
const char* NameSep(const char* name) { return name != nullptr ? " - " : ""; }
const char* NameText(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

const char* HookErrorName(HookError e) {
  switch (e) {
    case HookError::kNone: return "none";
    case HookError::kBackendDown: return "hooking kit not started";
    case HookError::kCreateFailed: return "create failed";
    case HookError::kEnableFailed: return "enable failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets a
  // compiler warn about a missing case.
  return "?";
}

HookManager& HookManager::Instance() {
  static HookManager manager;
  return manager;
}

// Asking has a side effect: it starts MinHook if nothing has yet. It calls the platform function
// directly, not the instance's backend, and leaves the initialised flag alone.
bool HookManager::IsBackendReady() { return Started(platform::MH_Initialize()); }

bool HookManager::Init() {
  std::lock_guard<std::mutex> guard(lock_);
  if (initialised) return true;
  if (!Started(backend_.initialize())) {
    LogF(kLogErr, "HookManager: MH_Initialize failed - no game hooks can be installed");
    return false;
  }
  // Set only here. Install starts the backend by itself without touching this flag, so hooks can
  // be recorded while IsInitialised still says false.
  initialised = true;
  LogF(kLogInf, "HookManager: ready (MinHook)");
  return true;
}

HookResult HookManager::Install(const HookSite& site) {
  HookResult result;
  result.name = site.name;
  const char* sep = NameSep(site.name);
  const char* name = NameText(site.name);
  void* target = reinterpret_cast<void*>(site.target);
  void* local = nullptr;
  // A site that keeps no trampoline still gets a local slot, so the record always holds the
  // pointer the kit produced.
  void** out = site.trampoline ? site.trampoline : &local;
  std::lock_guard<std::mutex> guard(lock_);
  MH_STATUS st = backend_.initialize();
  if (!Started(st)) {
    LogF(kLogErr, "HookManager::Hook: MH_Initialize failed%s%s", sep, name);
    result.error = HookError::kBackendDown;
    result.status = st;
    return result;
  }
  st = backend_.create(target, site.detour, out);
  if (st != MH_OK) {
    LogF(kLogErr, "HookManager::Hook: MH_CreateHook failed (status %d)%s%s", static_cast<int>(st), sep, name);
    result.error = HookError::kCreateFailed;
    result.status = st;
    return result;
  }
  st = backend_.enable(target);
  if (st != MH_OK) {
    LogF(kLogErr, "HookManager::Hook: MH_EnableHook failed (status %d)%s%s", static_cast<int>(st), sep, name);
    // The hook was created but never went live. Removing it lets a later Install of the same
    // target start from nothing, and the caller's trampoline slot is cleared so it cannot point
    // into a removed hook.
    backend_.remove(target);
    *out = nullptr;
    result.error = HookError::kEnableFailed;
    result.status = st;
    return result;
  }
  // Recorded only once live. The name is stored as a pointer, not copied, so the site's string
  // must outlive the record.
  hooks.push_back({target, *out, site.name});
  LogF(kLogInf, "HookManager: hook installed%s%s", sep, name);
  return result;
}

bool HookManager::Hook(void* target, void* detour, void** trampolineOut) {
  return Install({nullptr, reinterpret_cast<uintptr_t>(target), detour, trampolineOut}).ok();
}

bool HookManager::Unhook(void* trampoline) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if (it->trampoline != trampoline) continue;
    const char* sep = NameSep(it->name);
    const char* name = NameText(it->name);
    // Disable comes first, and its status decides whether removal may be tried at all.
    const MH_STATUS off = backend_.disable(it->target);
    // The detour is still reached from the game: nothing is removed, so its
    // trampoline stays valid for the caller that keeps it.
    if (off == platform::MH_ERROR_CODE_CHANGED) {
      LogF(kLogErr, "HookManager::Unhook: another module hooked this function on top of ours - the detour stays in%s%s",
           sep, name);
      return false;
    }
    // Already disabled or never created both mean the game no longer reaches the detour through
    // this hook, so they pass on to removal like a success.
    if (off != MH_OK && off != platform::MH_ERROR_DISABLED && off != MH_ERROR_NOT_CREATED) {
      LogF(kLogErr, "HookManager::Unhook: MH_DisableHook failed (status %d) - the detour stays in%s%s",
           static_cast<int>(off), sep, name);
      return false;
    }
    const MH_STATUS st = backend_.remove(it->target);
    // A detour that could not be taken out stays recorded, so shutdown tries again.
    if (st != MH_OK && st != MH_ERROR_NOT_CREATED) {
      LogF(kLogErr, "HookManager::Unhook: MH_RemoveHook failed (status %d)", static_cast<int>(st));
      return false;
    }
    // The erase invalidates the iterator, so the function returns at once instead of continuing
    // the loop.
    hooks.erase(it);
    return true;
  }
  // No record owns this trampoline, so there is nothing to take out and this counts as success. A
  // second Unhook of the same hook ends here.
  return true;
}

void HookManager::RemoveAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const HookRecord& r : hooks) {
    backend_.disable(r.target);
    backend_.remove(r.target);
  }
  hooks.clear();
  // The next Init asks the backend again. The kit itself was not shut down, and Started accepts
  // its already-initialised answer.
  initialised = false;
}

std::vector<HookRecord> HookManager::Records() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy made under the lock, so the caller can walk it while other threads install or
  // remove hooks.
  return hooks;
}

bool HookManager::IsInitialised() const {
  std::lock_guard<std::mutex> guard(lock_);
  return initialised;
}

}  // namespace qv::core
