/*
 * Fits the radio and the hit sound into the start-up, frame and shutdown tables. The start-up rows
 * run under the table's guard and log a fault, while the frame and shutdown functions call
 * straight through.
 */
#include "plugin/audio_rows.h"

#include "core/log/log.h"
#include "plugin/guarded_call.h"
#include "render/audio/hit_sound.h"
#include "render/audio/radio_manager.h"

namespace qv::core {

// Once: the hook flag is read and the worker started only while not running.
bool RadioManagerInitRow(StartupRun& r) {
  if (!GuardedCall(r.guard, [] { render::InitRadio(); }))
    LogF(kLogErr, "Plugin: %s faulted at start-up - skipped", "RadioManager");
  // True even after a fault, so a broken radio does not count as a failed row.
  return true;
}

void RadioStage(void*) { render::RadioFrameStep(); }

bool RadioManagerShutdownRow(ShutdownRun&) {
  render::ShutdownRadio();
  return true;
}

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
