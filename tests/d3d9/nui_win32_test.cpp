// Browser layers on a real device: a scripted page's premultiplied frame
// drawn over a cleared back buffer and read back.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "nui/fake_backend.h"
#include "render/d3d9/d3d_system.h"
#include "support/recording_sink.h"

namespace qv::test {
namespace {

constexpr int kLayerTestWidth = 640, kLayerTestHeight = 480;
constexpr uint32_t kLayerBackdrop = 0xFF0000FFu;
// Half-alpha green, premultiplied: the page's pixels arrive that way.
constexpr uint32_t kLayerHalfGreen = 0x80008000u;
constexpr uint32_t kTransparent = 0x00000000u;
constexpr uint32_t kLayerRed = 0xFFFF0000u;

// Runs the layer manager against a real Direct3D 9 device while the browser itself is scripted: a
// test paints into page_'s frame, Frame() has the manager upload and draw it, and the pixels read
// back are compared.
class NuiWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExA(0, "STATIC", "qv layer test", WS_POPUP | WS_VISIBLE, 0, 0, kLayerTestWidth, kLayerTestHeight, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window_;
    pp.BackBufferWidth = kLayerTestWidth;
    pp.BackBufferHeight = kLayerTestHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    mgr_.Init();
    // A quarter of the screen from 160,120: 320x240 pixels.
    ASSERT_TRUE(mgr_.OpenLayer(0, "https://page.example/", 0, nullptr));
    mgr_.SetRectFromServer(0, 0.25f, 0.25f, 0.5f, 0.5f);
    page_ = &world_.Last();
    Paint(*page_, 320, 240, kTransparent);
    // The page is 320 wide, so the left 160 columns are green and the rest stays transparent.
    // Screen columns 160 to 319 come out green, 320 to 479 keep the backdrop.
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 160; ++x) page_->frame[static_cast<size_t>(y) * 320 + x] = kLayerHalfGreen;
  }
  void TearDown() override {
    // The manager goes first, while the device its textures came from still exists. The null
    // checks matter because GoogleTest runs TearDown also after a failed assertion in SetUp.
    mgr_.Shutdown();
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // Clear to blue, draw the layers, read the back buffer as 0xRRGGBB.
  std::vector<uint32_t> Frame() {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kLayerBackdrop, 1.f, 0);
    device_->BeginScene();
    mgr_.Render(reinterpret_cast<uintptr_t>(device_));
    device_->EndScene();
    std::vector<uint32_t> out;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    // An empty result means the read failed, so the size has to be checked before At(), which does
    // no bounds check.
    if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return out;
    // A back buffer made without the lockable flag cannot be locked, so it is copied to system
    // memory; GetRenderTargetData needs both surfaces to have the same size and format.
    if (device_->CreateOffscreenPlainSurface(kLayerTestWidth, kLayerTestHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) ==
            D3D_OK &&
        device_->GetRenderTargetData(back, copy) == D3D_OK) {
      D3DLOCKED_RECT lr{};
      if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        out.resize(static_cast<size_t>(kLayerTestWidth) * kLayerTestHeight);
        for (int y = 0; y < kLayerTestHeight; ++y) {
          // Rows are Pitch bytes apart, which may be more than 640 x 4 = 2560, so the row address
          // is worked out in bytes.
          const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
          for (int x = 0; x < kLayerTestWidth; ++x) out[static_cast<size_t>(y) * kLayerTestWidth + x] = row[x] & 0xFFFFFFu;
        }
        copy->UnlockRect();
      }
    }
    if (copy != nullptr) copy->Release();
    back->Release();
    return out;
  }
  static uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y) * kLayerTestWidth + x]; }
  // Compares blue, green and red in turn, each within 2, because blending may round differently
  // from one driver to another.
  static void ExpectNear(uint32_t got, uint32_t want, const char* where) {
    for (int shift = 0; shift <= 16; shift += 8) {
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 2)
          << where << ": got 0x" << std::hex << got << " want 0x" << want;
    }
  }
  int Resizes() const {
    int n = 0;
    for (const auto& c : page_->calls) n += c.rfind("Resize", 0) == 0;
    return n;
  }

  BackendWorld world_;
  RecordingSink sink_;
  ui::NuiManagerDeps deps_{[this] { return static_cast<ui::IBrowserBackend*>(new FakeBackend(world_)); },
                           [](uint8_t, RakNet::BitStream*) { return true; }, &render::SystemD3dDevice(), &sink_};
  ui::NuiManager mgr_{deps_};
  BackendRecord* page_ = nullptr;
  HWND window_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};

// Premultiplied blending adds the source to the backdrop times (1 - alpha): green stays 0x80, and
// blue becomes 255 x (1 - 128 / 255) = 127, or 0x7F. Multiplying the source by its alpha once more
// would leave green at about 0x40.
TEST_F(NuiWin32Test, AWindowedLayerLandsOnExactPixelsAndBlendsPremultiplied) {
  const std::vector<uint32_t> px = Frame();  // the first draw sizes the browser
  ASSERT_EQ(px.size(), static_cast<size_t>(kLayerTestWidth) * kLayerTestHeight);
  EXPECT_EQ(page_->calls.back(), "Resize 320x240");
  // First and last texel of the green half on exact pixels; half-alpha green over blue.
  ExpectNear(At(px, 160, 120), 0x00807F, "first texel");
  ExpectNear(At(px, 319, 359), 0x00807F, "last green texel");
  // Transparent texels leave the background.
  EXPECT_EQ(At(px, 320, 120), 0x0000FFu);
  EXPECT_EQ(At(px, 479, 359), 0x0000FFu);
  // The four neighbours of the layer untouched.
  EXPECT_EQ(At(px, 159, 120), 0x0000FFu);
  // Direct3D 9 puts pixel centres on whole coordinates, so a quad that is half a pixel off can
  // spill into the row or column beside the layer. These reads are just outside its edges.
  EXPECT_EQ(At(px, 160, 119), 0x0000FFu);
  EXPECT_EQ(At(px, 160, 360), 0x0000FFu);
  EXPECT_EQ(At(px, 480, 200), 0x0000FFu);
}

