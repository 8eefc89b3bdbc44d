#pragma once
// Generated forwarding code for the wrapper's slots 1..54: each loads the
// owning KXRakClient from the wrapper, swaps `this` for the original
// interface and jumps through the original table's same slot, leaving the
// stack and every argument register as the caller set them.

namespace kx::sdk {

// 55 entries (entry 0 unused); null in a build without 32-bit x86 code.
const void* const* ForwardingThunks();

}  // namespace kx::sdk
