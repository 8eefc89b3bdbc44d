#pragma once
// A recording device for post-processing's resources: every object it makes
// gets a fresh address and stays live until released; creations can be
// refused by format or by a count; every call is noted in order.
#include <cstdint>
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
    if (refusedFormats.count(format) != 0 || refuseAfter == 0) return 0;
    if (refuseAfter > 0) --refuseAfter;
    const render::GpuObject id = Next();
    textures[id] = {w, h, usage, format, pool, {}};
    return id;
  }
  render::GpuObject SurfaceLevel0(render::GpuObject texture) override {
    if (failSurface || live.count(texture) == 0) return 0;
    const render::GpuObject id = Next();
    surfaceOf[id] = texture;
    return id;
  }
  bool FillTexture(render::GpuObject texture, const uint32_t* texels, uint32_t w, uint32_t h) override {
    calls.push_back("fill");
    if (failLock || live.count(texture) == 0) return false;
    textures[texture].texels.assign(texels, texels + static_cast<size_t>(w) * h);
    return true;
  }
  void Release(render::GpuObject o) override {
    if (live.erase(o) == 0) doubleReleases++;
  }
  render::GpuObject RenderTarget0(uintptr_t, render::SurfaceDesc* desc) override {
    *desc = rt0;
    const render::GpuObject id = Next();
    backBufferSurfaces.insert(id);
    return id;
  }
  render::HResult StretchRect(uintptr_t, render::GpuObject src, render::GpuObject dst, uint32_t filter) override {
    calls.push_back("stretch");
    stretches.push_back({src, surfaceOf.count(dst) ? surfaceOf[dst] : dst, filter});
    return stretchResult;
  }
  void ClearToBlack(uintptr_t, render::GpuObject texture) override { cleared.push_back(texture); }
  render::GpuObject CreatePixelShader(uintptr_t, const uint32_t*) override {
    ++shadersMade;
    return Next();
  }
  render::HResult RestoreBackBuffer(uintptr_t) override {
    calls.push_back("restore back buffer");
    return render::kD3dOk;
  }

  struct Quad {
    uint32_t width, height, argb, srcBlend, destBlend;
    render::GpuObject mask;
  };
  std::vector<Quad> quads;
  bool viewport = true;
  uint32_t viewportWidth = 1280, viewportHeight = 720;
  int saveDepth = 0, saves = 0;

  bool Viewport(uintptr_t, uint32_t* w, uint32_t* h) override {
    *w = viewportWidth;
    *h = viewportHeight;
    return viewport;
  }
  void SaveDrawState(uintptr_t) override {
    ++saveDepth;
    ++saves;
  }
  void RestoreDrawState(uintptr_t) override { --saveDepth; }
  void DrawQuad(uintptr_t, uint32_t w, uint32_t h, uint32_t argb, uint32_t src, uint32_t dst,
                render::GpuObject mask) override {
    quads.push_back({w, h, argb, src, dst, mask});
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
    next_ += 0x10;
    live.insert(id);
    return id;
  }
  render::GpuObject next_ = 0x1000;
  std::map<render::GpuObject, render::GpuObject> surfaceOf;
  std::set<render::GpuObject> backBufferSurfaces;
};

}  // namespace qv::test
