#pragma once
// Guards entered on the calling thread so far, counted by the POSIX stand-in
// of the fault guard: what a frame benchmark prices at the Windows guard's cost.
#include <cstdint>

namespace qv::platform {

#if !defined(_WIN32)
uint64_t GuardsEntered();
#endif

}  // namespace qv::platform
