#pragma once
// A line printed into SA:MP's local chat window (nothing goes to the server).
#include <cstdint>

#include "samp/samp_readers.h"

namespace kx::sdk {

// The longest text handed to the chat; longer text is cut.
inline constexpr uint32_t kMaxChatText = 144;
// The entry type of a plain information line.
inline constexpr int32_t kChatEntryInfo = 8;

// True when the line was handed to SA:MP's chat.
bool SendChatMessage(const char* text, uint32_t colour);
// The same over a given image.
bool SendChatMessageOn(const SampImage& samp, const char* text, uint32_t colour);

}  // namespace kx::sdk
