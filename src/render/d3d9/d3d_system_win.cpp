// The Windows edge of the Direct3D hook: the real device face and the six
// detours, which hand every decision to D3DHook.
#include <d3d9.h>
#include <windows.h>

#include <cstring>

#include "platform/fault_guard.h"
#include "platform/thread_slot.h"
#include "render/d3d9/d3d_system.h"
#include "render/d3d9/device_at_win.h"

namespace qv::render {
namespace {

// Carries calls between the game's COM interfaces and D3DHook. The CreateDevice, Present and Reset
// detours pack the game's arguments into a struct on their stack and pass it with a callback,
// which calls the original when D3DHook asks for it. Presentation parameters cross as a mirror
// struct, copied in before the original and back after it, so the hook's edits reach Direct3D and
// Direct3D's changes reach the game. RealDevice translates in the same way for calls the hook
// makes itself. A per-thread slot marks the running Reset detour's return address for the caller
// log.
IDirect3DTexture9* Tex(uintptr_t t) { return reinterpret_cast<IDirect3DTexture9*>(t); }

// Writes all 14 fields, so n needs no clearing first. FromNative must cover the same fields, or a
// value would be lost on its way through the hook.
void ToNative(const D3dPresentParameters& m, D3DPRESENT_PARAMETERS* n) {
  n->BackBufferWidth = m.backBufferWidth;
  n->BackBufferHeight = m.backBufferHeight;
  n->BackBufferFormat = static_cast<D3DFORMAT>(m.backBufferFormat);
  n->BackBufferCount = m.backBufferCount;
  n->MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(m.multiSampleType);
  n->MultiSampleQuality = m.multiSampleQuality;
  n->SwapEffect = static_cast<D3DSWAPEFFECT>(m.swapEffect);
  n->hDeviceWindow = reinterpret_cast<HWND>(m.deviceWindow);
  n->Windowed = m.windowed;
  n->EnableAutoDepthStencil = m.enableAutoDepthStencil;
  n->AutoDepthStencilFormat = static_cast<D3DFORMAT>(m.autoDepthStencilFormat);
  n->Flags = m.flags;
  n->FullScreen_RefreshRateInHz = m.fullScreenRefreshRateInHz;
  n->PresentationInterval = m.presentationInterval;
}

D3dPresentParameters FromNative(const D3DPRESENT_PARAMETERS& n) {
  D3dPresentParameters m;
  m.backBufferWidth = n.BackBufferWidth;
  m.backBufferHeight = n.BackBufferHeight;
  m.backBufferFormat = static_cast<uint32_t>(n.BackBufferFormat);
  m.backBufferCount = n.BackBufferCount;
  m.multiSampleType = static_cast<uint32_t>(n.MultiSampleType);
  m.multiSampleQuality = n.MultiSampleQuality;
  m.swapEffect = static_cast<uint32_t>(n.SwapEffect);
  m.deviceWindow = reinterpret_cast<uintptr_t>(n.hDeviceWindow);
  m.windowed = n.Windowed;
  m.enableAutoDepthStencil = n.EnableAutoDepthStencil;
  m.autoDepthStencilFormat = static_cast<uint32_t>(n.AutoDepthStencilFormat);
  m.flags = n.Flags;
  m.fullScreenRefreshRateInHz = n.FullScreen_RefreshRateInHz;
  m.presentationInterval = n.PresentationInterval;
  return m;
}

// Handles are addresses of COM objects cast to integers. Apart from the few methods that test or
// guard, a call dereferences its handle directly, so the caller must pass an object that still
// exists.
class RealDevice final : public D3dDevice {
 public:
  bool CreationParameters(uintptr_t d, D3dCreationParameters* out) override {
    D3DDEVICE_CREATION_PARAMETERS cp{};
    if (d == 0 || FAILED(DeviceAt(d)->GetCreationParameters(&cp))) return false;
    *out = {cp.AdapterOrdinal, static_cast<uint32_t>(cp.DeviceType), reinterpret_cast<uintptr_t>(cp.hFocusWindow),
            cp.BehaviorFlags};
    return true;
  }
  HResult TestCooperativeLevel(uintptr_t d) override { return DeviceAt(d)->TestCooperativeLevel(); }
  // GetSwapChain adds a reference, which is released whether or not the parameters could be read.
  // out is written on success only.
  bool SwapChainParameters(uintptr_t d, D3dPresentParameters* out) override {
    IDirect3DSwapChain9* chain = nullptr;
    if (FAILED(DeviceAt(d)->GetSwapChain(0, &chain)) || chain == nullptr) return false;
    D3DPRESENT_PARAMETERS pp{};
    const bool ok = SUCCEEDED(chain->GetPresentParameters(&pp));
    chain->Release();
    if (ok) *out = FromNative(pp);
    return ok;
  }
  // params is input and output: Direct3D can replace values such as a zero back-buffer size, so
  // the structure is copied back, after a failure too.
  HResult Reset(uintptr_t d, D3dPresentParameters* params) override {
    D3DPRESENT_PARAMETERS pp{};
    ToNative(*params, &pp);
    const HRESULT hr = DeviceAt(d)->Reset(&pp);
    *params = FromNative(pp);
    return hr;
  }
  HResult BeginScene(uintptr_t d) override { return DeviceAt(d)->BeginScene(); }
  HResult EndScene(uintptr_t d) override { return DeviceAt(d)->EndScene(); }
  // Gives the mode of the adapter the device was created on, which need not be the primary
  // display. GetDirect3D adds a reference that is released before returning.
  bool DisplayMode(uintptr_t d, D3dDisplayMode* out) override {
    IDirect3D9* d3d = nullptr;
    D3DDEVICE_CREATION_PARAMETERS cp{};
    if (FAILED(DeviceAt(d)->GetCreationParameters(&cp)) || FAILED(DeviceAt(d)->GetDirect3D(&d3d)) || d3d == nullptr) return false;
    D3DDISPLAYMODE mode{};
    const bool ok = SUCCEEDED(d3d->GetAdapterDisplayMode(cp.AdapterOrdinal, &mode));
    d3d->Release();
    if (ok) *out = {mode.Width, mode.Height, mode.RefreshRate, static_cast<uint32_t>(mode.Format)};
    return ok;
  }
  bool Caps2(uintptr_t d, uint32_t* out) override {
    D3DCAPS9 caps{};
    if (FAILED(DeviceAt(d)->GetDeviceCaps(&caps))) return false;
    *out = caps.Caps2;
    return true;
  }
  bool Viewport(uintptr_t d, uint32_t* w, uint32_t* h) override {
    D3DVIEWPORT9 vp{};
    if (FAILED(DeviceAt(d)->GetViewport(&vp))) return false;
    *w = vp.Width;
    *h = vp.Height;
    return true;
  }
  // A failed read gives 0, as v keeps its start value; the caller cannot tell that from a real 0.
  uint32_t RenderState(uintptr_t d, uint32_t s) override {
    DWORD v = 0;
    DeviceAt(d)->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &v);
    return v;
  }
  void SetRenderState(uintptr_t d, uint32_t s, uint32_t v) override {
    DeviceAt(d)->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), v);
  }
  uint32_t StageState(uintptr_t d, uint32_t stage, uint32_t t) override {
    DWORD v = 0;
    DeviceAt(d)->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &v);
    return v;
  }
  void SetStageState(uintptr_t d, uint32_t stage, uint32_t t, uint32_t v) override {
    DeviceAt(d)->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t), v);
  }
  uint32_t SamplerState(uintptr_t d, uint32_t sampler, uint32_t t) override {
    DWORD v = 0;
    DeviceAt(d)->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(t), &v);
    return v;
  }
  void SetSamplerState(uintptr_t d, uint32_t sampler, uint32_t t, uint32_t v) override {
    DeviceAt(d)->SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(t), v);
  }
  // GetTexture adds a reference, so the caller owes a release for a non-zero result. 0 means that
  // nothing was bound or the call failed.
  uintptr_t TextureAt(uintptr_t d, uint32_t stage) override {
    IDirect3DBaseTexture9* t = nullptr;
    DeviceAt(d)->GetTexture(stage, &t);
    return reinterpret_cast<uintptr_t>(t);
  }
  void SetTextureAt(uintptr_t d, uint32_t stage, uintptr_t t) override {
    DeviceAt(d)->SetTexture(stage, reinterpret_cast<IDirect3DBaseTexture9*>(t));
  }
  uint32_t Fvf(uintptr_t d) override {
    DWORD f = 0;
    DeviceAt(d)->GetFVF(&f);
    return f;
  }
  void SetFvf(uintptr_t d, uint32_t f) override { DeviceAt(d)->SetFVF(f); }
  // Each getter adds a reference, which keeps the object alive while it is unbound. A null means
  // nothing was bound. Each SaveBound needs exactly one RestoreBound to give the references back.
  BoundObjects SaveBound(uintptr_t d) override {
    IDirect3DBaseTexture9* t = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    DeviceAt(d)->GetTexture(0, &t);
    DeviceAt(d)->GetVertexShader(&vs);
    DeviceAt(d)->GetPixelShader(&ps);
    DeviceAt(d)->GetVertexDeclaration(&decl);
    return {reinterpret_cast<uintptr_t>(t), reinterpret_cast<uintptr_t>(vs), reinterpret_cast<uintptr_t>(ps),
            reinterpret_cast<uintptr_t>(decl)};
  }
  // The vertex declaration stays bound here; the SetFvf that follows in DrawRecIndicator replaces
  // it.
  void ClearBound(uintptr_t d) override {
    DeviceAt(d)->SetTexture(0, nullptr);
    DeviceAt(d)->SetVertexShader(nullptr);
    DeviceAt(d)->SetPixelShader(nullptr);
  }
  // Binds first and releases second: the device holds its own reference by then, so dropping ours
  // cannot destroy an object in use. A null texture or shader is set as it is, which restores the
  // empty slot. The same b must not be restored twice.
  void RestoreBound(uintptr_t d, const BoundObjects& b) override {
    auto* t = reinterpret_cast<IDirect3DBaseTexture9*>(b.texture0);
    auto* vs = reinterpret_cast<IDirect3DVertexShader9*>(b.vertexShader);
    auto* ps = reinterpret_cast<IDirect3DPixelShader9*>(b.pixelShader);
    auto* decl = reinterpret_cast<IDirect3DVertexDeclaration9*>(b.vertexDeclaration);
    DeviceAt(d)->SetTexture(0, t);
    DeviceAt(d)->SetVertexShader(vs);
    DeviceAt(d)->SetPixelShader(ps);
    if (decl) DeviceAt(d)->SetVertexDeclaration(decl);  // after the FVF: the game's declaration wins again
    if (t) t->Release();
    if (vs) vs->Release();
    if (ps) ps->Release();
    if (decl) decl->Release();
  }
  HResult DrawFanUp(uintptr_t d, uint32_t triangles, const RhwVertex* v) override {
    return DeviceAt(d)->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, triangles, v, sizeof(RhwVertex));
  }
  // Makes a single mip level. The caller owns the returned reference and ends it with
  // ReleaseTexture.
  uintptr_t CreateTexture(uintptr_t d, uint32_t w, uint32_t h, uint32_t usage, uint32_t format, uint32_t pool,
                          HResult* hr) override {
    IDirect3DTexture9* t = nullptr;
    const HRESULT r = DeviceAt(d)->CreateTexture(w, h, 1, usage, static_cast<D3DFORMAT>(format), static_cast<D3DPOOL>(pool),
                                            &t, nullptr);
    if (hr != nullptr) *hr = r;
    return SUCCEEDED(r) ? reinterpret_cast<uintptr_t>(t) : 0;
  }
  // Locks level 0, the whole of it when rect is null. pitch is the byte distance between rows and
  // can exceed width times pixel size, so rows must be stepped by it. A successful lock has to be
  // ended with UnlockTexture.
  bool LockTexture(uintptr_t t, const TexelRect* rect, uint32_t flags, void** bits, int32_t* pitch) override {
    RECT r{};
    if (rect != nullptr) r = {rect->left, rect->top, rect->right, rect->bottom};
    D3DLOCKED_RECT lr{};
    if (FAILED(Tex(t)->LockRect(0, &lr, rect != nullptr ? &r : nullptr, flags))) return false;
    *bits = lr.pBits;
    *pitch = lr.Pitch;
    return true;
  }
  void UnlockTexture(uintptr_t t) override { Tex(t)->UnlockRect(0); }
  void AddDirtyRect(uintptr_t t, const TexelRect& rect) override {
    const RECT r{rect.left, rect.top, rect.right, rect.bottom};
    Tex(t)->AddDirtyRect(&r);
  }
  HResult UpdateTexture(uintptr_t d, uintptr_t source, uintptr_t destination) override {
    return DeviceAt(d)->UpdateTexture(Tex(source), Tex(destination));
  }
  void SetTexture0(uintptr_t d, uintptr_t t) override { DeviceAt(d)->SetTexture(0, t != 0 ? Tex(t) : nullptr); }
  void ReleaseTexture(uintptr_t t) override {
    if (t != 0) Tex(t)->Release();
  }
  HResult DrawStripUp(uintptr_t d, uint32_t triangles, const RhwTexVertex* v) override {
    return DeviceAt(d)->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, triangles, v, sizeof(RhwTexVertex));
  }
  // The first word of a COM object is its vtable pointer. The read is guarded, so an object that
  // is gone can give 0, like a null one, instead of a crash.
  uintptr_t Vtable(uintptr_t object) override {
    uintptr_t table = 0;
    if (object == 0 || !platform::RunGuarded([&] { table = *reinterpret_cast<const uintptr_t*>(object); })) return 0;
    return table;
  }
  // Two guarded reads, object to table and table to slot. With 4-byte pointers, slot 16 lies 64
  // bytes into the table.
  uintptr_t VtableEntry(uintptr_t object, int slot) override {
    const uintptr_t table = Vtable(object);
    uintptr_t entry = 0;
    if (table == 0 || !platform::RunGuarded([&] { entry = reinterpret_cast<const uintptr_t*>(table)[slot]; })) return 0;
    return entry;
  }
};

