#pragma once
// The Direct3D 9 pieces of the system the hook's production wiring binds: the
// real device face, the six detours, the throwaway-device probe and the stack
// words above the Reset detour. Off Windows there is no Direct3D: the face
// answers every call as failed and there are no detours.
#include <cstdint>

#include "render/d3d9/d3d_hook.h"

namespace qv::render {

D3dDevice& SystemD3dDevice();
DetourSet SystemDetours();
bool SystemNullRefTable(uintptr_t create9, uintptr_t window, NullRefTable* out);
int SystemStackWords(uintptr_t* out, int max);

}  // namespace qv::render
