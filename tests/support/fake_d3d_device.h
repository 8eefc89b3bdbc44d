/*
 * Answers the render::D3dDevice calls from plain maps, so drawing code can run without a graphics
 * card. A test adds a record under a made-up address, scripts its answers, runs the code and then
 * reads the recorded calls, draws, locks and uploads. Setting a render, stage or sampler state
 * stores the value and appends its key to the device's sets, which keeps the order as well as the
 * result. Texture data moves from a lock on a pool 2 texture through its dirty list into a pool 0
 * texture by UpdateTexture. The state accessors use the device's record without a null check, so
 * the address must have been added first.
 */
#pragma once
// A recording Direct3D 9 device for tests of every graphics owner: devices are
// records by address with scriptable answers; every call is noted in order
// ("tcl", "reset", "begin", "end", "draw", ...) with the device it named.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/d3d9/d3d_device.h"

namespace qv::test {

class FakeD3dDevice : public render::D3dDevice {
 public:
  // The defaults describe a working 1920 by 1080 device, so a test sets only the answers it wants
  // to differ.
  struct Device {
    render::D3dCreationParameters creation{0, render::kDevTypeHal, 0, 0};
    bool creationReadable = true;
    render::HResult tcl = render::kD3dOk;
    bool swapChain = true;
    render::D3dPresentParameters params{};
    render::HResult resetResult = render::kD3dOk;
    render::HResult beginResult = render::kD3dOk;
    render::D3dDisplayMode mode{1920, 1080, 60, render::kFmtX8R8G8B8};
    uint32_t caps2 = render::kCaps2FullscreenGamma;
    uint32_t viewportWidth = 1920, viewportHeight = 1080;
    std::map<uint32_t, uint32_t> renderStates;
    std::map<uint32_t, uint32_t> stageStates;    // by stage * 256 + type
    std::map<uint32_t, uint32_t> samplerStates;  // by sampler * 256 + type
    std::map<uint32_t, uintptr_t> stageTextures; // stages 1..7; stage 0 is bound.texture0
    uint32_t fvf = 0;
    // Four different non-zero values, so an object left cleared or put back in the wrong slot
    // shows in a comparison.
    render::BoundObjects bound{0x7E0, 0x7E4, 0x7E8, 0x7EC};
    // Every state set, in order: "rs N", "tss S T", "fvf", "texture0", ...
    std::vector<std::string> sets;
    uintptr_t vtable = 0;
    std::map<int, uintptr_t> entries;  // table slots
    // Raised by a BeginScene that succeeds and lowered by EndScene; back at 0, the two are
    // balanced.
    int sceneDepth = 0;
  };
  struct Call {
    std::string what;
    uintptr_t device;
  };
  // A texture the fake made: its texels live here, locks hand them out.
  struct Texture {
    uintptr_t device;
    uint32_t width, height, usage, format, pool;
    // Row by row, one 32-bit element per texel whatever the format says.
    std::vector<uint32_t> texels;
    std::vector<render::TexelRect> dirty;  // since the last UpdateTexture
    // Stays at 0 or 1, because LockTexture refuses a texture that is already locked.
    int locks = 0;
    // A released texture keeps its entry, so a test can still read its texels and locks on it can
    // be refused.
    bool released = false;
  };
  // rect is filled in even for a lock without a rectangle; whole tells that case from an explicit
  // rectangle covering the full texture.
  struct Lock {
    uintptr_t texture;
    bool whole;
    render::TexelRect rect;
    uint32_t flags;
  };
  // A copy taken at the draw, so later state changes or a reused vertex buffer do not alter what
  // was recorded.
  struct Strip {
    uintptr_t device;
    uintptr_t texture;
    uint32_t fvf;
    uint32_t triangles;
    std::vector<render::RhwTexVertex> vertices;
    render::BoundObjects bound;  // texture 0 and both shaders at the draw
    std::map<uint32_t, uint32_t> renderStates, stageStates;
  };
  struct Fan {
    uintptr_t device;
    uint32_t triangles;
    std::vector<render::RhwVertex> vertices;
    std::map<uint32_t, uint32_t> stageStates;  // at the draw
  };

