#pragma once
// What start-up recorded about the entry of the game's Idle function before and
// after hooking it. Read by the Idle guard on the Present thread and by the
// watchdog's Idle-detour check; written before the hook goes live or by those
// two themselves.
#include <atomic>
#include <cstdint>

#include "platform/game_call.h"

namespace qv::core {

// The game's Idle: the per-frame detour goes in at its entry.
inline constexpr platform::GameRoutine<platform::CallConv::kCdecl, void(void*)> kIdle{0x53E920, "Idle"};
inline constexpr uint32_t kIdleAddress = kIdle.Address();
inline constexpr uint32_t kIdleCallAddress = 0x53E923;  // the stock CALL inside it
inline constexpr uint32_t kIdleStockByteCount = 8;
inline constexpr uint32_t kIdleJumpByteCount = 5;

struct IdleEntry {
  uint8_t stockBytes[kIdleStockByteCount] = {};  // first 8 bytes before hooking
  std::atomic<bool> stockSaved{false};
  uint8_t jumpBytes[kIdleJumpByteCount] = {};    // first 5 bytes after hooking (our jump)
  std::atomic<bool> hooked{false};
  // Set once shutdown has removed the hook: from then on nothing may put our
  // jump back, since the stages behind it are being torn down.
  std::atomic<bool> retired{false};
  // The game's Idle as the detour calls it (HookManager stores it here).
  void* trampoline = nullptr;
};

// The one process-wide record.
IdleEntry& GetIdleEntry();

}  // namespace qv::core
