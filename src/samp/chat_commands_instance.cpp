#include "samp/chat_commands.h"

namespace kx::sdk {

const ChatCommands::Kit ChatCommands::kHookingKit = {
    &qv::platform::MH_Initialize,
    &qv::platform::MH_CreateHook,
    &qv::platform::MH_EnableHook,
    &qv::platform::MH_RemoveHook,
};

ChatCommands& ChatCommands::Instance() {
  static ChatCommands commands(kHookingKit);
  return commands;
}

}  // namespace kx::sdk
