/*
 * Keeps the two replaceable function tables the actor code calls through, one for its outside
 * collaborators and one for its vehicle and combat steps, and formats lines for the log. Links and
 * Rows copy the production tables on first use, so an entry changed through the returned reference
 * reaches later callers while the production table stays as it was.
 */
#include "world/actors/actor_links.h"

#include <cstdarg>
#include <cstdio>

#include "world/actors/actor_position.h"

namespace qv::gta {
namespace {

void NoCall() {}
void NoApply(ActorState&) {}
bool NoVehicleStep(ActorState&, uint32_t) { return false; }
void NoEject(ActorState&, uint32_t) {}
void NoFrameStep(ActorState&, ActorFrame&) {}
uint32_t NoTarget(ActorState&, const ExclusionList&) { return 0; }

constexpr ActorRows kDefaultRows{
    .civPedHookInstall = &NoCall,
    .applyActorState = &NoApply,
    .updateExitVehicle = &NoVehicleStep,
    .updateEnterVehicle = &NoVehicleStep,
    .ejectPedFromVehicleClean = &NoEject,
    .driverBlock = &InterimDriverBlock,
    .passengerBlock = &NoFrameStep,
    .resolveTargetPed = &NoTarget,
    .updateDriveBy = &NoFrameStep,
    .shootStep = &NoFrameStep,
};

}  // namespace

ActorLinks& Links() {
  static ActorLinks links = ProductionActorLinks();
  return links;
}

const ActorRows& DefaultActorRows() { return kDefaultRows; }

ActorRows& Rows() {
  static ActorRows rows = ProductionActorRows();
  return rows;
}

void ActorLog(qv::core::LogLevel level, const char* fmt, ...) {
  char text[2048];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length of the whole text even when it did not fit, so a 3000-character
  // line is passed on as its first 2047.
  const size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  Links().log->Line(level, std::string_view(text, len));
}

}  // namespace qv::gta
