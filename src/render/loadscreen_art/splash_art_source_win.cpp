// The splash art's Windows edge: the module's own PNG resource, decoded by
// the imaging component into a MANAGED texture (it survives Resets), and the
// two full-screen quads drawn with every touched device state put back.
#include <windows.h>

#include <d3d9.h>
#include <wincodec.h>

#include <iterator>

#include "render/d3d9/device_at_win.h"
#include "render/loadscreen_art/loadscreen_art.h"

namespace qv::render {
namespace {

constexpr WORD kSplashResourceId = 101;

// Takes the pointer by reference and nulls it, so releasing twice, or releasing something never
// created, does nothing.
template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}


// The field order has to follow kQuadFvf: transformed position with rhw, then diffuse colour, then
// one texture coordinate pair. The device reads the raw bytes by that layout, so a field added or
// moved here needs the matching FVF change.
struct QuadVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kQuadFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// This list and the two below drive both the save and the restore. A state that DrawQuad newly
// sets must be added to its list, or the change would leak into the game's own rendering.
constexpr D3DRENDERSTATETYPE kSavedStates[] = {
    D3DRS_ZENABLE,         D3DRS_ZWRITEENABLE,  D3DRS_CULLMODE,    D3DRS_LIGHTING,
    D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_SCISSORTESTENABLE, D3DRS_FOGENABLE,
    D3DRS_STENCILENABLE,   D3DRS_SRCBLEND,      D3DRS_DESTBLEND,   D3DRS_COLORWRITEENABLE};
constexpr D3DSAMPLERSTATETYPE kSavedSampler[] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER,
                                                 D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};
constexpr D3DTEXTURESTAGESTATETYPE kSavedStage[] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                    D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
// Stage 0 draws the quads and stage 1 is switched off, so both are saved.
constexpr int kSavedStages = 2;

// Everything the quads change, taken before and put back after (the Get calls'
// references released on restore).
class SavedDeviceState {
 public:
  // No reference is taken on the device, so it has to outlive this object.
  explicit SavedDeviceState(IDirect3DDevice9* d) : d_(d) {
    for (size_t i = 0; i < std::size(kSavedStates); ++i) d->GetRenderState(kSavedStates[i], &rs_[i]);
    d->GetFVF(&fvf_);
    for (int s = 0; s < kSavedStages; ++s) {
      d->GetTexture(s, &tex_[s]);
      for (size_t i = 0; i < std::size(kSavedSampler); ++i) d->GetSamplerState(s, kSavedSampler[i], &samp_[s][i]);
      for (size_t i = 0; i < std::size(kSavedStage); ++i) d->GetTextureStageState(s, kSavedStage[i], &tss_[s][i]);
    }
    d->GetVertexShader(&vs_);
    d->GetPixelShader(&ps_);
    // DrawPrimitiveUP clears the stream 0 binding as a side effect, so the game's vertex buffer
    // must be saved although no line here sets another.
    d->GetStreamSource(0, &vb_, &vbOffset_, &vbStride_);
    d->GetIndices(&ib_);
  }
  ~SavedDeviceState() {
    for (size_t i = 0; i < std::size(kSavedStates); ++i) d_->SetRenderState(kSavedStates[i], rs_[i]);
    d_->SetFVF(fvf_);
    for (int s = 0; s < kSavedStages; ++s) {
      // Binding comes before the release: the device then holds its own reference, and dropping
      // the one GetTexture added cannot free the texture in between.
      d_->SetTexture(s, tex_[s]);
      SafeRelease(tex_[s]);
      for (size_t i = 0; i < std::size(kSavedSampler); ++i) d_->SetSamplerState(s, kSavedSampler[i], samp_[s][i]);
      for (size_t i = 0; i < std::size(kSavedStage); ++i) d_->SetTextureStageState(s, kSavedStage[i], tss_[s][i]);
    }
    d_->SetVertexShader(vs_);
    d_->SetPixelShader(ps_);
    d_->SetStreamSource(0, vb_, vbOffset_, vbStride_);
    d_->SetIndices(ib_);
    SafeRelease(vs_);
    SafeRelease(ps_);
    SafeRelease(vb_);
    SafeRelease(ib_);
  }
  SavedDeviceState(const SavedDeviceState&) = delete;
  SavedDeviceState& operator=(const SavedDeviceState&) = delete;

 private:
  IDirect3DDevice9* d_;
  DWORD rs_[std::size(kSavedStates)] = {};
  DWORD fvf_ = 0;
  IDirect3DBaseTexture9* tex_[kSavedStages] = {};
  DWORD samp_[kSavedStages][std::size(kSavedSampler)] = {};
  DWORD tss_[kSavedStages][std::size(kSavedStage)] = {};
  IDirect3DVertexShader9* vs_ = nullptr;
  IDirect3DPixelShader9* ps_ = nullptr;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  UINT vbOffset_ = 0, vbStride_ = 0;
  IDirect3DIndexBuffer9* ib_ = nullptr;
};