// --- the six detours ---

using Create9Fn = IDirect3D9*(WINAPI*)(UINT);
using CreateDeviceFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                                    IDirect3DDevice9**);
using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, const RECT*, const RECT*, HWND, const RGNDATA*);
using ResetFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRESENT_PARAMETERS*);
using RwReleaseFn = int(__cdecl*)();

// Calls on through the trampoline, since the hooked Direct3DCreate9 leads back here. D3DHook gets
// the new object before the game does, so it can act ahead of the first CreateDevice on it.
IDirect3D9* WINAPI Direct3DCreate9Detour(UINT sdkVersion) {
  D3DHook& hook = D3DHook::Instance();
  auto real = reinterpret_cast<Create9Fn>(hook.create9Trampoline);
  if (real == nullptr) return nullptr;
  IDirect3D9* d3d = real(sdkVersion);
  if (d3d != nullptr) hook.OnDirect3DCreated(reinterpret_cast<uintptr_t>(d3d));
  return d3d;
}

// Lives on the stack of CreateDeviceDetour, so its address is good only until OnCreateDevice
// returns.
struct CreateArgs {
  IDirect3D9* self;
  UINT adapter;
  D3DDEVTYPE type;
  HWND focus;
  DWORD flags;
  D3DPRESENT_PARAMETERS* params;
  IDirect3DDevice9** out;
};

