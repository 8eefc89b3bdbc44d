/*
 * Lets post-processing code run without a graphics device and shows a test what it did. Handles
 * come from one counter, and private maps lead from a surface or depth reference back to what it
 * was taken from, so binding a surface can be traced to its texture. Setters change one current
 * state, and each full-screen draw copies that state into a list, where later setters cannot alter
 * it. No pixels are drawn or copied between surfaces, and nothing is locked, so calls belong on
 * one thread.
 */
#pragma once
// A recording device for post-processing's resources: every object it makes
// gets a fresh address and stays live until released; creations can be
// refused by format or by a count; every call is noted in order.
#include <cstdint>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "render/postfx/postfx_device.h"

namespace qv::test {

class FakePostFxDevice : public render::PostFxDevice {
 public:
  struct Texture {
    uint32_t width, height, usage, format, pool;
    std::vector<uint32_t> texels;
  };
  struct Stretch {
    render::GpuObject source, destination;
    uint32_t filter;
  };

  std::map<render::GpuObject, Texture> textures;  // by address, live or not
  std::set<render::GpuObject> live;
  std::set<uint32_t> refusedFormats;  // CreateTexture of these formats fails
  int refuseAfter = -1;               // creations that still succeed; -1: all
  bool failLock = false;
  bool failSurface = false;
  render::SurfaceDesc rt0{render::kFmtX8R8G8B8, 1, 1, 0, 0, 0, 1280, 720};
  render::HResult stretchResult = render::kD3dOk;
  std::vector<std::string> calls;
  std::vector<Stretch> stretches;
  std::vector<render::GpuObject> cleared;
  int shadersMade = 0;

  render::GpuObject CreateTexture(uintptr_t, uint32_t w, uint32_t h, uint32_t usage, uint32_t format,
                                  uint32_t pool) override {
    calls.push_back("texture " + std::to_string(w) + "x" + std::to_string(h) + " fmt " + std::to_string(format));
    // The request is logged before it can be refused, and a refused format does not use up the
    // count. With `refuseAfter` at 2, two textures are made as it drops to 1 and 0, and each later
    // request returns 0.
    if (refusedFormats.count(format) != 0 || refuseAfter == 0) return 0;
    if (refuseAfter > 0) --refuseAfter;
    const render::GpuObject id = Next();
    textures[id] = {w, h, usage, format, pool, {}};
    return id;
  }
  render::GpuObject SurfaceLevel0(render::GpuObject texture) override {
    // A surface is a live object of its own: it needs its own Release, and releasing the texture
    // does not end it.
    if (failSurface || live.count(texture) == 0) return 0;
    const render::GpuObject id = Next();
    surfaceOf[id] = texture;
    return id;
  }
  bool FillTexture(render::GpuObject texture, const uint32_t* texels, uint32_t w, uint32_t h) override {
    calls.push_back("fill");
    if (failLock || live.count(texture) == 0) return false;
    // Reads w times h values with no padding between rows, so 64x64 takes 4096 of them.
    textures[texture].texels.assign(texels, texels + static_cast<size_t>(w) * h);
    return true;
  }
  void Release(render::GpuObject o) override {
    // A handle that is not live, 0 included, is counted instead of stopping the test, so a test
    // has to check `doubleReleases` itself.
    if (live.erase(o) == 0) doubleReleases++;
  }
  render::GpuObject RenderTarget0(uintptr_t, render::SurfaceDesc* desc) override {
    // Each call makes a new reference that the caller must release, even when the same target
    // stays bound.
    const render::GpuObject id = Next();
    if (target != 0) {
      const Texture& t = textures[target];
      *desc = {t.format, 1, t.usage, t.pool, 0, 0, t.width, t.height};
      surfaceOf[id] = target;
      return id;
    }
    *desc = rt0;
    // Remembered so that SetRenderTarget can later tell this handle from a texture's surface.
    backBufferSurfaces.insert(id);
    return id;
  }
  render::HResult StretchRect(uintptr_t, render::GpuObject src, render::GpuObject dst, uint32_t filter) override {
    calls.push_back("stretch");
    // Surfaces are logged as their textures; a back buffer surface has no entry in `surfaceOf` and
    // keeps its own handle. The count test matters because operator[] would add an entry for an
    // unknown handle.
    stretches.push_back({surfaceOf.count(src) ? surfaceOf[src] : src, surfaceOf.count(dst) ? surfaceOf[dst] : dst, filter});
    return stretchResult;
  }
  void ClearToBlack(uintptr_t, render::GpuObject texture) override { cleared.push_back(texture); }
  render::GpuObject CreatePixelShader(uintptr_t, const uint32_t*) override {
    ++shadersMade;
    return Next();
  }
  bool restoreThrows = false;
  render::HResult RestoreBackBuffer(uintptr_t) override {
    calls.push_back("restore back buffer");
    if (restoreThrows) throw 1;  // stands for a fault inside the device; the fault guard stops it
    // Not reached when the call throws, so `target` then still names the texture.
    target = 0;
    return render::kD3dOk;
  }

