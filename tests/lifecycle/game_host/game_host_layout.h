#pragma once
// Where the stand-in game host keeps what its tests read and steer: a few
// words inside the game's own range (0x400000-0xCFFFFF) that the real game
// leaves unused for our purpose, so the host, the stage-injection build of the
// plug-in and the tests agree on them without any export.
#include <cstdint>

namespace qv::test::game_host {

inline constexpr uint32_t kIdleCalls = 0xC00000;         // calls of the game's own Idle body
inline constexpr uint32_t kDispatchedFrames = 0xC00004;  // frames the injected counting stage saw
inline constexpr uint32_t kFaultOrder = 0xC00008;        // what the injected stages do this frame
inline constexpr uint32_t kDebugOutputsPassed = 0xC0000C;  // guarded debug output that ran to its end
inline constexpr uint32_t kFaultDataAddress = 0x00C10010;  // inside a page the host makes no-access
// A fix switch for the injected stage: the entry's table index + 1 in the low
// byte, kPatchOrderOn to switch it on; the stage clears the word when done.
inline constexpr uint32_t kPatchOrder = 0xC00010;
// What the switch returned: kPatchAnswered, plus 1 when the fix is active.
inline constexpr uint32_t kPatchAnswer = 0xC00014;

// A dialog placement for the injected stage: the anchor in the low byte and
// kDialogOrderGiven; the stage probes SA:MP's dialog as the handshake does,
// sets the placement, clears the word and answers.
inline constexpr uint32_t kDialogOrder = 0xC00018;
// What the probe returned: kDialogAnswered, plus 1 when placement is available.
inline constexpr uint32_t kDialogAnswer = 0xC0001C;
inline constexpr uint32_t kDialogOrderGiven = 0x100;
inline constexpr uint32_t kDialogAnswered = 0x200;

// Bits of kFaultOrder.
inline constexpr uint32_t kOrderAccessViolation = 1;
inline constexpr uint32_t kOrderDivideByZero = 2;

// Bits of kPatchOrder and kPatchAnswer.
inline constexpr uint32_t kPatchOrderOn = 0x100;
inline constexpr uint32_t kPatchAnswered = 0x200;

}  // namespace qv::test::game_host
