// A 64-bit build runs no game code: the detours are markers a test can compare.
#include "render/postfx/postfx_hook_env.h"

#if !(defined(__i386__) || defined(_M_IX86))
namespace qv::render {

void* NativePostFxDetour(PostFxDetour which) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0xDF000 + static_cast<uint32_t>(which)));
}

}  // namespace qv::render
#endif
