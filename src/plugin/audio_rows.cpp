#include "plugin/audio_rows.h"

#include "core/log/log.h"
#include "plugin/guarded_call.h"
#include "render/audio/hit_sound.h"

namespace qv::core {

bool HitSoundInitRow(StartupRun& r) {
  if (!GuardedCall(r.guard, [] { render::InitHitSound(); }))
    LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", "HitSound");
  return true;
}

void HitSoundStage(void*) { render::HitSoundFrameStep(); }

bool HitSoundShutdownRow(ShutdownRun&) {
  render::ShutdownHitSound();
  return true;
}

}  // namespace qv::core
