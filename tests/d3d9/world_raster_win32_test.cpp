// The RenderWare raster report over a real Direct3D 9 texture: a raster
// block whose +0x34 holds the texture, described through the device.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "assets/rw/dynamic_raster.h"
#include "platform/game_memory.h"
#include "render/world_textures/raster_texture_desc.h"
#include "support/log_capture.h"

namespace qv::test {
namespace {

// Owns a window, the Direct3D object and a device for one test. Construction can stop halfway and
// reports nothing: whatever failed stays null, so the user must check device, and the destructor
// releases only what exists, device first and window last.
struct DeviceHolder {
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  DeviceHolder() {
    window = CreateWindowExA(0, "STATIC", "qv raster test", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d == nullptr) return;
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    // The zero back buffer size in pp makes a windowed device take the window's client size.
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~DeviceHolder() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
  }
};

TEST(WorldRasterWin32, RasterReportNamesTheTexturesPool) {
  // The raster block below is this program's own memory, whatever a case
  // before bound.
  platform::BindMem(nullptr);
  DeviceHolder h;
  ASSERT_NE(h.device, nullptr);
  assets::rw::BindRasterTextureQuery(&render::DescribeRasterTexture);
  struct Case {
    D3DPOOL pool;
    const char* text;
  };
  for (const Case c : {Case{D3DPOOL_MANAGED, "pool=MANAGED levels=1"},
                       Case{D3DPOOL_DEFAULT, "pool=DEFAULT (device-loss sensitive!) levels=1"}}) {
    IDirect3DTexture9* texture = nullptr;
    // Direct3D 9 rejects dynamic usage in the managed pool, so only the default-pool case asks for
    // it.
    ASSERT_EQ(h.device->CreateTexture(512, 256, 1, c.pool == D3DPOOL_DEFAULT ? D3DUSAGE_DYNAMIC : 0, D3DFMT_X8R8G8B8,
                                      c.pool, &texture, nullptr),
              D3D_OK);
    // Only the fields the report prints are filled in: width, height, depth, stride (512 pixels *
    // 4 bytes = 2048), the format byte and the texture pointer. The rest stays zero.
    alignas(16) uint8_t raster[0x40] = {};
    const int32_t w = 512, hgt = 256, depth = 32, stride = 2048;
    std::memcpy(raster + 0x0C, &w, 4);
    std::memcpy(raster + 0x10, &hgt, 4);
    std::memcpy(raster + 0x14, &depth, 4);
    std::memcpy(raster + 0x18, &stride, 4);
    raster[0x23] = 0x05;
    // The block stores the pointer in four bytes, which holds a whole address only in a 32-bit
    // process.
    const uint32_t tex = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(texture));
    std::memcpy(raster + 0x34, &tex, 4);
    LogCapture log;
    assets::rw::LogRasterD3DInfo(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raster)));
    // The first size comes from the raster block and the second from the texture; fmt=22 is the
    // numeric value of D3DFMT_X8R8G8B8.
    EXPECT_EQ(log.Count("[INF]RenderWare: world-screen raster 512x256 stride=2048 rwFormat=0x05 -> D3D 512x256 fmt=22 "
                        + std::string(c.text)),
              1u)
        << c.text;
    texture->Release();
  }
  // The query is global, so it is unbound here to keep later tests from reaching it.
  assets::rw::BindRasterTextureQuery(nullptr);
}

}  // namespace
}  // namespace qv::test
