#pragma once
// The Direct3D 9 device behind the address the portable layers pass around.
#include <d3d9.h>

#include <cstdint>

namespace qv::render {

inline IDirect3DDevice9* DeviceAt(uintptr_t d) { return reinterpret_cast<IDirect3DDevice9*>(d); }

}  // namespace qv::render
