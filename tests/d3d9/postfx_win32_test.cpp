// Each post-processing program drawn by the real device on small synthetic
// inputs and compared, pixel for pixel, with its CPU reference. Inputs are
// laid out so point-sampled taps land inside texels (2/255 allowed); where
// a program samples between texels the inputs are smooth gradients and the
// sampler is bilinear on both sides (3/255 allowed).
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/postfx/postfx_device.h"
#include "render/postfx/postfx_generators.h"
#include "render/postfx/postfx_reference.h"
#include "render/postfx/postfx_shaders.h"
#include "render/postfx/shader_compiler.h"

namespace qv::test {
namespace {

using render::Float4;
using render::Rgb;

constexpr int kFxSize = 16;  // every target is 16 x 16
constexpr D3DFORMAT kFxR32F = static_cast<D3DFORMAT>(114);

// An input image: colours (0xAARRGGBB) or depths, with how the draw samples it.
struct FxImage {
  int w = 0, h = 0;
  // Texels run row by row from the top, w * h of them, so (x, y) is at y * w + x. A depth image
  // leaves this empty and fills the other vector instead.
  std::vector<uint32_t> argb;
  std::vector<float> depth;  // R32F when not empty
  // Read on both sides: Draw picks the device's filter from it and FxSampler picks its own path,
  // so the two cannot disagree about how an image is sampled.
  bool linear = false;
};

// Coordinates outside the image take the nearest edge texel, so callers may ask for neighbours
// past the border: (-1, 3) in a 16-wide image reads index 48. The image must have at least one
// texel, since the clamp needs an upper bound that is not below zero.
Rgb FxTexel(const FxImage& img, int x, int y) {
  x = std::clamp(x, 0, img.w - 1);
  y = std::clamp(y, 0, img.h - 1);
  const size_t i = static_cast<size_t>(y) * img.w + x;
  // Depth travels in red alone; green and blue are zero here.
  if (!img.depth.empty()) return {img.depth[i], 0.f, 0.f};
  const uint32_t c = img.argb[i];
  return {static_cast<float>((c >> 16) & 0xFF) / 255.f, static_cast<float>((c >> 8) & 0xFF) / 255.f,
          static_cast<float>(c & 0xFF) / 255.f};
}

// The texture unit's addressing, clamped, as the device does it.
render::Sampler FxSampler(const FxImage& img) {
  // The image is captured by reference, not copied, so it must outlive the sampler, and later
  // changes to its texels or filter flag show through.
  return [&img](float u, float v) -> Rgb {
    if (!img.linear) {
      return FxTexel(img, static_cast<int>(std::floor(u * img.w)), static_cast<int>(std::floor(v * img.h)));
    }
    // Texel centres lie at half positions, so half a texel is taken off first. In a 16-wide image
    // u = 5.5/16 gives fx = 5 and reads texel 5 alone, while u = 6/16 gives 5.5 and blends texels
    // 5 and 6 equally.
    const float fx = u * img.w - 0.5f, fy = v * img.h - 0.5f;
    // floor matters left of the first centre: fx = -0.5 must give x0 = -1 and a weight of 0.5. A
    // plain cast would give 0 and a weight of -0.5.
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - x0, ty = fy - y0;
    const Rgb a = FxTexel(img, x0, y0), b = FxTexel(img, x0 + 1, y0), c = FxTexel(img, x0, y0 + 1),
              d = FxTexel(img, x0 + 1, y0 + 1);
    auto mix = [&](float p, float q, float r, float s) { return (p * (1 - tx) + q * tx) * (1 - ty) + (r * (1 - tx) + s * tx) * ty; };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b)};
  };
}

// Packs a colour as an opaque 8-bit texel, clamping and then rounding to nearest, so 0.5 becomes
// 128. It makes the input ramps and also quantises the reference results, which puts those on the
// same scale as the pixels read back.
uint32_t FxArgb(float r, float g, float b) {
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return 0xFF000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// A smooth colour ramp, different in each channel.
FxImage FxRamp(int w, int h, float phase) {
  FxImage img{w, h, {}, {}, false};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Taken at texel centres: the first of 16 columns has u = 0.03125, so its red is 0.125,
      // stored as 32.
      const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
      // Each channel stays between 0.1 and 0.9, so the clamp in FxArgb never flattens part of the
      // ramp.
      img.argb.push_back(FxArgb(0.1f + 0.8f * u, 0.2f + 0.6f * v, 0.5f + 0.4f * std::sin(3.f * (u + v) + phase)));
    }
  }
  return img;
}

