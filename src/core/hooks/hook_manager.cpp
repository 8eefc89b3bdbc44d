#include "core/hooks/hook_manager.h"

#include "core/log/log.h"

namespace qv::core {

const HookManager::Backend HookManager::kMinHook = {&MH_Initialize, &MH_CreateHook, &MH_EnableHook,
                                                    &MH_DisableHook, &MH_RemoveHook};

namespace {
bool Started(MH_STATUS st) { return st == MH_OK || st == MH_ERROR_ALREADY_INITIALIZED; }
}  // namespace

HookManager& HookManager::Instance() {
  static HookManager manager;
  return manager;
}

bool HookManager::IsBackendReady() { return Started(MH_Initialize()); }

bool HookManager::Init() {
  std::lock_guard<std::mutex> guard(lock_);
  if (initialised) return true;
  if (!Started(backend_.initialize())) {
    LogF(kLogErr, "HookManager: MH_Initialize failed - no game hooks can be installed");
    return false;
  }
  initialised = true;
  LogF(kLogInf, "HookManager: ready (MinHook)");
  return true;
}

bool HookManager::Hook(void* target, void* detour, void** trampolineOut) {
  void* local = nullptr;
  void** out = trampolineOut ? trampolineOut : &local;
  std::lock_guard<std::mutex> guard(lock_);
  if (!Started(backend_.initialize())) {
    LogF(kLogErr, "HookManager::Hook: MH_Initialize failed");
    return false;
  }
  MH_STATUS st = backend_.create(target, detour, out);
  if (st != MH_OK) {
    LogF(kLogErr, "HookManager::Hook: MH_CreateHook failed (status %d)", static_cast<int>(st));
    return false;
  }
  st = backend_.enable(target);
  if (st != MH_OK) {
    LogF(kLogErr, "HookManager::Hook: MH_EnableHook failed (status %d)", static_cast<int>(st));
    backend_.remove(target);
    *out = nullptr;
    return false;
  }
  hooks.push_back({target, *out});
  LogF(kLogInf, "HookManager: hook installed");
  return true;
}

void HookManager::Unhook(void* trampoline) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if (it->trampoline != trampoline) continue;
    backend_.disable(it->target);
    const MH_STATUS st = backend_.remove(it->target);
    // A detour that could not be taken out stays recorded, so shutdown tries again.
    if (st != MH_OK && st != MH_ERROR_NOT_CREATED) {
      LogF(kLogErr, "HookManager::Unhook: MH_RemoveHook failed (status %d)", static_cast<int>(st));
      return;
    }
    hooks.erase(it);
    return;
  }
}

void HookManager::RemoveAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const HookRecord& r : hooks) {
    backend_.disable(r.target);
    backend_.remove(r.target);
  }
  hooks.clear();
  initialised = false;
}

std::vector<HookRecord> HookManager::Records() const {
  std::lock_guard<std::mutex> guard(lock_);
  return hooks;
}

bool HookManager::IsInitialised() const {
  std::lock_guard<std::mutex> guard(lock_);
  return initialised;
}

}  // namespace qv::core
