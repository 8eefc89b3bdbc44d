#pragma once
// Finds samp.dll in the process and records it in the plug-in state.

namespace qv::core {

// false (with an ERR line) when samp.dll is not loaded.
bool ResolveSampDll();

}  // namespace qv::core
