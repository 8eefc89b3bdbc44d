// The production wiring of the cutscene player: settings, the report's way
// out, the screenshot service and the outfit manager's clothes descriptor.
#include "core/settings/config.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_sender.h"

namespace qv::gta {
namespace {

bool GetBoolSetting(const char* key, bool def) { return qv::core::Config::Instance().GetBool(key, def); }
std::string GetStringSetting(const char* key) { return qv::core::Config::Instance().GetString(key, ""); }
// The capture service is not in this build: screenshots are off.
bool ScreenshotsOff() { return false; }
void NoScreenshot() {}
uint32_t LocalClothesDescription() { return ClothesManager::Instance().LocalClothesDescription(); }

}  // namespace

const CutsceneDeps& ProductionCutsceneDeps() {
  static const CutsceneDeps deps{&GetBoolSetting, &GetStringSetting, &SendCutsceneReport,
                                 &ScreenshotsOff, &NoScreenshot,     &LocalClothesDescription};
  return deps;
}

CutsceneManager& CutsceneManager::Instance() {
  static CutsceneManager manager;
  return manager;
}

void CutsceneManagerInit() { CutsceneManager::Instance().Init(); }
void CutsceneManagerTick() { CutsceneManager::Instance().Tick(); }
void CutsceneManagerShutdown() { CutsceneManager::Instance().Shutdown(); }

}  // namespace qv::gta