// Direct3D 9 puts pixel centres on whole coordinates, so the quad is moved by half a pixel to line
// texels up with pixels: a width of 1920 runs from -0.5 to 1919.5. The corners go top left, top
// right, bottom left, bottom right, which a strip needs to form two triangles covering the
// rectangle.
void DrawScreenQuad(IDirect3DDevice9* d, float w, float h, const TextureWindow& tw, D3DCOLOR colour) {
  const QuadVertex v[4] = {{-0.5f, -0.5f, 0, 1, colour, tw.left, tw.top},
                           {w - 0.5f, -0.5f, 0, 1, colour, tw.right, tw.top},
                           {-0.5f, h - 0.5f, 0, 1, colour, tw.left, tw.bottom},
                           {w - 0.5f, h - 0.5f, 0, 1, colour, tw.right, tw.bottom}};
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(QuadVertex));
}

// Owns the picture and the vignette texture. Decode makes the picture, DrawQuad makes the vignette
// the first time effects ask for it, and Release drops both so that they can be made again for
// another device.
class WinSplashArt final : public SplashArtSource {
 public:
  std::span<const uint8_t> Resource() override {
    HMODULE self = nullptr;
    // Looks the module up by an address inside it, because a null module name would give the
    // game's executable, which does not carry this resource. The reference count is left alone, so
    // there is no handle to free.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ProductionSplashArtSource), &self))
      return {};
    HRSRC info = FindResourceA(self, MAKEINTRESOURCEA(kSplashResourceId), MAKEINTRESOURCEA(10));  // RT_RCDATA
    if (info == nullptr) return {};
    const DWORD size = SizeofResource(self, info);
    HGLOBAL data = LoadResource(self, info);
    const void* bytes = data != nullptr ? LockResource(data) : nullptr;
    if (bytes == nullptr || size == 0) return {};
    // The span points straight into the loaded module's image: nothing is copied or freed, and it
    // stays valid while the module is loaded.
    return {static_cast<const uint8_t*>(bytes), size};
  }

