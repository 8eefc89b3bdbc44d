#pragma once
// The bound environment's tick count as a plain function, for the rows and
// deps structs that take a clock by address.
#include <cstdint>

#include "platform/os_env.h"

namespace qv::platform {

inline uint32_t OsTickCount() { return Os().TickCount(); }

}  // namespace qv::platform
