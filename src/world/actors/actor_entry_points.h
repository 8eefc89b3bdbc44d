#pragma once
// What the plug-in's start-up, frame and shutdown tables call of the actors.
namespace qv::gta {

void ActorManagerInit();
void ActorManagerPreStep();  // before the game's frame
void ActorManagerStep();     // after the game's frame
void ActorManagerShutdown();

}  // namespace qv::gta
