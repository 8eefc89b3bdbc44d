// The cutscene player's one instance and its frame entries; its production
// collaborators are bound in the composition root (plugin/wiring/cutscene_deps.cpp).
#include "world/cutscene/cutscene_manager.h"

namespace qv::gta {

CutsceneManager& CutsceneManager::Instance() {
  static CutsceneManager manager;
  return manager;
}

void CutsceneManagerInit() { CutsceneManager::Instance().Init(); }
void CutsceneManagerTick() { CutsceneManager::Instance().Tick(); }
void CutsceneManagerShutdown() { CutsceneManager::Instance().Shutdown(); }

}  // namespace qv::gta
