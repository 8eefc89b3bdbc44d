// The process-wide world screens over the browser backend, the RenderWare
// rasters, the texture bindings, the URL policy and the game's player ped,
// and their rows in the core's tables.
#include "assets/rw/dynamic_raster.h"
#include "core/settings/config.h"
#include "game/entity.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"
#include "platform/os_env.h"
#include "render/world_textures/world_texture_manager.h"
#include "ui/cef/cef_backend.h"
#include "ui/nui/nui_manager.h"
#include "ui/world_screens/world_screen_manager.h"

namespace qv::ui {
namespace {

namespace rw = assets::rw;

// FindPlayerPed's argument for the local player.
constexpr int32_t kLocalPlayer = -1;

// Gives false when there is no player ped or the guarded read does not run to its end; callers
// must check the result before using x, y and z.
bool LocalPlayerPosition(float* x, float* y, float* z) {
  bool found = false;
  platform::RunGuarded([&] {
    const uint32_t ped = gta::routines::kFindPlayerPed(kLocalPlayer);
    if (ped == 0) return;
    const gta::GameVector p = gta::ReadEntityPosition(ped);
    *x = p.x, *y = p.y, *z = p.z;
    // Set last, after all three coordinates are stored, so a read cut short still reports false.
    found = true;
  });
  return found;
}

WorldScreenDeps ProductionDeps() {
  WorldScreenDeps d;
  d.makeBackend = [] { return std::unique_ptr<IBrowserBackend>(new CefBackend()); };
  d.createRaster = [](int w, int h) { return rw::CreateDynamicRaster(w, h); };
  d.lockRaster = [](uint32_t raster, int* pitch) -> void* {
    // Starts at 0, so the caller's pitch has a defined value even if the lock writes none.
    int32_t stride = 0;
    // The raster's pixel address comes back as a 32-bit number; it is widened through uintptr_t
    // below, and 0 becomes a null pointer.
    const uint32_t pixels = rw::LockRaster(raster, &stride);
    *pitch = stride;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(pixels));
  };
  d.unlockRaster = &rw::UnlockRaster;
  d.destroyRaster = &rw::DestroyRaster;
  d.logRasterInfo = &rw::LogRasterD3DInfo;
  // The texture manager is looked up at each call, so filling this table does not create it.
  d.bindRaster = [](uint32_t model, const std::string& tex, uint32_t raster) {
    return render::WorldTextureManager::Instance().BindRaster(model, tex, raster);
  };
  d.unbindRaster = [](uint32_t model, const std::string& tex) {
    return render::WorldTextureManager::Instance().UnbindRaster(model, tex);
  };
  // The same check as for the NUI layers; it reads the settings on every call, so a changed host
  // list counts from the next URL.
  d.checkServerUrl = &NuiManager::CheckServerUrl;
  d.wrapperUrlSetting = [] { return core::Config::Instance().GetString(kWrapperUrlKey, ""); };
  d.listenerPosition = &LocalPlayerPosition;
  d.tickCount = [] { return platform::Os().TickCount(); };
  return d;
}

}  // namespace

WorldScreenManager& WorldScreenManager::Instance() {
  // Built on the first call, whichever entry point below makes it, and destroyed at process exit,
  // unlike NuiManager's instance.
  static WorldScreenManager manager(ProductionDeps());
  return manager;
}

void InitWorldScreens(const std::string& dataDir) { WorldScreenManager::Instance().Init(dataDir); }
void WorldScreensFrameStep() { WorldScreenManager::Instance().Tick(); }
void WorldScreensDeviceReset() { WorldScreenManager::Instance().OnDeviceReset(); }
void ShutdownWorldScreens() { WorldScreenManager::Instance().Shutdown(); }
void HandleWorldScreenCommand(RakNet::BitStream& stream) { WorldScreenManager::Instance().OnWorldScreenCommand(&stream); }

}  // namespace qv::ui
