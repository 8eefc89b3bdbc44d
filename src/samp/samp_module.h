#pragma once
// Where samp.dll is mapped, looked up by name on every call (it is never loaded here).
#include <cstdint>

namespace kx::sdk {

// samp.dll's base; 0 when it is not loaded.
uint32_t FindSampDll();

}  // namespace kx::sdk
