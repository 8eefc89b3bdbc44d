#include "samp/rak_thunks.h"

// The thunks are 32-bit x86 code (rak_thunks_x86.cpp); other builds have none.
#if !defined(__i386__)
namespace kx::sdk {
const void* const* ForwardingThunks() { return nullptr; }
}  // namespace kx::sdk
#endif
