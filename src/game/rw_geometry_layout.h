#pragma once
// RpGeometry fields that the outfit builds and the RenderWare layer both
// read (GTA San Andreas 1.0 US), declared once for both.
#include <cstdint>

namespace qv::gta::layout {

inline constexpr uint32_t kGeometryVertices = 0x14;       // i32 vertex count
inline constexpr uint32_t kGeometryMaterials = 0x20;      // pointer to the material pointers
inline constexpr uint32_t kGeometryMaterialCount = 0x24;  // i32

}  // namespace qv::gta::layout