  std::map<uintptr_t, Device> devices;
  std::vector<Call> calls;
  std::vector<Fan> fans;
  std::vector<render::D3dPresentParameters> resets;  // parameters each Reset was given
  // Runs inside TestCooperativeLevel (a test may fault or throw there).
  std::function<void(uintptr_t)> onTcl;
  // The value a key of Device::sets names; false for a key it does not know.
  static bool StateValue(const Device& dev, const std::string& key, uintptr_t* out) {
    // Looks up without inserting, as the device is const here. A state that was never set gives 0
    // and still counts as a known key.
    auto at = [](const auto& map, uint32_t k) -> uintptr_t {
      auto it = map.find(k);
      return it == map.end() ? 0 : it->second;
    };
    unsigned a = 0, b = 0;
    // The numbers in a key rebuild the map index: "tss 1 4" scans as a = 1 and b = 4 and reads
    // stageStates[260].
    if (std::sscanf(key.c_str(), "rs %u", &a) == 1) *out = at(dev.renderStates, a);
    else if (std::sscanf(key.c_str(), "tss %u %u", &a, &b) == 2) *out = at(dev.stageStates, a * 256 + b);
    else if (std::sscanf(key.c_str(), "samp %u %u", &a, &b) == 2) *out = at(dev.samplerStates, a * 256 + b);
    else if (std::sscanf(key.c_str(), "texture %u", &a) == 1) *out = at(dev.stageTextures, a);
    else if (key == "texture0") *out = dev.bound.texture0;
    else if (key == "vertex shader") *out = dev.bound.vertexShader;
    else if (key == "pixel shader") *out = dev.bound.pixelShader;
    else if (key == "declaration") *out = dev.bound.vertexDeclaration;
    else if (key == "fvf") *out = dev.fvf;
    else return false;
    return true;
  }

  // Moves by four each time, one for each member of BoundObjects, null or not; 0 means every save
  // was matched by a restore.
  int references = 0;  // held by SaveBound, dropped by RestoreBound
  int stageReferences = 0;  // handed out by TextureAt, dropped by ReleaseTexture
  std::map<uintptr_t, Texture> textures;
  std::vector<Lock> locks;
  std::vector<Strip> strips;
  std::vector<render::TexelRect> uploads;  // each UpdateTexture's dirty rectangles, one entry each
  uintptr_t nextTexture = 0x10000;
  // Scripted refusals: CreateTexture fails while `createFails` > 0 (counted
  // down), with this answer.
  int createFails = 0;
  uint32_t createFailsPool = 0xFFFFFFFFu;  // only this pool's creates fail; all: any
  render::HResult createFailure = static_cast<render::HResult>(0x8007000Eu);
  // UpdateTexture fails while `updateFails` > 0 (counted down), uploading nothing.
  int updateFails = 0;

  // Reaches 0 once the code under test has released every texture it created here.
  int LiveTextures() const {
    int n = 0;
    for (const auto& [id, t] : textures) n += !t.released;
    return n;
  }

  // Adding an address again returns the existing record unchanged. The reference stays valid when
  // more devices are added, as map nodes do not move.
  Device& Add(uintptr_t address) { return devices[address]; }
  Device* Get(uintptr_t address) {
    auto it = devices.find(address);
    return it == devices.end() ? nullptr : &it->second;
  }
  // A device of 0 counts the calls on all devices.
  int CountCalls(const std::string& what, uintptr_t device = 0) const {
    int n = 0;
    for (const Call& c : calls) n += c.what == what && (device == 0 || c.device == device);
    return n;
  }

