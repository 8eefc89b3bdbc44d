/*
 * Gives log names to three cooperative-level results; every other code reads "other".
 */
#include "render/d3d9/d3d9_types.h"

namespace qv::render {

const char* CooperativeLevelName(HResult hr) {
  if (hr == kD3dOk) return "OK";
  if (hr == kD3dErrDeviceLost) return "DEVICELOST";
  if (hr == kD3dErrDeviceNotReset) return "DEVICENOTRESET";
  return "other";
}

}  // namespace qv::render
