// The cutscene player's production collaborators: settings, the report's way
// out, the capture's screenshot service and the outfit manager's descriptor.
#include "core/settings/config.h"
#include "plugin/capture_rows.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_sender.h"

namespace qv::gta {
namespace {

bool GetBoolSetting(const char* key, bool def) { return qv::core::Config::Instance().GetBool(key, def); }
std::string GetStringSetting(const char* key) { return qv::core::Config::Instance().GetString(key, ""); }
uint32_t LocalClothesDescription() { return ClothesManager::Instance().LocalClothesDescription(); }

}  // namespace

const CutsceneDeps& ProductionCutsceneDeps() {
  static const CutsceneDeps deps{&GetBoolSetting,
                                 &GetStringSetting,
                                 &SendCutsceneReport,
                                 &qv::core::CaptureScreenshotsEnabled,
                                 &qv::core::CaptureRequestScreenshot,
                                 &LocalClothesDescription};
  return deps;
}

}  // namespace qv::gta