// A non-null params requires a non-null a->params, because the values are copied into the game's
// structure. The detour keeps to this by passing its mirror only when the game passed parameters.
HResult CallCreateDevice(void* ctx, D3dPresentParameters* params, uintptr_t* device) {
  auto* a = static_cast<CreateArgs*>(ctx);
  auto real = reinterpret_cast<CreateDeviceFn>(D3DHook::Instance().createDeviceTrampoline);
  if (params != nullptr) ToNative(*params, a->params);
  const HRESULT hr = real(a->self, a->adapter, a->type, a->focus, a->flags, a->params, a->out);
  if (params != nullptr) *params = FromNative(*a->params);
  // device is written on success only; after a failure it keeps the caller's value.
  if (SUCCEEDED(hr) && a->out != nullptr) *device = reinterpret_cast<uintptr_t>(*a->out);
  return hr;
}

HRESULT STDMETHODCALLTYPE CreateDeviceDetour(IDirect3D9* self, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                             D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) {
  CreateArgs args{self, adapter, type, focus, flags, params, out};
  D3dPresentParameters mirror;
  if (params != nullptr) mirror = FromNative(*params);
  return D3DHook::Instance().OnCreateDevice(static_cast<uint32_t>(type), reinterpret_cast<uintptr_t>(focus),
                                            params != nullptr ? &mirror : nullptr, &CallCreateDevice, &args);
}

