#pragma once
// A routine of ours placed where the game calls a routine whose arguments we
// do not know: it calls the original with the caller's stack untouched (so
// cdecl and stdcall with any argument count stay balanced), then our
// function, and returns the original's EAX:EDX. One slot per game site;
// each is entered from the game thread only and never re-entered.
#include <cstdint>

namespace qv::render {

enum class ForwardSlot : uint8_t { kSplash = 0, kPreview = 1 };
inline constexpr int kForwardSlots = 2;

using ForwardAfter = void (*)();

// Sets what a slot's thunk calls: the original first, then `after`.
void SetForwardTarget(ForwardSlot slot, uint32_t original, ForwardAfter after);
uint32_t ForwardOriginal(ForwardSlot slot);

// The slot's thunk as the game sees it. A 64-bit process has no code the
// game could call: it gets a fixed marker per slot that no mapping holds.
uint32_t ForwardThunkAddress(ForwardSlot slot);
inline constexpr uint32_t kForwardThunkMarker = 0x7FFE0F40;  // + 0x10 per slot

}  // namespace qv::render
