#pragma once
// Portable mirrors of the Direct3D 9 types and numbers the hook decides on, so
// the decisions build and run in every tier. The 32-bit build checks them
// against the system header (d3d9_types_check_win.cpp).
#include <cstdint>

namespace qv::render {

using HResult = int32_t;

inline constexpr HResult kD3dOk = 0;
inline constexpr HResult kD3dErrDeviceLost = static_cast<HResult>(0x88760868u);
inline constexpr HResult kD3dErrDeviceNotReset = static_cast<HResult>(0x88760869u);
inline constexpr HResult kD3dErrInvalidCall = static_cast<HResult>(0x8876086Cu);
inline constexpr HResult kD3dErrDeviceRemoved = static_cast<HResult>(0x88760870u);
inline constexpr HResult kD3dErrDeviceHung = static_cast<HResult>(0x88760874u);

constexpr uint32_t MakeFourCc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

// D3DFORMAT values.
inline constexpr uint32_t kFmtUnknown = 0;
inline constexpr uint32_t kFmtA8R8G8B8 = 21;
inline constexpr uint32_t kFmtX8R8G8B8 = 22;
inline constexpr uint32_t kFmtA2R10G10B10 = 35;
inline constexpr uint32_t kFmtD24S8 = 75;
inline constexpr uint32_t kFmtIntz = MakeFourCc('I', 'N', 'T', 'Z');

// D3DDEVTYPE values.
inline constexpr uint32_t kDevTypeHal = 1;
inline constexpr uint32_t kDevTypeRef = 2;
inline constexpr uint32_t kDevTypeSw = 3;
inline constexpr uint32_t kDevTypeNullRef = 4;

inline constexpr uint32_t kPresentIntervalDefault = 0;
inline constexpr uint32_t kPresentIntervalOne = 1;
inline constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;
inline constexpr uint32_t kSwapEffectDiscard = 1;
inline constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
inline constexpr uint32_t kCaps2FullscreenGamma = 0x20000;
inline constexpr uint32_t kSdkVersion = 32;

// Device-table slots.
inline constexpr int kSlotCreateDevice = 16;  // IDirect3D9
inline constexpr int kSlotReset = 16;         // IDirect3DDevice9
inline constexpr int kSlotPresent = 17;       // IDirect3DDevice9

// D3DPRESENT_PARAMETERS, field for field; the window is a handle as an
// integer (4 bytes in the 32-bit build, which makes it 56 bytes there).
struct D3dPresentParameters {
  uint32_t backBufferWidth = 0;
  uint32_t backBufferHeight = 0;
  uint32_t backBufferFormat = 0;
  uint32_t backBufferCount = 0;
  uint32_t multiSampleType = 0;
  uint32_t multiSampleQuality = 0;
  uint32_t swapEffect = 0;
  uintptr_t deviceWindow = 0;
  int32_t windowed = 0;
  int32_t enableAutoDepthStencil = 0;
  uint32_t autoDepthStencilFormat = 0;
  uint32_t flags = 0;
  uint32_t fullScreenRefreshRateInHz = 0;
  uint32_t presentationInterval = 0;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(D3dPresentParameters) == 56, "the 32-bit present parameters are 56 bytes");
#endif

// D3DDEVICE_CREATION_PARAMETERS.
struct D3dCreationParameters {
  uint32_t adapter = 0;
  uint32_t deviceType = 0;
  uintptr_t focusWindow = 0;
  uint32_t behaviorFlags = 0;
};

// D3DDISPLAYMODE.
struct D3dDisplayMode {
  uint32_t width = 0, height = 0, refreshRate = 0, format = 0;
};

// D3DRENDERSTATETYPE values the indicator touches.
inline constexpr uint32_t kRsZEnable = 7;
inline constexpr uint32_t kRsZWriteEnable = 14;
inline constexpr uint32_t kRsAlphaTestEnable = 15;
inline constexpr uint32_t kRsSrcBlend = 19;
inline constexpr uint32_t kRsDestBlend = 20;
inline constexpr uint32_t kRsCullMode = 22;
inline constexpr uint32_t kRsAlphaBlendEnable = 27;
inline constexpr uint32_t kRsFogEnable = 28;
inline constexpr uint32_t kRsStencilEnable = 52;
inline constexpr uint32_t kRsLighting = 137;
inline constexpr uint32_t kRsColorWriteEnable = 168;
inline constexpr uint32_t kRsScissorTestEnable = 174;
inline constexpr uint32_t kRsBlendOp = 171;
inline constexpr uint32_t kRsSrgbWriteEnable = 194;
inline constexpr uint32_t kRsSeparateAlphaBlendEnable = 206;
inline constexpr uint32_t kBlendOpAdd = 1;
// D3DTEXTURESTAGESTATETYPE values beside the colour and alpha ops.
inline constexpr uint32_t kTssAlphaArg2 = 6;
inline constexpr uint32_t kTssTexCoordIndex = 11;
inline constexpr uint32_t kTssTextureTransformFlags = 24;
// D3DSAMPLERSTATETYPE values and the filters and addressing they take.
inline constexpr uint32_t kSampAddressU = 1, kSampAddressV = 2, kSampMagFilter = 5, kSampMinFilter = 6,
                          kSampMipFilter = 7, kSampSrgbTexture = 11;
inline constexpr uint32_t kTexAddressWrap = 1, kTexAddressClamp = 3;
inline constexpr uint32_t kBlendSrcAlpha = 5;
inline constexpr uint32_t kBlendInvSrcAlpha = 6;
inline constexpr uint32_t kCullNone = 1;
// D3DTEXTURESTAGESTATETYPE, D3DTEXTUREOP and D3DTA values.
inline constexpr uint32_t kTssColorOp = 1;
inline constexpr uint32_t kTssColorArg1 = 2;
inline constexpr uint32_t kTssAlphaOp = 4;
inline constexpr uint32_t kTssAlphaArg1 = 5;
inline constexpr uint32_t kTopSelectArg1 = 2;
inline constexpr uint32_t kTaDiffuse = 0;
inline constexpr uint32_t kFvfXyzRhw = 0x004;
inline constexpr uint32_t kFvfDiffuse = 0x040;
inline constexpr uint32_t kPtTriangleFan = 6;
inline constexpr uint32_t kPtTriangleStrip = 5;
inline constexpr uint32_t kTssColorArg2 = 3;
inline constexpr uint32_t kTopModulate = 4;
inline constexpr uint32_t kTopDisable = 1;
inline constexpr uint32_t kTaTexture = 2;
inline constexpr uint32_t kBlendOneFactor = 2;  // D3DBLEND_ONE
inline constexpr uint32_t kFvfTex1 = 0x100;
// D3DPOOL, D3DLOCK and D3DUSAGE values of the texture calls.
inline constexpr uint32_t kPoolDefaultTex = 0;
inline constexpr uint32_t kPoolSystemMemTex = 2;
inline constexpr uint32_t kLockNoDirtyUpdate = 0x8000;

// Screen-space vertex with a colour (D3DFVF_XYZRHW | D3DFVF_DIFFUSE), 20 bytes.
struct RhwVertex {
  float x, y, z, rhw;
  uint32_t colour;
};
static_assert(sizeof(RhwVertex) == 20);

// Screen-space vertex with a colour and one texture coordinate
// (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), 28 bytes.
struct RhwTexVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(RhwTexVertex) == 28);

// A rectangle of a texture level in texels (RECT: right and bottom exclusive).
struct TexelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TexelRect&) const = default;
};

// Names of the device-state results in the log lines.
const char* CooperativeLevelName(HResult hr);

}  // namespace qv::render
