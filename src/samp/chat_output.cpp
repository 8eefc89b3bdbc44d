/*
 * Prints a line by calling SA:MP's own chat routine at the offset known for the loaded build.
 * Text, module, build and chat object are checked in that order, each failure with its own log
 * line, before the guarded call is made.
 */
#include "samp/chat_output.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "samp/memory_access.h"
#include "samp/samp_offsets.h"
#include "samp/samp_routines.h"
#include "samp/sdk_log.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace kx::sdk {

bool SendChatMessage(const char* text, uint32_t colour) { return SendChatMessageOn(CurrentSampImage(), text, colour); }

bool SendChatMessageOn(const SampImage& samp, const char* text, uint32_t colour) {
  if (text == nullptr) {
    Log("[SendChatMessage] Invalid text parameter");
    return false;
  }
  if (samp.base == 0) {
    Log("[SendChatMessage] samp.dll not found");
    return false;
  }
  const BuildOffsets* o = OffsetsFor(samp.version);
  if (o == nullptr) {
    Log("[SendChatMessage] Unknown or unsupported SAMP version");
    return false;
  }
  const uint32_t slot = samp.base + o->chatInfo;
  uint32_t chat = 0;
  // The slot holds a pointer to the chat object, so the slot must be readable and the pointer not
  // null.
  if (!IsReadablePtr(slot, sizeof(chat)) || !qv::platform::Mem().ReadValue(slot, chat) || chat == 0) {
    Log("[SendChatMessage] Invalid chat info pointer for version %s", SampVersionName(samp.version).c_str());
    return false;
  }
  char line[kMaxChatText + 1];
  // A text of 200 characters is cut to 144, and the buffer's 145th byte takes the terminator.
  const size_t n = strnlen(text, kMaxChatText);
  std::memcpy(line, text, n);
  line[n] = '\0';
  const ChatAddEntryRoutine addEntry = ChatAddEntryAt(samp.base + o->chatAddEntry);
  // Lives outside the lambda because the exception and its message are gone once the catch block
  // ends.
  char what[256] = {};
  bool threw = false;
  qv::platform::FaultInfo fault;
  const bool ran = qv::platform::RunGuarded(
      [&] {
        try {
          addEntry(chat, kChatEntryInfo, line, "", colour, colour);
        } catch (const std::exception& e) {
          threw = true;
          std::snprintf(what, sizeof(what), "%s", e.what());
        }
      },
      &fault);
  // Tested before `ran`: a caught exception lets the lambda end normally, so `ran` would not show
  // it.
  if (threw) {
    Log("[SendChatMessage] Exception occurred: %s", what);
    return false;
  }
  if (!ran) {
    Log("[SendChatMessage] Unknown exception occurred");
    return false;
  }
  return true;
}

}  // namespace kx::sdk
