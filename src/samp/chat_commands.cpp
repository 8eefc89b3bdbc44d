/*
 * Claims chat commands by detouring SA:MP's SendCommand. Register puts the hook in place and files
 * the callback under its lower-cased word. From then on hkSendCommand hands each line to
 * OnSendCommand, where Dispatch either runs a callback or leaves the line to SA:MP's routine,
 * reached through the trampoline. installMutex_ covers changes to the hook and mutex_ the command
 * table.
 */
#include "samp/chat_commands.h"

#include <exception>

#include "samp/chat_command_parse.h"
#include "samp/samp_offsets.h"
#include "samp/samp_routines.h"
#include "samp/sdk_log.h"
#include "platform/fault_guard.h"

namespace kx::sdk {
namespace {

using namespace qv::platform;

void* Ptr(uint32_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

}  // namespace

// Called at each registration and returns early once hooked. A failure at any step leaves hooked_
// false, so the next registration tries again.
bool ChatCommands::InstallHook(const SampImage& samp) {
  std::lock_guard<std::mutex> lock(installMutex_);
  if (hooked_.load(std::memory_order_acquire)) return true;
  const BuildOffsets* o = OffsetsFor(samp.version);
  bool ok = false;
  if (o != nullptr && samp.base != 0) {
    // Another user of MinHook in the process may have initialised it first, which is as good as
    // success.
    const MH_STATUS init = kit_.initialize();
    void* target = Ptr(samp.base + o->record.sendCommand);
    void* original = nullptr;
    if (init != MH_OK && init != MH_ERROR_ALREADY_INITIALIZED) {
      Log("[RegisterChatCommand] Failed to initialize MinHook");
    } else if (kit_.create(target, reinterpret_cast<void*>(&hkSendCommand), &original) != MH_OK) {
      Log("[RegisterChatCommand] Failed to create hook on SendCommand");
    } else {
      // The trampoline is in place before the detour can run.
      trampoline_.store(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(original)), std::memory_order_release);
      if (kit_.enable(target) != MH_OK) {
        Log("[RegisterChatCommand] Failed to enable SendCommand hook");
        // Taken out again, so the next registration can try afresh.
        kit_.remove(target);
        trampoline_.store(0, std::memory_order_release);
      } else {
        target_ = samp.base + o->record.sendCommand;
        ok = true;
      }
    }
  }
  if (!ok) {
    Log("[RegisterChatCommand] Failed to install SendCommand hook");
    return false;
  }
  hooked_.store(true, std::memory_order_release);
  return true;
}

bool ChatCommands::RemoveHook() {
  std::lock_guard<std::mutex> lock(installMutex_);
  if (!hooked_.load(std::memory_order_acquire)) return false;
  // The trampoline stays: a command on its way through it still reaches SA:MP.
  if (kit_.remove(Ptr(target_)) != MH_OK) {
    Log("[RegisterChatCommand] SendCommand hook could not be removed");
    return false;
  }
  hooked_.store(false, std::memory_order_release);
  target_ = 0;
  return true;
}

// The name goes in without its slash, since the parser strips one: "foo" answers "/foo", while
// "/foo" would answer only "//foo".
bool ChatCommands::Register(const SampImage& samp, const char* name, ChatCommandCallback callback) {
  if (name == nullptr || !callback) {
    Log("[RegisterChatCommand] Invalid parameters");
    return false;
  }
  if (!InstallHook(samp)) return false;
  std::string word = LowerAscii(name, std::char_traits<char>::length(name));
  std::lock_guard<std::mutex> lock(mutex_);
  commands_[std::move(word)] = std::move(callback);
  return true;
}

bool ChatCommands::Dispatch(const char* text) {
  const ParsedChatCommand parsed = ParseChatCommand(text);
  if (!parsed.isCommand) return false;
  ChatCommandCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = commands_.find(parsed.word);
    if (it == commands_.end()) return false;
    // Copied under the lock, so the function stays alive even if Register replaces it while it
    // runs.
    callback = it->second;
  }
  // Whatever the callback does, the command was ours: it never reaches SA:MP.
  const char* args = parsed.args;
  if (!RunGuarded([&] { callback(args); }))
    Log("[RegisterChatCommand] Callback of /%s failed - command dropped", parsed.word.c_str());
  return true;
}

// No exception from the lookup may pass into SA:MP, which called the detour.
void ChatCommands::OnSendCommand(uint32_t input, const char* text) {
  try {
    if (Dispatch(text)) return;
  } catch (...) {
    // Could not even be looked at (out of memory): SA:MP gets the text.
  }
  // Calling the hooked address instead would lead straight back into this detour.
  SendCommandAt(Trampoline())(input, text);
}

bool RegisterChatCommand(const char* name, ChatCommandCallback callback) {
  try {
    return ChatCommands::Instance().Register(CurrentSampImage(), name, std::move(callback));
  } catch (...) {
    return false;
  }
}

bool RemoveChatCommandHook() { return ChatCommands::Instance().RemoveHook(); }

// The calling convention must match SA:MP's own: on 32-bit x86 thiscall passes the object in ecx,
// not on the stack.
void KX_THISCALL hkSendCommand(void* input, const char* text) {
  ChatCommands::Instance().OnSendCommand(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input)), text);
}

}  // namespace kx::sdk
