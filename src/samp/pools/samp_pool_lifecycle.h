#pragma once
// What start-up calls of SampPool.
#include <cstdint>

namespace qv::network {

// Once samp.dll was found: detects the build and picks its offsets.
bool InitSampPool(uint32_t base, uint32_t size);

}  // namespace qv::network