  struct Quad {
    uint32_t width, height, argb, srcBlend, destBlend;
    render::GpuObject mask;
  };
  std::vector<Quad> quads;
  // The answer of both Viewport and GetViewport, which fill their outputs even when it is false.
  // The first reports the two sizes below, the second `viewportRect`.
  bool viewport = true;
  uint32_t viewportWidth = 1280, viewportHeight = 720;
  int saveDepth = 0, saves = 0;

  bool Viewport(uintptr_t, uint32_t* w, uint32_t* h) override {
    *w = viewportWidth;
    *h = viewportHeight;
    return viewport;
  }
  void SaveDrawState(uintptr_t) override {
    // Counts only. The matching restore lowers the depth and puts no state back, so balanced calls
    // end at 0 and a restore too many goes negative.
    ++saveDepth;
    ++saves;
  }
  void RestoreDrawState(uintptr_t) override { --saveDepth; }
  void DrawQuad(uintptr_t, uint32_t w, uint32_t h, uint32_t argb, uint32_t src, uint32_t dst,
                render::GpuObject mask) override {
    quads.push_back({w, h, argb, src, dst, mask});
  }

  // --- the passes: the current state, and a snapshot at every full-screen draw ---
  static constexpr render::GpuObject kBackBuffer = 0;
  render::GpuObject target = kBackBuffer;  // the texture render target 0 writes
  render::GpuObject depthStencil = 0xD5;   // the game's; 0 while unset
  render::ViewportRect viewportRect{0, 0, 1280, 720, 0.f, 1.f};
  std::array<float, 4> c0{}, c1{};
  render::GpuObject shader = 0;
  std::array<render::GpuObject, 4> stageTexture{};
  std::array<uint32_t, 4> stageFilter{};
  std::array<bool, 4> stageWrap{};
  bool blend = true;
  uint32_t srcBlend = 0, destBlend = 0;
  bool failSetTarget = false;
  bool healthy = true;
  bool healthThrows = false;
  bool projection = true;
  // Depth scale is 1000 / 999 = 1.001001 and the offset is minus that. A view depth of 1 gives 0,
  // and 1000 gives about 999.999999 / 1000, close to 1.
  float projectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.001001f, 1, 0, 0, -1.001001f, 0};  // near 1, far 1000
  uint32_t readbackTexel = 0xFF808080u;
  bool failReadTexel = false;
  int passSaves = 0, passDepth = 0;
  int blits = 0;

  // `width` and `height` are the draw's own arguments, not the size of the target, and of the wrap
  // flags only that of stage 3 is kept.
  struct Pass {
    render::GpuObject target, shader;
    std::array<float, 4> c0, c1;
    std::array<render::GpuObject, 4> textures;
    std::array<uint32_t, 4> filters;
    bool wrap3, blend;
    uint32_t srcBlend, destBlend, width, height;
    render::GpuObject depthStencil;
  };
  std::vector<Pass> passes;

