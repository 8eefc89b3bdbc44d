/*
 * Defines the callable stub and hands out its address, which fits 32 bits here.
 */
#include <cstdint>

#include "game/return_zero_stub.h"

extern "C" uint32_t __attribute__((stdcall)) QvReturnZeroStub(uint32_t) { return 0; }

namespace qv::fixes {

uint32_t ReturnZeroStub() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&QvReturnZeroStub)); }

}  // namespace qv::fixes