struct PresentArgs {
  IDirect3DDevice9* device;
  const RECT* src;
  const RECT* dst;
  HWND window;
  const RGNDATA* dirty;
};

HResult CallPresent(void* ctx) {
  auto* a = static_cast<PresentArgs*>(ctx);
  auto real = reinterpret_cast<PresentFn>(D3DHook::Instance().presentTrampoline);
  return real(a->device, a->src, a->dst, a->window, a->dirty);
}

// The original gets its arguments unchanged; D3DHook sees just the device and the override window,
// which BorderCheck uses.
HRESULT STDMETHODCALLTYPE PresentDetour(IDirect3DDevice9* device, const RECT* src, const RECT* dst, HWND window,
                                        const RGNDATA* dirty) {
  PresentArgs args{device, src, dst, window, dirty};
  return D3DHook::Instance().OnPresent(reinterpret_cast<uintptr_t>(device), reinterpret_cast<uintptr_t>(window),
                                       &CallPresent, &args);
}

// Carries the trampoline along, unlike CreateArgs and PresentArgs, because two Reset detours share
// CallReset and each has its own original.
struct ResetArgs {
  IDirect3DDevice9* device;
  D3DPRESENT_PARAMETERS* params;
  ResetFn real;
};

// May run twice for one Reset, when OnReset falls back to the game's 10-bit request. Each run
// writes the native structure afresh from params, so the second one does not inherit what the
// first left there.
HResult CallReset(void* ctx, D3dPresentParameters* params) {
  auto* a = static_cast<ResetArgs*>(ctx);
  if (params != nullptr) ToNative(*params, a->params);
  const HRESULT hr = a->real(a->device, a->params);
  if (params != nullptr) *params = FromNative(*a->params);
  return hr;
}