  render::HResult SetRenderTarget(uintptr_t, render::GpuObject surface) override {
    calls.push_back("set target");
    if (failSetTarget) return render::kD3dErrInvalidCall;
    // A surface this device did not hand out makes at() throw.
    target = backBufferSurfaces.count(surface) != 0 ? kBackBuffer : surfaceOf.at(surface);
    // Binding a target resets the viewport to cover it, as Direct3D 9 does, so a custom viewport
    // must be set afterwards. A 640x360 texture gives 0, 0, 640, 360.
    viewportRect = {0, 0, target == kBackBuffer ? rt0.width : textures[target].width,
                    target == kBackBuffer ? rt0.height : textures[target].height, 0.f, 1.f};
    return render::kD3dOk;
  }
  render::GpuObject DepthStencil(uintptr_t) override {
    if (depthStencil == 0) return 0;
    const render::GpuObject id = Next();
    depthOf[id] = depthStencil;
    return id;
  }
  void SetDepthStencil(uintptr_t, render::GpuObject surface) override {
    // Only 0 or a handle from DepthStencil is accepted; others throw. If 0xD5 was handed out as
    // 0x1000, setting 0 and then 0x1000 brings 0xD5 back.
    depthStencil = surface == 0 ? 0 : depthOf.at(surface);
  }
  bool GetViewport(uintptr_t, render::ViewportRect* vp) override {
    *vp = viewportRect;
    return viewport;
  }
  void SetViewport(uintptr_t, const render::ViewportRect& vp) override { viewportRect = vp; }
  void SetPixelShader(uintptr_t, render::GpuObject s) override { shader = s; }
  void SetPixelConstants(uintptr_t, const float* a, const float* b) override {
    std::copy(a, a + 4, c0.begin());
    std::copy(b, b + 4, c1.begin());
  }
  void SetTexture(uintptr_t, uint32_t stage, render::GpuObject texture) override {
    stageTexture.at(stage) = texture;
    // Unbinding also drops the wrap flag, while binding another texture keeps it.
    if (texture == 0) stageWrap.at(stage) = false;
  }
  void SetSamplerDefaults(uintptr_t, uint32_t stage, uint32_t filter) override {
    stageFilter.at(stage) = filter;
    // Defaults clear wrapping, so SetSamplerWrap has to come after this call for the same stage.
    stageWrap.at(stage) = false;
  }
  void SetSamplerWrap(uintptr_t, uint32_t stage) override { stageWrap.at(stage) = true; }
  void SetBlend(uintptr_t, bool on, uint32_t src, uint32_t dst) override {
    blend = on;
    srcBlend = src;
    destBlend = dst;
  }
  void DrawFullScreenQuad(uintptr_t, uint32_t w, uint32_t h) override {
    passes.push_back({target, shader, c0, c1, stageTexture, stageFilter, stageWrap[3], blend, srcBlend, destBlend, w, h,
                      depthStencil});
  }
  void BlitTexture(uintptr_t, uint32_t, uint32_t, render::GpuObject texture) override {
    ++blits;
    calls.push_back("blit");
    blitted = texture;
  }
  render::GpuObject blitted = 0;
  // Copies nothing; ReadTexel answers with `readbackTexel` whatever was requested here.
  render::HResult GetRenderTargetData(uintptr_t, render::GpuObject, render::GpuObject) override {
    calls.push_back("readback");
    return render::kD3dOk;
  }
  bool ReadTexel(render::GpuObject, uint32_t* argb) override {
    *argb = readbackTexel;
    return !failReadTexel;
  }
  bool ProjectionMatrix(uintptr_t, float* m) override {
    std::copy(projectionMatrix, projectionMatrix + 16, m);
    return projection;
  }
  void SavePassState(uintptr_t) override {
    ++passSaves;
    ++passDepth;
  }
  void RestorePassState(uintptr_t) override { --passDepth; }
  bool Healthy(uintptr_t) override {
    if (healthThrows) throw 1;  // stands for a fault inside the device; the fault guard stops it
    return healthy;
  }
  bool RenderTargetIsBackBuffer(uintptr_t) override { return target == kBackBuffer; }
  uint32_t pixelShaderMajor = 3;
  uint32_t PixelShaderMajor(uintptr_t) override { return pixelShaderMajor; }

  // The surface's texture, or the back buffer.
  render::GpuObject TextureOf(render::GpuObject surface) const {
    auto it = surfaceOf.find(surface);
    // An unknown handle also answers as the back buffer, so this result does not prove that the
    // handle is valid.
    return it == surfaceOf.end() ? kBackBuffer : it->second;
  }

  // Live textures (surfaces and shaders aside).
  int LiveTextures() const {
    int n = 0;
    for (render::GpuObject o : live) n += textures.count(o) != 0;
    return n;
  }
  int doubleReleases = 0;

 private:
  render::GpuObject Next() {
    const render::GpuObject id = next_;
    // Handles are not reused after release, so a stale one does not match a newer object.
    next_ += 0x10;
    live.insert(id);
    return id;
  }
  // Starts above 0, which stands for failure in the create calls and for the back buffer in
  // `target`.
  render::GpuObject next_ = 0x1000;
  std::map<render::GpuObject, render::GpuObject> surfaceOf;
  std::map<render::GpuObject, render::GpuObject> depthOf;  // a reference of the game's depth surface
  std::set<render::GpuObject> backBufferSurfaces;
};

}  // namespace qv::test
