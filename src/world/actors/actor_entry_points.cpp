/*
 * Forwards the plug-in's start-up, frame and shutdown calls to the single shared ActorManager
 * instance; no state is kept here.
 */
#include "world/actors/actor_entry_points.h"

#include "world/actors/actor_manager.h"

namespace qv::gta {

void ActorManagerInit() { ActorManager::Instance().Init(); }
void ActorManagerPreStep() { ActorManager::Instance().PreGameProcess(); }
void ActorManagerStep() { ActorManager::Instance().OnGameProcess(); }
void ActorManagerShutdown() { ActorManager::Instance().Shutdown(); }

}  // namespace qv::gta