  bool CreationParameters(uintptr_t d, render::D3dCreationParameters* out) override {
    Device* dev = Get(d);
    if (dev == nullptr || !dev->creationReadable) return false;
    *out = dev->creation;
    return true;
  }
  render::HResult TestCooperativeLevel(uintptr_t d) override {
    calls.push_back({"tcl", d});
    // The call is already recorded if the hook throws. The device is looked up only afterwards, so
    // a hook that changes its tcl answer changes the result of this very call.
    if (onTcl) onTcl(d);
    Device* dev = Get(d);
    return dev == nullptr ? render::kD3dErrDeviceLost : dev->tcl;
  }
  bool SwapChainParameters(uintptr_t d, render::D3dPresentParameters* out) override {
    Device* dev = Get(d);
    if (dev == nullptr || !dev->swapChain) return false;
    *out = dev->params;
    return true;
  }
  // The attempt is recorded before the device is looked up, so resets also holds the parameters of
  // refused calls.
  render::HResult Reset(uintptr_t d, render::D3dPresentParameters* p) override {
    calls.push_back({"reset", d});
    resets.push_back(p != nullptr ? *p : render::D3dPresentParameters{});
    Device* dev = Get(d);
    if (dev == nullptr) return render::kD3dErrInvalidCall;
    // A negative HResult is a failure. Only a successful reset replaces the parameters that
    // SwapChainParameters reports next.
    if (dev->resetResult >= 0 && p != nullptr) dev->params = *p;
    return dev->resetResult;
  }
  render::HResult BeginScene(uintptr_t d) override {
    calls.push_back({"begin", d});
    Device* dev = Get(d);
    if (dev == nullptr) return render::kD3dErrInvalidCall;
    // A begin scripted to fail opens no scene, so an EndScene after it is refused unless another
    // scene is open. Nested begins are counted, not refused.
    if (dev->beginResult >= 0) ++dev->sceneDepth;
    return dev->beginResult;
  }
  render::HResult EndScene(uintptr_t d) override {
    calls.push_back({"end", d});
    Device* dev = Get(d);
    if (dev == nullptr || dev->sceneDepth == 0) return render::kD3dErrInvalidCall;
    --dev->sceneDepth;
    return render::kD3dOk;
  }
  bool DisplayMode(uintptr_t d, render::D3dDisplayMode* out) override {
    Device* dev = Get(d);
    if (dev == nullptr) return false;
    *out = dev->mode;
    return true;
  }
  bool Caps2(uintptr_t d, uint32_t* out) override {
    Device* dev = Get(d);
    if (dev == nullptr) return false;
    *out = dev->caps2;
    return true;
  }
  bool Viewport(uintptr_t d, uint32_t* w, uint32_t* h) override {
    Device* dev = Get(d);
    if (dev == nullptr) return false;
    *w = dev->viewportWidth;
    *h = dev->viewportHeight;
    return true;
  }
  // Reading a state that was never set gives 0 and leaves a 0 entry in the map, which then also
  // appears in the states copied with a strip. Reads add nothing to sets.
  uint32_t RenderState(uintptr_t d, uint32_t s) override { return Get(d)->renderStates[s]; }
  void SetRenderState(uintptr_t d, uint32_t s, uint32_t v) override {
    Get(d)->renderStates[s] = v;
    Get(d)->sets.push_back("rs " + std::to_string(s));
  }
  // Stage and type share one key, which stays unique while the type is below 256: stage 1, type 4
  // is 260.
  uint32_t StageState(uintptr_t d, uint32_t stage, uint32_t t) override { return Get(d)->stageStates[stage * 256 + t]; }
  void SetStageState(uintptr_t d, uint32_t stage, uint32_t t, uint32_t v) override {
    Get(d)->stageStates[stage * 256 + t] = v;
    Get(d)->sets.push_back("tss " + std::to_string(stage) + " " + std::to_string(t));
  }
  uint32_t SamplerState(uintptr_t d, uint32_t s, uint32_t t) override { return Get(d)->samplerStates[s * 256 + t]; }
  void SetSamplerState(uintptr_t d, uint32_t s, uint32_t t, uint32_t v) override {
    Get(d)->samplerStates[s * 256 + t] = v;
    Get(d)->sets.push_back("samp " + std::to_string(s) + " " + std::to_string(t));
  }
  uintptr_t TextureAt(uintptr_t d, uint32_t stage) override {
    // Stage 0 lives in bound and not in stageTextures, so that SaveBound, ClearBound and
    // RestoreBound cover it too.
    const uintptr_t t = stage == 0 ? Get(d)->bound.texture0 : Get(d)->stageTextures[stage];
    if (t != 0) ++stageReferences;
    return t;
  }
  void SetTextureAt(uintptr_t d, uint32_t stage, uintptr_t t) override {
    (stage == 0 ? Get(d)->bound.texture0 : Get(d)->stageTextures[stage]) = t;
    Get(d)->sets.push_back(stage == 0 ? std::string("texture0") : "texture " + std::to_string(stage));
  }
  uint32_t Fvf(uintptr_t d) override { return Get(d)->fvf; }
  // As on the device: an FVF replaces the vertex declaration.
  void SetFvf(uintptr_t d, uint32_t f) override {
    Get(d)->fvf = f;
    Get(d)->bound.vertexDeclaration = 0;
    Get(d)->sets.push_back("fvf");
    Get(d)->sets.push_back("declaration");
  }
  render::BoundObjects SaveBound(uintptr_t d) override {
    references += 4;
    return Get(d)->bound;
  }
  void ClearBound(uintptr_t d) override {
    // The vertex declaration stays bound, so only the three cleared objects are noted in sets.
    Get(d)->bound = {0, 0, 0, Get(d)->bound.vertexDeclaration};
    for (const char* what : {"texture0", "vertex shader", "pixel shader"}) Get(d)->sets.push_back(what);
  }
  void RestoreBound(uintptr_t d, const render::BoundObjects& saved) override {
    Get(d)->bound.texture0 = saved.texture0;
    Get(d)->bound.vertexShader = saved.vertexShader;
    Get(d)->bound.pixelShader = saved.pixelShader;
    // A saved declaration of 0 is skipped, which leaves whatever declaration is bound by now.
    // Restoring adds nothing to sets.
    if (saved.vertexDeclaration != 0) Get(d)->bound.vertexDeclaration = saved.vertexDeclaration;
    references -= 4;
  }
  render::HResult DrawFanUp(uintptr_t d, uint32_t triangles, const render::RhwVertex* v) override {
    calls.push_back({"draw", d});
    Device* dev = Get(d);
    // A fan of n triangles has n + 2 vertices, so v must hold that many: 2 triangles read 4. The
    // fan is recorded even for an unknown device, with empty states.
    fans.push_back({d, triangles, std::vector<render::RhwVertex>(v, v + triangles + 2),
                    dev != nullptr ? dev->stageStates : std::map<uint32_t, uint32_t>{}});
    return dev != nullptr && dev->sceneDepth >= 0 ? render::kD3dOk : render::kD3dErrInvalidCall;
  }
  uintptr_t CreateTexture(uintptr_t d, uint32_t w, uint32_t h, uint32_t usage, uint32_t format, uint32_t pool,
                          render::HResult* hr) override {
    calls.push_back({"createTexture", d});
    // Only a create that matches the script uses it up. With createFails at 1 and createFailsPool
    // at 2, a create in pool 0 succeeds and the next one in pool 2 fails.
    const bool scripted = createFails > 0 && (createFailsPool == 0xFFFFFFFFu || createFailsPool == pool);
    if (scripted || Get(d) == nullptr || w == 0 || h == 0) {
      if (scripted) --createFails;
      // An unknown device or a zero size gets the same answer as a scripted refusal, but leaves
      // the count alone.
      if (hr != nullptr) *hr = createFailure;
      return 0;
    }
    if (hr != nullptr) *hr = render::kD3dOk;
    // The step is added before the value is taken, so the first id is 0x10010. Ids are not reused
    // after a release, so a stale one cannot name a newer texture.
    const uintptr_t id = nextTexture += 0x10;
    // The size is multiplied as size_t, not in 32 bits, and the texels start at zero.
    textures[id] = Texture{d, w, h, usage, format, pool, std::vector<uint32_t>(size_t(w) * h, 0u), {}, 0, false};
    // As on a real device, a new SYSTEMMEM texture is dirty whole.
    if (pool == 2) textures[id].dirty.push_back({0, 0, int32_t(w), int32_t(h)});
    return id;
  }
  bool LockTexture(uintptr_t t, const render::TexelRect* rect, uint32_t flags, void** bits, int32_t* pitch) override {
    auto it = textures.find(t);
    // A refused lock is not recorded and leaves bits and pitch unwritten. Pool 0 textures cannot
    // be locked; their texels change only through UpdateTexture.
    if (it == textures.end() || it->second.released || it->second.locks > 0 || it->second.pool == 0) return false;
    Texture& tex = it->second;
    const render::TexelRect whole{0, 0, int32_t(tex.width), int32_t(tex.height)};
    // The pointer handed out is the rectangle's first texel, while the pitch spans a full texture
    // row. In a texture 64 wide, a rectangle at left 3, top 2 starts at texel 2 * 64 + 3 = 131,
    // with a pitch of 256 bytes.
    const render::TexelRect r = rect != nullptr ? *rect : whole;
    locks.push_back({t, rect == nullptr, r, flags});
    ++tex.locks;
    // Marked when locking, not when unlocking. With kLockNoDirtyUpdate the caller must report its
    // changes through AddDirtyRect, or UpdateTexture will not copy them.
    if ((flags & render::kLockNoDirtyUpdate) == 0) tex.dirty.push_back(r);
    *bits = tex.texels.data() + size_t(r.top) * tex.width + size_t(r.left);
    *pitch = int32_t(tex.width * 4);
    return true;
  }
  void UnlockTexture(uintptr_t t) override {
    auto it = textures.find(t);
    if (it != textures.end() && it->second.locks > 0) --it->second.locks;
  }
  void AddDirtyRect(uintptr_t t, const render::TexelRect& rect) override {
    auto it = textures.find(t);
    if (it != textures.end()) it->second.dirty.push_back(rect);
  }
  // Copies the source's dirty rectangles (all of it on its first upload, as
  // a new SYSTEMMEM texture is dirty whole) into the destination.
  render::HResult UpdateTexture(uintptr_t d, uintptr_t source, uintptr_t destination) override {
    calls.push_back({"updateTexture", d});
    auto s = textures.find(source);
    auto t = textures.find(destination);
    // Both textures must be live and equal in size, with the source in pool 2 and the destination
    // in pool 0.
    if (s == textures.end() || t == textures.end() || s->second.released || t->second.released ||
        s->second.width != t->second.width || s->second.height != t->second.height || s->second.pool != 2 ||
        t->second.pool != 0) {
      return render::kD3dErrInvalidCall;
    }
    // Checked after the arguments, so an invalid call does not use up a scripted failure. The
    // dirty list is kept, so a retry uploads the same rectangles.
    if (updateFails > 0) {
      --updateFails;
      return render::kD3dErrInvalidCall;
    }
    // Rectangles are not merged: overlapping ones are copied and recorded once each.
    for (const render::TexelRect& r : s->second.dirty) {
      uploads.push_back(r);
      for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
          t->second.texels[size_t(y) * t->second.width + x] = s->second.texels[size_t(y) * s->second.width + x];
    }
    // Cleared only after a successful copy, so the next upload carries just what changed since.
    s->second.dirty.clear();
    return render::kD3dOk;
  }
  // Unlike SetTextureAt for stage 0, this adds nothing to sets and ignores an unknown device.
  void SetTexture0(uintptr_t d, uintptr_t t) override {
    if (Device* dev = Get(d)) dev->bound.texture0 = t;
  }
  void ReleaseTexture(uintptr_t t) override {
    auto it = textures.find(t);
    if (it != textures.end())
      it->second.released = true;
    else
      --stageReferences;  // a reference TextureAt handed out
  }
  // Succeeds for an unknown device and outside a scene too, so a test that cares must check the
  // recorded calls. As with a fan, v must hold triangles + 2 vertices.
  render::HResult DrawStripUp(uintptr_t d, uint32_t triangles, const render::RhwTexVertex* v) override {
    calls.push_back({"strip", d});
    Device* dev = Get(d);
    strips.push_back({d, dev != nullptr ? dev->bound.texture0 : 0, dev != nullptr ? dev->fvf : 0, triangles,
                      std::vector<render::RhwTexVertex>(v, v + triangles + 2),
                      dev != nullptr ? dev->bound : render::BoundObjects{},
                      dev != nullptr ? dev->renderStates : std::map<uint32_t, uint32_t>{},
                      dev != nullptr ? dev->stageStates : std::map<uint32_t, uint32_t>{}});
    return render::kD3dOk;
  }
  uintptr_t Vtable(uintptr_t d) override {
    Device* dev = Get(d);
    return dev == nullptr ? 0 : dev->vtable;
  }
  // An unknown device and a slot without an entry both give 0.
  uintptr_t VtableEntry(uintptr_t d, int slot) override {
    Device* dev = Get(d);
    if (dev == nullptr) return 0;
    auto it = dev->entries.find(slot);
    return it == dev->entries.end() ? 0 : it->second;
  }
};

}  // namespace qv::test
