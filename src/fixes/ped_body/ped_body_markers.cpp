// A 64-bit build runs no game code: the detours are markers a test can compare.
#include "fixes/ped_body/ped_body_env.h"

#if !(defined(__i386__) || defined(_M_IX86))
namespace qv::fixes::pedbody {

void* NativePedDetour(PedDetour which) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0xD1000 + static_cast<uint32_t>(which)));
}

}  // namespace qv::fixes::pedbody
#endif
