// The process-wide hit sound over the real audio system, the asset cache and
// the process log.
#include "assets/asset_manager.h"
#include "core/settings/config.h"
#include "platform/file_system.h"
#include "platform/os_env.h"
#include "render/audio/hit_sound.h"

namespace qv::render {

// Built on first use and never deleted, so it is not torn down during process exit. The lambdas
// look up the asset manager and the file system when they are called, not when this is built.
HitSound& HitSound::Instance() {
  static HitSound* instance = new HitSound(HitSoundDeps{
      &RealAudioSystem(),
      [](uint32_t id) { return assets::AssetManager::Instance().GetCachedPath(id); },
      [](const std::string& path, size_t limit, std::string* out) {
        return platform::Os().Files().ReadPrefix(path, limit, out);
      },
      [] { return platform::Os().TickCount(); },
      &core::ProcessLog(),
  });
  return *instance;
}

// Without stored settings, slot 0 means no sound is selected and 100 plays it unscaled.
void InitHitSound() {
  const core::Config& config = core::Config::Instance();
  HitSound::Instance().Init(config.GetInt("combat_hit_sound", 0), config.GetInt("combat_hit_sound_vol", 100));
}
void HitSoundFrameStep() { HitSound::Instance().FrameStep(); }
void ShutdownHitSound() { HitSound::Instance().Shutdown(); }
void HandleHitSoundRegister(RakNet::BitStream& s) { HitSound::Instance().OnRegister(s); }

}  // namespace qv::render