// The running Reset detour's return-address slot on this thread: the caller
// log starts there, so its lines name the game's frames, not ours.
platform::ThreadSlot gResetReturnSlot;

// Restores the slot of an outer Reset (a wrapper's Reset calling the real one).
class ResetSlotScope {
 public:
  // With 4-byte words, a detour frame at 0x0019F000 gives a slot of 0x0019F004.
  explicit ResetSlotScope(const void* detourFrame)
      : outer_(gResetReturnSlot.Get()) {
    // The saved frame pointer, then the return.
    gResetReturnSlot.Set(reinterpret_cast<uintptr_t>(static_cast<const uintptr_t*>(detourFrame) + 1));
  }
  // In nested Resets the inner scope puts back the outer one's address. The outermost puts back
  // what was there before, so a later stack read does not start from a frame that is gone.
  ~ResetSlotScope() { gResetReturnSlot.Set(outer_); }
  ResetSlotScope(const ResetSlotScope&) = delete;
  ResetSlotScope& operator=(const ResetSlotScope&) = delete;

 private:
  uintptr_t outer_;
};

// Shared body of both Reset detours. The scope object lasts for the whole OnReset call, in which
// the caller log is written. With a null trampoline OnReset does not use the callback and returns
// INVALIDCALL.
HRESULT ResetThrough(void* trampoline, IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* params,
                     const void* detourFrame) {
  const ResetSlotScope slot(detourFrame);
  ResetArgs args{device, params, reinterpret_cast<ResetFn>(trampoline)};
  D3dPresentParameters mirror;
  if (params != nullptr) mirror = FromNative(*params);
  return D3DHook::Instance().OnReset(reinterpret_cast<uintptr_t>(device), params != nullptr ? &mirror : nullptr,
                                     &CallReset, &args, trampoline != nullptr);
}

