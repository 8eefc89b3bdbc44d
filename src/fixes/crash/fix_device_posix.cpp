// No Direct3D off Windows: every device call fails.
#include "fixes/crash/fix_device.h"

namespace qv::fixes::crash {
namespace {

class NoFixDevice final : public FixDevice {
 public:
  render::HResult TestCooperativeLevel(uintptr_t) override { return render::kD3dErrInvalidCall; }
  // The handle is cleared before the failure is returned, so a caller that reads it anyway finds 0
  // and no stale value.
  render::HResult CreateVertexBuffer(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t* out) override {
    *out = 0;
    return render::kD3dErrInvalidCall;
  }
  // No object exists to be counted, so both counts are 0 whatever handle is passed.
  uint32_t AddRef(uintptr_t) override { return 0; }
  uint32_t Release(uintptr_t) override { return 0; }
};

}  // namespace

FixDevice& SystemFixDevice() {
  static NoFixDevice device;
  return device;
}

}  // namespace qv::fixes::crash
