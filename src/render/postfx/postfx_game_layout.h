#pragma once
// Where post-processing reaches into the game (gta_sa.exe 1.0 US): the three
// detoured functions with the bytes that must be found at each, and the data
// it reads or writes. RenderWare's device pointer at 0xC97C28, just below the
// depth globals, is the game-call layer's own row (gta::layout::kRwD3d9Device).
#include <cstdint>

#include "game/game_routines.h"

namespace qv::render::postfx_layout {

// A function entry and the exact bytes expected there.
struct SiteBytes {
  const char* name;
  uint32_t address;
  uint32_t length;
  uint8_t bytes[16];
};

inline constexpr SiteBytes kGetFxEnvShininessSite{
    "GetFxEnvShininess", 0x5D8AD0, 13, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x0D, 0xC4, 0x12, 0x8D, 0x00, 0x8B, 0x04, 0x01}};
inline constexpr SiteBytes kRender2dStuffSite{"Render2dStuff", 0x53E230, 8,
                                              {0xA1, 0x24, 0x7B, 0xC9, 0x00, 0x83, 0xEC, 0x18}};
inline constexpr SiteBytes kRenderSceneSite{"RenderScene", 0x53DF40, 9,
                                            {0xD9, 0x05, 0x2C, 0x13, 0xC8, 0x00, 0x83, 0xEC, 0x08}};

// The detoured functions' shapes. GetFxEnvShininess reads its material at
// [esp+4] and leaves the float on the x87 stack: cdecl. The two scene
// functions take nothing and return nothing.
using gta::routines::Static;
inline constexpr Static<float(uint32_t material)> kGetFxEnvShininess{kGetFxEnvShininessSite.address,
                                                                     kGetFxEnvShininessSite.name};
inline constexpr Static<void()> kRender2dStuff{kRender2dStuffSite.address, kRender2dStuffSite.name};
inline constexpr Static<void()> kRenderScene{kRenderSceneSite.address, kRenderSceneSite.name};

// gSpecIntensity: the global vehicle reflection intensity, 1.0 when stock.
inline constexpr uint32_t kSpecIntensity = 0x8D12D0;

// RenderWare's depth-stencil surface pointer and the word exchanged with it.
inline constexpr uint32_t kRwDepthSurface = 0xC97C2C;
inline constexpr uint32_t kRwDepthCompanion = 0xC9808C;

// The time cycle's 16 sun directions (x, y, z floats) and the current index.
inline constexpr uint32_t kSunDirections = 0xB7CA50;
inline constexpr uint32_t kSunDirectionCount = 16;
inline constexpr uint32_t kSunDirectionSize = 12;
inline constexpr uint32_t kSunIndex = 0xB79FD0;

}  // namespace qv::render::postfx_layout