TEST_F(NuiWin32Test, AChangedPatchIsUploadedAloneAndTheRestKept) {
  const std::vector<uint32_t> before = Frame();
  PaintRect(*page_, {200, 100, 64, 64}, kLayerRed);
  const std::vector<uint32_t> after = Frame();
  ASSERT_FALSE(after.empty());
  for (int y = 0; y < kLayerTestHeight; ++y) {
    for (int x = 0; x < kLayerTestWidth; ++x) {
      // The patch at 200,100 in the page is offset by the layer's corner: 160 + 200 = 360 and 120
      // + 100 = 220, each running 64 pixels on. It is opaque and lies in the transparent half.
      const bool patch = x >= 360 && x < 424 && y >= 220 && y < 284;
      if (patch) {
        ASSERT_EQ(At(after, x, y), 0xFF0000u) << x << "," << y;
      } else {
        ASSERT_EQ(At(after, x, y), At(before, x, y)) << x << "," << y;
      }
    }
  }
}

TEST_F(NuiWin32Test, AfterReleaseTheSamePixelsComeBackWithoutAResize) {
  const std::vector<uint32_t> before = Frame();
  const int resizes = Resizes();
  // Only the textures go: the next frame has to make them again and refill them in full from the
  // page's pixels, with no new size sent to the browser.
  mgr_.ReleaseTextures();
  EXPECT_EQ(mgr_.Layer(0).texture, 0u);
  const std::vector<uint32_t> after = Frame();
  EXPECT_EQ(Resizes(), resizes);
  EXPECT_EQ(after, before);
}

TEST_F(NuiWin32Test, StatesTexturesAndShadersComeBackWithTheirReferences) {
  // ps_2_0: mov oC0, c0.
  const DWORD tokens[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(tokens, &ps), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  // Several values differ from the device's defaults, such as blending on, clockwise culling and
  // write mask 7, so a draw that put back defaults would fail too.
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } states[] = {{D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
                {D3DRS_ZENABLE, TRUE},          {D3DRS_ZWRITEENABLE, TRUE},          {D3DRS_CULLMODE, D3DCULL_CW},
                {D3DRS_LIGHTING, TRUE},         {D3DRS_FOGENABLE, TRUE},             {D3DRS_ALPHATESTENABLE, TRUE},
                {D3DRS_SCISSORTESTENABLE, TRUE}, {D3DRS_COLORWRITEENABLE, 7}};
  for (const auto& s : states) device_->SetRenderState(s.state, s.value);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  device_->SetTexture(0, tex);
  device_->SetPixelShader(ps);
  tex->AddRef();
  // Release() returns the count left, so an AddRef/Release pair reads it without changing it. The
  // device's own hold through the binding is counted both here and after the draw.
  const ULONG texRefs = tex->Release();
  ps->AddRef();
  const ULONG psRefs = ps->Release();

  device_->BeginScene();
  // The first draw since SetUp, so making and filling the texture happens under the game's states
  // as well.
  mgr_.Render(reinterpret_cast<uintptr_t>(device_));
  device_->EndScene();

  for (const auto& s : states) {
    DWORD v = 0;
    device_->GetRenderState(s.state, &v);
    EXPECT_EQ(v, s.value) << s.state;
  }
  DWORD op = 0, arg = 0, fvf = 0;
  device_->GetTextureStageState(0, D3DTSS_COLOROP, &op);
  device_->GetTextureStageState(0, D3DTSS_ALPHAARG1, &arg);
  device_->GetFVF(&fvf);
  EXPECT_EQ(op, static_cast<DWORD>(D3DTOP_ADD));
  EXPECT_EQ(arg, static_cast<DWORD>(D3DTA_DIFFUSE));
  EXPECT_EQ(fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL));
  IDirect3DBaseTexture9* boundTex = nullptr;
  IDirect3DPixelShader9* boundPs = nullptr;
  IDirect3DVertexShader9* boundVs = nullptr;
  device_->GetTexture(0, &boundTex);
  device_->GetPixelShader(&boundPs);
  device_->GetVertexShader(&boundVs);
  EXPECT_EQ(boundTex, tex);
  EXPECT_EQ(boundPs, ps);
  EXPECT_EQ(boundVs, nullptr);
  // The Get calls added a reference to what they returned; these must go before the counts are
  // compared below.
  if (boundTex != nullptr) boundTex->Release();
  if (boundPs != nullptr) boundPs->Release();
  if (boundVs != nullptr) boundVs->Release();
  tex->AddRef();
  EXPECT_EQ(tex->Release(), texRefs);
  ps->AddRef();
  EXPECT_EQ(ps->Release(), psRefs);
  device_->SetTexture(0, nullptr);
  device_->SetPixelShader(nullptr);
  tex->Release();
  ps->Release();
}

}  // namespace
}  // namespace qv::test