  bool Decode(uintptr_t device, std::span<const uint8_t> png, uint32_t* width, uint32_t* height) override {
    if (!comReady_) {
      // Once per process; the game thread stays in this apartment.
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      // Release leaves this flag set, so a change of device does not initialise COM again.
      comReady_ = true;
    }
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory))))
      return false;
    // The factory is needed for one decode only; the result lives on in texture_.
    const bool ok = DecodeWith(factory, DeviceAt(device), png, width, height);
    factory->Release();
    return ok;
  }

  void Release() override {
    SafeRelease(texture_);
    SafeRelease(vignette_);
    // Lets the next device try the vignette again, even if it failed on this one.
    vignetteTried_ = false;
  }

  void DrawQuad(uintptr_t device, const SplashSettings& s, float fade, float m) override {
    IDirect3DDevice9* d = DeviceAt(device);
    D3DVIEWPORT9 vp{};
    // These exits come before any state is saved or changed, so there is nothing to put back.
    if (texture_ == nullptr || FAILED(d->GetViewport(&vp)) || vp.Width == 0 || vp.Height == 0) return;
    const float w = static_cast<float>(vp.Width), h = static_cast<float>(vp.Height);
    // Has to be built before the first Set call; its destructor restores the game's state when the
    // function ends.
    SavedDeviceState saved(d);
    // The quad must cover the viewport whatever the game left switched on: depth, alpha, scissor
    // and stencil tests could drop pixels, and fog could tint them.
    for (D3DRENDERSTATETYPE off : {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_LIGHTING, D3DRS_ALPHATESTENABLE,
                                   D3DRS_SCISSORTESTENABLE, D3DRS_FOGENABLE, D3DRS_STENCILENABLE})
      d->SetRenderState(off, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // All four channel bits, 1 + 2 + 4 + 8, for red, green, blue and alpha.
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    // Without shaders the fixed-function pipeline runs, which is what makes the texture stage
    // settings below count.
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetTexture(1, nullptr);
    // Clamping keeps linear filtering from blending in the opposite edge at the border. Mip
    // filtering is off because both textures have a single level.
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetFVF(kQuadFvf);

    // The picture fades by darkening, not by blending: each texel is multiplied by the grey vertex
    // colour. A fade of 0.5 gives grey 128, about half brightness, so the game's own screen never
    // shows through.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Takes alpha from the vertex, 255, so transparency in the artwork has no effect on what is
    // written.
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTexture(0, texture_);
    const uint8_t g = PictureGrey(fade);
    DrawScreenQuad(d, w, h, ComputeTextureWindow(s, m), D3DCOLOR_ARGB(255, g, g, g));

    // EnsureVignette comes last so that its texture is only built when the effect is really
    // visible.
    if (s.effects && s.vignette > 0.001f && EnsureVignette(d)) {
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      // Colour is now the vertex's black alone, and alpha is the texel's alpha times the vertex's.
      // COLORARG2 and ALPHAARG2 still hold the diffuse setting from the picture pass, so that pass
      // has to come first.
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      d->SetTexture(0, vignette_);
      // At full fade and a vignette of 0.35 the vertex alpha is 89, so a corner texel of 255
      // darkens the picture by about 35 percent, and a texel of 0 leaves it unchanged.
      DrawScreenQuad(d, w, h, {0, 0, 1, 1}, D3DCOLOR_ARGB(VignetteQuadAlpha(fade, s.vignette), 0, 0, 0));
    }
    d->SetTexture(0, nullptr);
  }

 private:
  // Chains stream, decoder, frame, optional scaler and converter, then copies into a locked
  // texture. Each step runs only if the one before succeeded, and all pointers start null, so the
  // single cleanup at the end serves every point of failure.
  bool DecodeWith(IWICImagingFactory* f, IDirect3DDevice9* d, std::span<const uint8_t> png, uint32_t* width,
                  uint32_t* height) {
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapScaler* scaler = nullptr;
    IWICFormatConverter* converter = nullptr;
    IDirect3DTexture9* tex = nullptr;
    UINT w = 0, h = 0;
    bool ok = false;
    // The stream reads the PNG bytes in place, so they must stay valid until it is released below.
    // The cast is there because the call takes a non-const pointer.
    if (SUCCEEDED(f->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) &&
        SUCCEEDED(f->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&w, &h)) && w != 0 && h != 0) {
      D3DCAPS9 caps{};
      const bool capsOk = SUCCEEDED(d->GetDeviceCaps(&caps));
      // Zero limits, passed when the caps cannot be read, make FitSplashToCaps fall back to its
      // default.
      const SplashSize fit = FitSplashToCaps(w, h, capsOk ? caps.MaxTextureWidth : 0, capsOk ? caps.MaxTextureHeight : 0);
      IWICBitmapSource* source = frame;
      // A scaler that cannot be made leaves the frame unscaled.
      if (fit.scaled && SUCCEEDED(f->CreateBitmapScaler(&scaler)) &&
          SUCCEEDED(scaler->Initialize(frame, fit.width, fit.height, WICBitmapInterpolationModeFant))) {
        // Source and size change together: the texture and the copy below must have the dimensions
        // of whatever feeds the converter.
        source = scaler;
        w = fit.width;
        h = fit.height;
      }
      // 32bppBGRA has the same byte order in memory as A8R8G8B8, so the pixels can be copied
      // without a further swap.
      if (SUCCEEDED(f->CreateFormatConverter(&converter)) &&
          SUCCEEDED(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                          WICBitmapPaletteTypeCustom)) &&
          SUCCEEDED(d->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr))) {
        D3DLOCKED_RECT rect{};
        if (SUCCEEDED(tex->LockRect(0, &rect, nullptr, 0))) {
          const UINT pitch = static_cast<UINT>(rect.Pitch);
          // The imaging chain works on demand, so much of the decoding happens in this copy and
          // damaged image data may only fail here. The stride is the texture's pitch, which can be
          // larger than four bytes times the width.
          ok = SUCCEEDED(converter->CopyPixels(nullptr, pitch, pitch * h, static_cast<BYTE*>(rect.pBits)));
          tex->UnlockRect(0);
        }
      }
    }
    // The old texture is replaced only after a full success. Ownership of tex passes to texture_,
    // and the outputs are written only in this branch.
    if (ok) {
      SafeRelease(texture_);
      texture_ = tex;
      *width = w;
      *height = h;
    } else {
      SafeRelease(tex);
    }
    SafeRelease(converter);
    SafeRelease(scaler);
    SafeRelease(frame);
    SafeRelease(decoder);
    SafeRelease(stream);
    return ok;
  }

  // Made once per device; a texture that cannot be made or locked skips the vignette.
  bool EnsureVignette(IDirect3DDevice9* d) {
    if (vignette_ != nullptr) return true;
    if (vignetteTried_) return false;
    // Set before anything can fail, so a failure costs one attempt and not one in every draw.
    vignetteTried_ = true;
    IDirect3DTexture9* t = nullptr;
    if (FAILED(d->CreateTexture(kVignetteSide, kVignetteSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)))
      return false;
    D3DLOCKED_RECT rect{};
    if (FAILED(t->LockRect(0, &rect, nullptr, 0))) {
      t->Release();
      return false;
    }
    for (int y = 0; y < kVignetteSide; ++y) {
      // Pitch counts bytes, so the row is found on a byte pointer before the cast to pixels.
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(rect.pBits) + y * rect.Pitch);
      // The shift puts the value into the alpha byte and leaves the colour black: 255 becomes
      // 0xFF000000.
      for (int x = 0; x < kVignetteSide; ++x) row[x] = static_cast<uint32_t>(VignetteTexelAlpha(x, y)) << 24;
    }
    t->UnlockRect(0);
    vignette_ = t;
    return true;
  }

  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DTexture9* vignette_ = nullptr;
  bool vignetteTried_ = false;
  bool comReady_ = false;
};

}  // namespace

// Resource also uses this function's address to find its module, so it has to be linked into the
// module that carries the PNG.
SplashArtSource& ProductionSplashArtSource() {
  static WinSplashArt source;
  return source;
}

}  // namespace qv::render
