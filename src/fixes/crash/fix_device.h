#pragma once
// The Direct3D calls the crash fixes make on the game's device and on the
// spare vertex buffer, each naming its object by address. Production binds the
// real COM objects; off Windows there is no device; tests bind a fake.
#include <cstdint>

#include "render/d3d9/d3d9_types.h"

namespace qv::fixes::crash {

class FixDevice {
 public:
  virtual ~FixDevice() = default;
  virtual render::HResult TestCooperativeLevel(uintptr_t device) = 0;
  virtual render::HResult CreateVertexBuffer(uintptr_t device, uint32_t length, uint32_t usage, uint32_t fvf,
                                             uint32_t pool, uintptr_t* out) = 0;
  virtual uint32_t AddRef(uintptr_t object) = 0;
  virtual uint32_t Release(uintptr_t object) = 0;
};

FixDevice& SystemFixDevice();

}  // namespace qv::fixes::crash
