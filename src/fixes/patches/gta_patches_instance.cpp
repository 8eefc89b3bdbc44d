// The process-wide catalogue: the process log, the settings file and the
// hook entries' owners.
#include "core/settings/config.h"
#include "fixes/patches/gta_patches.h"

namespace qv::fixes {
namespace {

bool WriteSetting(std::string_view key, std::string_view value) { return core::Config::Instance().Set(key, value); }
bool ReadSetting(std::string_view key, bool def) { return core::Config::Instance().GetBool(key, def); }

}  // namespace

GtaPatches& GtaPatches::Instance() {
  static GtaPatches patches(GtaPatchesDeps{&core::ProcessLog(), &WriteSetting, &ReadSetting, HookSlots()});
  return patches;
}

void InitGtaPatches(uintptr_t gameModule) {
  GtaPatches& patches = GtaPatches::Instance();
  patches.Init(gameModule);
  if (patches.Initialised()) patches.ApplyWanted();
}

void GtaPatchesFrameStep() { GtaPatches::Instance().OnFrame(); }

}  // namespace qv::fixes
