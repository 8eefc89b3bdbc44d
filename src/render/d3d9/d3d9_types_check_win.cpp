// The portable mirrors hold the system header's numbers and layout.
#include <d3d9.h>

#include <cstddef>

#include "render/d3d9/d3d9_types.h"

namespace qv::render {

// Compares the constants and the present-parameters struct of the portable code with the Windows
// SDK header, entirely at compile time. It adds no code or data to the program: a mismatch stops
// the build instead of handing a wrong number to the driver. The constants are compared on each
// target that compiles this, the struct layout on 32-bit x86 alone.
static_assert(kD3dErrDeviceLost == D3DERR_DEVICELOST);
static_assert(kD3dErrDeviceNotReset == D3DERR_DEVICENOTRESET);
static_assert(kD3dErrInvalidCall == D3DERR_INVALIDCALL);
static_assert(kD3dErrDeviceRemoved == D3DERR_DEVICEREMOVED);
static_assert(kD3dErrDeviceHung == D3DERR_DEVICEHUNG);
static_assert(kFmtX8R8G8B8 == D3DFMT_X8R8G8B8 && kFmtA2R10G10B10 == D3DFMT_A2R10G10B10);
static_assert(kFmtA8R8G8B8 == D3DFMT_A8R8G8B8 && kFmtD24S8 == D3DFMT_D24S8);
// The D3DFORMAT enum has no INTZ member, so the code is packed from its letters, the first in the
// lowest byte: 0x49, 0x4E, 0x54, 0x5A give 0x5A544E49.
static_assert(kFmtIntz == MAKEFOURCC('I', 'N', 'T', 'Z'));
static_assert(kDevTypeHal == D3DDEVTYPE_HAL && kDevTypeRef == D3DDEVTYPE_REF && kDevTypeNullRef == D3DDEVTYPE_NULLREF);
static_assert(kPresentIntervalImmediate == D3DPRESENT_INTERVAL_IMMEDIATE);
static_assert(kPresentIntervalOne == D3DPRESENT_INTERVAL_ONE);
static_assert(kSwapEffectDiscard == D3DSWAPEFFECT_DISCARD);
static_assert(kCreateSoftwareVertexProcessing == D3DCREATE_SOFTWARE_VERTEXPROCESSING);
static_assert(kCaps2FullscreenGamma == D3DCAPS2_FULLSCREENGAMMA);
static_assert(kSdkVersion == D3D_SDK_VERSION);
static_assert(kRsZEnable == D3DRS_ZENABLE && kRsZWriteEnable == D3DRS_ZWRITEENABLE);
static_assert(kRsAlphaTestEnable == D3DRS_ALPHATESTENABLE && kRsSrcBlend == D3DRS_SRCBLEND);
static_assert(kRsDestBlend == D3DRS_DESTBLEND && kRsCullMode == D3DRS_CULLMODE);
static_assert(kRsAlphaBlendEnable == D3DRS_ALPHABLENDENABLE && kRsFogEnable == D3DRS_FOGENABLE);
static_assert(kRsStencilEnable == D3DRS_STENCILENABLE && kRsLighting == D3DRS_LIGHTING);
static_assert(kRsColorWriteEnable == D3DRS_COLORWRITEENABLE && kRsScissorTestEnable == D3DRS_SCISSORTESTENABLE);
static_assert(kBlendSrcAlpha == D3DBLEND_SRCALPHA && kBlendInvSrcAlpha == D3DBLEND_INVSRCALPHA);
static_assert(kCullNone == D3DCULL_NONE);
static_assert(kTssColorOp == D3DTSS_COLOROP && kTssColorArg1 == D3DTSS_COLORARG1);
static_assert(kTssAlphaOp == D3DTSS_ALPHAOP && kTssAlphaArg1 == D3DTSS_ALPHAARG1);
static_assert(kTopSelectArg1 == D3DTOP_SELECTARG1 && kTaDiffuse == D3DTA_DIFFUSE);
// FVF codes are bit flags meant to be ORed: position 0x004 with diffuse 0x040 makes 0x044, and one
// texture set (0x100) makes 0x144. A wrong bit changes the vertex stride the runtime reads.
static_assert(kFvfXyzRhw == D3DFVF_XYZRHW && kFvfDiffuse == D3DFVF_DIFFUSE);
static_assert(kPtTriangleStrip == D3DPT_TRIANGLESTRIP && kTssColorArg2 == D3DTSS_COLORARG2);
static_assert(kTopModulate == D3DTOP_MODULATE && kTopDisable == D3DTOP_DISABLE && kTaTexture == D3DTA_TEXTURE && kBlendOneFactor == D3DBLEND_ONE);
static_assert(kFvfTex1 == D3DFVF_TEX1 && kPoolDefaultTex == D3DPOOL_DEFAULT && kPoolSystemMemTex == D3DPOOL_SYSTEMMEM);
static_assert(kLockNoDirtyUpdate == D3DLOCK_NO_DIRTY_UPDATE);
static_assert(kPtTriangleFan == D3DPT_TRIANGLEFAN);
static_assert(kRsBlendOp == D3DRS_BLENDOP && kRsSrgbWriteEnable == D3DRS_SRGBWRITEENABLE &&
              kRsSeparateAlphaBlendEnable == D3DRS_SEPARATEALPHABLENDENABLE && kBlendOpAdd == D3DBLENDOP_ADD);
static_assert(kTssAlphaArg2 == D3DTSS_ALPHAARG2 && kTssTexCoordIndex == D3DTSS_TEXCOORDINDEX &&
              kTssTextureTransformFlags == D3DTSS_TEXTURETRANSFORMFLAGS);
static_assert(kSampAddressU == D3DSAMP_ADDRESSU && kSampAddressV == D3DSAMP_ADDRESSV &&
              kSampMagFilter == D3DSAMP_MAGFILTER && kSampMinFilter == D3DSAMP_MINFILTER &&
              kSampMipFilter == D3DSAMP_MIPFILTER && kSampSrgbTexture == D3DSAMP_SRGBTEXTURE);
static_assert(kTexAddressWrap == D3DTADDRESS_WRAP && kTexAddressClamp == D3DTADDRESS_CLAMP);

#if defined(__i386__) || defined(_M_IX86)
using P = D3dPresentParameters;
using S = D3DPRESENT_PARAMETERS;
// On x86 the system struct is 14 fields of 4 bytes, 56 in all. On 64-bit targets its window handle
// takes 8 bytes and shifts what follows, so the comparison is limited to x86.
static_assert(sizeof(P) == sizeof(S));
// Equal sizes would still let two 4-byte fields trade places, so offsets are compared too: the
// format sits at 8, after width and height.
static_assert(offsetof(P, backBufferFormat) == offsetof(S, BackBufferFormat));
static_assert(offsetof(P, swapEffect) == offsetof(S, SwapEffect));
static_assert(offsetof(P, deviceWindow) == offsetof(S, hDeviceWindow));
static_assert(offsetof(P, windowed) == offsetof(S, Windowed));
static_assert(offsetof(P, autoDepthStencilFormat) == offsetof(S, AutoDepthStencilFormat));
static_assert(offsetof(P, fullScreenRefreshRateInHz) == offsetof(S, FullScreen_RefreshRateInHz));
static_assert(offsetof(P, presentationInterval) == offsetof(S, PresentationInterval));
#endif

}  // namespace qv::render
