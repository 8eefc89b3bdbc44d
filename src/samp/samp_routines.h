#pragma once
// samp.dll routines the layer calls, declared by convention; each lives at
// samp.dll's base plus its build's offset (samp_offsets.h).
#include <cstdint>

#include "platform/game_call.h"

namespace kx::sdk {

using qv::platform::CallConv;

// Chat add-entry: thiscall on the chat object with entry type, text, prefix,
// text colour and prefix colour; it pops its 20 bytes of arguments.
using ChatAddEntryRoutine = qv::platform::GameRoutine<CallConv::kThiscall,
    void(uint32_t chat, int32_t type, const char* text, const char* prefix, uint32_t textColour, uint32_t prefixColour)>;

// SendCommand: thiscall on the chat-input object with the entered text; it
// pops its 4 bytes. The detour keeps the same convention.
using SendCommandRoutine = qv::platform::GameRoutine<CallConv::kThiscall, void(uint32_t input, const char* text)>;

inline ChatAddEntryRoutine ChatAddEntryAt(uint32_t address) { return ChatAddEntryRoutine(address, "samp chat add-entry"); }
inline SendCommandRoutine SendCommandAt(uint32_t address) { return SendCommandRoutine(address, "samp SendCommand"); }

}  // namespace kx::sdk
