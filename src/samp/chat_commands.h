#pragma once
// Chat commands claimed by the plug-in: SA:MP's SendCommand routine is
// detoured (through the hooking kit directly), and a registered command is
// handled here and never reaches SA:MP or the server.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "samp/samp_hook_kit.h"
#include "samp/samp_readers.h"
#include "platform/minhook/minhook.h"

#if defined(__i386__)
#define KX_THISCALL __attribute__((thiscall))
#else
#define KX_THISCALL
#endif

namespace kx::sdk {

// Called with the text after the command word and its blanks.
using ChatCommandCallback = std::function<void(const char* args)>;

class ChatCommands {
 public:
  // The hooking kit's operations used here; tests hand in fakes.
  using Kit = SampHookKit;
  // The kit bound for SA:MP's hooks, asked at each call.
  static const Kit kHookingKit;

  static ChatCommands& Instance();

  // Public so tests can run a private instance; the layer uses Instance().
  explicit ChatCommands(const Kit& kit) : kit_(kit) {}
  ChatCommands(const ChatCommands&) = delete;
  ChatCommands& operator=(const ChatCommands&) = delete;

  // Installs the detour on first use, then adds the command or replaces its
  // callback. False (with its log line) when the detour cannot be installed.
  bool Register(const SampImage& samp, const char* name, ChatCommandCallback callback);

  // The detour's body: a claimed command runs its callback, anything else goes
  // on to SA:MP's routine.
  void OnSendCommand(uint32_t input, const char* text);
  // True when a registered command took the text (its callback has run).
  bool Dispatch(const char* text);

  bool HookInstalled() const { return hooked_.load(std::memory_order_acquire); }
  // SA:MP's chat-input routine as it was; registered commands stay known
  // and the next registration hooks it again. True when a hook was taken out.
  bool RemoveHook();
  // Where SA:MP's own routine is reached; 0 before the hook.
  uint32_t Trampoline() const { return trampoline_.load(std::memory_order_acquire); }

 private:
  bool InstallHook(const SampImage& samp);

  const Kit kit_;
  std::mutex installMutex_;
  std::atomic<bool> hooked_{false};
  std::atomic<uint32_t> trampoline_{0};
  uint32_t target_ = 0;  // the hooked routine, under installMutex_
  // The chat-command mutex; never held while a callback runs, so a callback
  // may register commands.
  std::mutex mutex_;
  std::map<std::string, ChatCommandCallback> commands_;
};

// Through the process-wide instance and the loaded samp.dll.
bool RegisterChatCommand(const char* name, ChatCommandCallback callback);
// The process-wide instance's hook taken out (shutdown).
bool RemoveChatCommandHook();

// The detour installed on samp.dll's SendCommand.
void KX_THISCALL hkSendCommand(void* input, const char* text);

}  // namespace kx::sdk
