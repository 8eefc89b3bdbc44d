/*
 * Creates the process-wide instance on first use; its kit's lambdas call SampKit() only when an
 * operation runs, so static initialisation asks nothing of it.
 */
#include "samp/chat_commands.h"

namespace kx::sdk {

const ChatCommands::Kit ChatCommands::kHookingKit = {
    [] { return SampKit().initialize(); },
    [](void* target, void* detour, void** original) { return SampKit().create(target, detour, original); },
    [](void* target) { return SampKit().enable(target); },
    [](void* target) { return SampKit().remove(target); },
};

ChatCommands& ChatCommands::Instance() {
  static ChatCommands commands(kHookingKit);
  return commands;
}

}  // namespace kx::sdk
