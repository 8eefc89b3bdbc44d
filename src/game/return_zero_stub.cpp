/*
 * Supplies the marker address in builds that aren't 32-bit x86.
 */
#include "game/return_zero_stub.h"

namespace qv::fixes {

#if !(defined(__i386__) || defined(_M_IX86))
uint32_t ReturnZeroStub() { return kReturnZeroStubMarker; }
#endif

}  // namespace qv::fixes