// Holds the window, the device and whatever the draws create. Start must return true before Draw
// is called; when it fails part way, the destructor copes with the members still null.
struct FxRig {
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  uintptr_t compiler = 0;
  // Textures, shaders and surfaces stay here until the rig is destroyed, so the early returns in
  // Draw need no release of what was already added.
  std::vector<IUnknown*> owned;

  bool Start() {
    window = CreateWindowExA(0, "STATIC", "qv postfx test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (window == nullptr || d3d == nullptr) return false;
    // Zeroed parameters ask for no automatic depth buffer. The back buffer is never drawn to,
    // because Draw renders into a texture of its own.
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.BackBufferWidth = kFxSize;
    pp.BackBufferHeight = kFxSize;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK) {
      return false;
    }
    compiler = render::FindShaderCompiler();
    return compiler != 0;
  }
  ~FxRig() {
    // Resources go before the device that made them, then the device, the Direct3D object and last
    // the window the device was created on.
    for (IUnknown* o : owned) o->Release();
    if (device != nullptr) device->Release();
    if (d3d != nullptr) d3d->Release();
    if (window != nullptr) DestroyWindow(window);
  }

  // Makes a single-level texture from the image and returns null on failure. The rig keeps the
  // reference, so the caller must not release the result.
  IDirect3DTexture9* Upload(const FxImage& img) {
    IDirect3DTexture9* t = nullptr;
    const D3DFORMAT format = img.depth.empty() ? D3DFMT_A8R8G8B8 : kFxR32F;
    if (device->CreateTexture(img.w, img.h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return nullptr;
    // Recorded before the lock, so the texture is still released if locking fails.
    owned.push_back(t);
    D3DLOCKED_RECT lr{};
    if (t->LockRect(0, &lr, nullptr, 0) != D3D_OK) return nullptr;
    for (int y = 0; y < img.h; ++y) {
      const void* row = img.depth.empty() ? static_cast<const void*>(&img.argb[static_cast<size_t>(y) * img.w])
                                          : static_cast<const void*>(&img.depth[static_cast<size_t>(y) * img.w]);
      // Copied a row at a time because the pitch may be larger than the row's own bytes. Both
      // formats take four bytes a texel, so one length serves colours and depths.
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch, row, img.w * 4u);
    }
    t->UnlockRect(0);
    return t;
  }

  // One program over a 16 x 16 target; its pixels as 0xRRGGBB, empty on failure.
  std::vector<uint32_t> Draw(const render::ShaderProgram& program, const render::ShaderMacro* macros, Float4 c0,
                             Float4 c1, const std::vector<const FxImage*>& inputs, bool wrap3 = false) {
    std::vector<uint32_t> tokens;
    std::string error;
    const render::ShaderMacro none[1] = {{nullptr, nullptr}};
    if (!render::CompileShaderTokens(compiler, program, macros != nullptr ? macros : none, render::kPs30Target,
                                     &tokens, &error)) {
      // Only a compile failure is reported here, with the compiler's message; the other failures
      // just return no pixels, which FxExpectMatches catches by its size check.
      ADD_FAILURE() << program.name << ": " << error;
      return {};
    }
    IDirect3DPixelShader9* shader = nullptr;
    if (device->CreatePixelShader(reinterpret_cast<const DWORD*>(tokens.data()), &shader) != D3D_OK) return {};
    owned.push_back(shader);
    IDirect3DTexture9* target = nullptr;
    if (device->CreateTexture(kFxSize, kFxSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                              nullptr) != D3D_OK) {
      return {};
    }
    owned.push_back(target);
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* copy = nullptr;
    target->GetSurfaceLevel(0, &surface);
    // A default-pool render target cannot be locked for reading, so its pixels are fetched through
    // a system-memory surface of the same size and format.
    device->CreateOffscreenPlainSurface(kFxSize, kFxSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (surface == nullptr || copy == nullptr) return {};
    owned.push_back(surface);
    owned.push_back(copy);

    render::PostFxDevice& d = render::SystemPostFxDevice();
    const uintptr_t dev = reinterpret_cast<uintptr_t>(device);
    // Setting the target also resets the viewport to the whole of it.
    device->SetRenderTarget(0, surface);
    device->BeginScene();
    d.SaveDrawState(dev);
    d.SetBlend(dev, false, 2, 1);
    d.SetPixelShader(dev, reinterpret_cast<render::GpuObject>(shader));
    const float a[4] = {c0.x, c0.y, c0.z, c0.w}, b[4] = {c1.x, c1.y, c1.z, c1.w};
    d.SetPixelConstants(dev, a, b);
    // An input's position in the list is its texture stage, and a null entry leaves that stage
    // without a texture.
    for (size_t stage = 0; stage < inputs.size(); ++stage) {
      if (inputs[stage] == nullptr) continue;
      IDirect3DTexture9* t = Upload(*inputs[stage]);
      if (t == nullptr) return {};
      d.SetTexture(dev, static_cast<uint32_t>(stage), reinterpret_cast<render::GpuObject>(t));
      d.SetSamplerDefaults(dev, static_cast<uint32_t>(stage), inputs[stage]->linear ? render::kFilterLinear
                                                                                     : render::kFilterPoint);
      if (stage == 3 && wrap3) d.SetSamplerWrap(dev, 3);
    }
    d.DrawFullScreenQuad(dev, kFxSize, kFxSize);
    // All four stages are cleared, however many were used, so no input stays bound for the next
    // draw.
    for (uint32_t stage = 0; stage < 4; ++stage) d.SetTexture(dev, stage, 0);
    d.RestoreDrawState(dev);
    device->EndScene();
    std::vector<uint32_t> out;
    D3DLOCKED_RECT lr{};
    if (device->GetRenderTargetData(surface, copy) == D3D_OK && copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (int y = 0; y < kFxSize; ++y) {
        for (int x = 0; x < kFxSize; ++x) {
          // Rows are stepped by the pitch in bytes and then indexed as 32-bit pixels. The mask
          // drops alpha, which is not compared.
          out.push_back(static_cast<const uint32_t*>(static_cast<const void*>(static_cast<const uint8_t*>(lr.pBits) +
                                                                              static_cast<size_t>(y) * lr.Pitch))[x] &
                        0xFFFFFFu);
        }
      }
      copy->UnlockRect();
    }
    return out;
  }
};

// Every pixel against the reference at its centre.
template <class Ref>
void FxExpectMatches(const std::vector<uint32_t>& got, Ref reference, int tolerance, const char* what) {
  // Guards the indexing below against an empty result. The assertion leaves only this helper, so
  // the calling test goes on to its next program.
  ASSERT_EQ(got.size(), static_cast<size_t>(kFxSize * kFxSize)) << what;
  int bad = 0;
  for (int y = 0; y < kFxSize; ++y) {
    for (int x = 0; x < kFxSize; ++x) {
      // The reference is evaluated at the pixel's centre, where the full-screen draw samples:
      // pixel 5 is at 5.5/16 = 0.34375.
      const Rgb r = reference((x + 0.5f) / kFxSize, (y + 0.5f) / kFxSize);
      const uint32_t want = FxArgb(r.r, r.g, r.b) & 0xFFFFFFu, have = got[static_cast<size_t>(y) * kFxSize + x];
      // Blue, green and red in turn, each held to the tolerance by itself.
      for (int shift = 0; shift <= 16; shift += 8) {
        const int diff = std::abs(static_cast<int>((have >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF));
        // The count rises only for a channel out of tolerance, so it counts channels rather than
        // pixels. The first five are printed and the total is checked at the end.
        if (diff > tolerance && bad++ < 5) {
          ADD_FAILURE() << what << " at " << x << "," << y << ": got 0x" << std::hex << have << " want 0x" << want;
        }
      }
    }
  }
  EXPECT_EQ(bad, 0) << what;
}

TEST(PostFxWin32, EachProgramMatchesItsCpuReference) {
  FxRig rig;
  ASSERT_TRUE(rig.Start()) << "no device or no d3dcompiler";
  const float texel = 1.f / kFxSize;
  const FxImage frame = FxRamp(kFxSize, kFxSize, 0.f);
  FxImage smooth = FxRamp(kFxSize, kFxSize, 1.f);
  smooth.linear = true;

  {  // bright pass: taps one texel diagonally, a threshold with a soft knee
    const Float4 c0{0.45f, 0.2f, texel, texel};
    const auto sampler = FxSampler(frame);
    FxExpectMatches(rig.Draw(render::kBrightProgram, nullptr, c0, {}, {&frame}),
                    [&](float u, float v) { return render::BrightReference(sampler, u, v, c0); }, 2, "qv_bright");
  }
  // The first two numbers are the step between taps: one texel in x, one texel in y, then no step
  // at all.
  for (Float4 c0 : {Float4{texel, 0, 1, 0}, Float4{0, texel, 0.8f, 0}, Float4{0, 0, 1, 0}}) {  // across, down, copy
    const auto sampler = FxSampler(frame);
    FxExpectMatches(rig.Draw(render::kBlurProgram, nullptr, c0, {}, {&frame}),
                    [&](float u, float v) { return render::BlurReference(sampler, u, v, c0); }, 2, "qv_blur");
  }
  for (int samples : {8, 16}) {  // toward a sun off the upper left, bilinear
    render::ShaderMacro macros[render::kMaxMacros];
    render::RaysMacros(samples, macros);
    float sum = 0, w = 1;
    // Adds up the weights 1, 0.94, 0.94 squared and so on, about 6.51 for 8 samples. The
    // reciprocal goes in c1.x, and the 0.94 here must stay equal to the decay in c0.w for the
    // weights to total one.
    for (int i = 0; i < samples; ++i, w *= 0.94f) sum += w;
    const Float4 c0{0.2f, 0.1f, 0.6f / samples, 0.94f}, c1{1.f / sum, 0, 0, 0};
    const auto sampler = FxSampler(smooth);
    FxExpectMatches(rig.Draw(render::kRaysProgram, macros, c0, c1, {&smooth}),
                    [&](float u, float v) { return render::RaysReference(sampler, u, v, c0, c1, samples); }, 3,
                    ("qv_rays/" + std::to_string(samples)).c_str());
  }
  {  // the composite, every variant but grain: bloom, sharpen, dirt and aberration over a real table
    // The texel vector is sized up front because the table builder writes through a bare pointer.
    FxImage lut{render::kLutWidth, render::kLutHeight, std::vector<uint32_t>(render::kLutWidth * render::kLutHeight),
                {}, true};
    render::BuildColourLutTexels(render::kPostFxPresets[2].params, 1.f, 1.f, lut.argb.data());
    const FxImage bloom = FxRamp(kFxSize, kFxSize, 2.f), dirt = FxRamp(kFxSize, kFxSize, 3.f);
    const auto scene = FxSampler(frame), bloomS = FxSampler(bloom), lutS = FxSampler(lut), dirtS = FxSampler(dirt);
    // The same bits choose the macros for the compiled program and the branches of the reference,
    // so each variant meets its own counterpart.
    for (uint32_t bits = 0; bits < render::kGradeVariants; ++bits) {
      render::ShaderMacro macros[render::kMaxMacros];
      render::GradeVariantMacros(bits, macros);
      const Float4 c0{0.3f, 0.4f, texel, texel}, c1{0.f, 0.f, 0.6f, 0.5f};
      FxExpectMatches(rig.Draw(render::kGradeProgram, macros, c0, c1, {&frame, &bloom, &lut, &dirt}, true),
                      [&](float u, float v) {
                        return render::GradeReference(scene, bloomS, lutS, dirtS, u, v, c0, c1, bits);
                      },
                      3, ("qv_grade/" + std::to_string(bits)).c_str());
    }
  }
  // Depth as INTZ reads it, from an R32F texture: linear depth = 1 / z. A far
  // plane (1 m) with a near block (0.5 m) in the middle.
  FxImage depth{kFxSize, kFxSize, {}, {}, false};
  for (int y = 0; y < kFxSize; ++y) {
    // Texels 5 to 10 each way form a 6 x 6 block. It stores 2, which is 1 / 0.5 m, and the plane
    // around it stores 1.
    for (int x = 0; x < kFxSize; ++x) depth.depth.push_back(x >= 5 && x < 11 && y >= 5 && y < 11 ? 2.f : 1.f);
  }
  const auto depthS = FxSampler(depth);
  {  // occlusion: taps two texels out, so every tap lands inside a texel
    const Float4 c0{2.f * texel, 0.05f, 0.8f, 1.5f}, c1{1.f, 0.f, 0, 0};
    FxExpectMatches(rig.Draw(render::kSsaoProgram, nullptr, c0, c1, {&depth}),
                    [&](float u, float v) { return render::SsaoReference(depthS, u, v, c0, c1); }, 2, "qv_ssao");
  }
  {  // depth of field: the near block in focus, the plane blurred toward the half copy
    // At half size each texel covers two target pixels each way, and point taps still miss the
    // texel edges: pixel 5 maps to 5.5/16 * 8 = 2.75, inside texel 2.
    FxImage soft = FxRamp(kFxSize / 2, kFxSize / 2, 4.f);
    const auto sharpS = FxSampler(frame), softS = FxSampler(soft);
    const Float4 c0{0.5f, 0.1f, 0.9f, 0.3f}, c1{1.f, 0.f, 0, 0};
    FxExpectMatches(rig.Draw(render::kDofProgram, nullptr, c0, c1, {&frame, &soft, &depth}),
                    [&](float u, float v) { return render::DofReference(sharpS, softS, depthS, u, v, c0, c1); }, 2,
                    "qv_dof");
  }
}

}  // namespace
}  // namespace qv::test