// The frame address is taken here, not in ResetThrough: level 0 means the function it is written
// in, and the log has to start at this detour's caller.
HRESULT STDMETHODCALLTYPE ResetDetourGame(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* params) {
  return ResetThrough(D3DHook::Instance().resetTrampoline, device, params, __builtin_frame_address(0));
}

// Separate because each hooked Reset has its own trampoline. When a wrapper's Reset calls the
// system's, both detours run nested on one thread, and a single shared trampoline would send one
// of them to the wrong original.
HRESULT STDMETHODCALLTYPE ResetDetourSystem(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* params) {
  return ResetThrough(D3DHook::Instance().systemResetTrampoline, device, params, __builtin_frame_address(0));
}

int32_t CallRwRelease(void*) { return reinterpret_cast<RwReleaseFn>(D3DHook::Instance().rwReleaseTrampoline)(); }

int __cdecl RwReleaseVideoMemoryDetour() { return D3DHook::Instance().OnRwReleaseVideoMemory(&CallRwRelease, nullptr); }

}  // namespace

D3dDevice& SystemD3dDevice() {
  static RealDevice device;
  return device;
}

// Positional: the order must match the fields of DetourSet. The casts drop the signatures, so two
// swapped entries would still compile and hook a function with the wrong detour.
DetourSet SystemDetours() {
  return {reinterpret_cast<void*>(&Direct3DCreate9Detour), reinterpret_cast<void*>(&CreateDeviceDetour),
          reinterpret_cast<void*>(&PresentDetour),         reinterpret_cast<void*>(&ResetDetourGame),
          reinterpret_cast<void*>(&ResetDetourSystem),     reinterpret_cast<void*>(&RwReleaseVideoMemoryDetour)};
}

// Makes a throwaway NULLREF device to read the addresses of Reset and Present from its vtable.
// True means only that the Direct3D object was made; whether the device was made is told by
// out->made and out->hr.
bool SystemNullRefTable(uintptr_t create9, uintptr_t window, NullRefTable* out) {
  IDirect3D9* d3d = reinterpret_cast<Create9Fn>(create9)(D3D_SDK_VERSION);
  if (d3d == nullptr) return false;
  D3DPRESENT_PARAMETERS pp{};
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = reinterpret_cast<HWND>(window);
  IDirect3DDevice9* device = nullptr;
  out->hr = d3d->CreateDevice(0, D3DDEVTYPE_NULLREF, reinterpret_cast<HWND>(window),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  if (SUCCEEDED(out->hr) && device != nullptr) {
    out->made = true;
    // Read while the device is alive, since the table is reached through the object.
    out->vtable = SystemD3dDevice().Vtable(reinterpret_cast<uintptr_t>(device));
    out->reset = SystemD3dDevice().VtableEntry(reinterpret_cast<uintptr_t>(device), kSlotReset);
    out->present = SystemD3dDevice().VtableEntry(reinterpret_cast<uintptr_t>(device), kSlotPresent);
    device->Release();
  }
  d3d->Release();
  return true;
}

// Copies up to max words and returns how many were read. It goes towards higher addresses, where
// the callers' frames lie, as the x86 stack grows down.
int SystemStackWords(uintptr_t* out, int max) {
  // From the Reset detour's return address upward; outside a Reset, from here.
  const auto* reset = reinterpret_cast<const uintptr_t*>(gResetReturnSlot.Get());
  const auto* slot = reset != nullptr ? reset : static_cast<const uintptr_t*>(__builtin_frame_address(0));
  int n = 0;
  while (n < max) {
    uintptr_t word = 0;
    // Guarded word by word, so running off the readable stack ends the loop and keeps the words
    // already copied.
    if (!platform::RunGuarded([&] { word = slot[n]; })) break;
    out[n++] = word;
  }
  return n;
}

}  // namespace qv::render
