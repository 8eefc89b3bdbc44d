#pragma once
// What the channel fuzz checks after every input: whatever the HUD owners
// took in stays within their limits.

namespace qv::test {

// True when every active toast, combat event and HUD element is in range.
bool HudStateWithinLimits();

}  // namespace qv::test
