/*
 * Finds the module holding this code by asking the loader which one contains OwnModuleHandle's own
 * address.
 */
#include "platform/own_module.h"

namespace qv::platform {

HMODULE OwnModuleHandle() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&OwnModuleHandle), &self))
    return nullptr;
  return self;
}

}  // namespace qv::platform
