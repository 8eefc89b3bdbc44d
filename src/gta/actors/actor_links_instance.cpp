// Production binding of the actor manager's links: SA:MP's pools through the
// process-wide pool reader and the setting actor_debug. The sender, the
// observer's withhold flag and the frame calls before the actors stay empty
// until their components exist.
#include "core/settings/config.h"
#include "gta/actors/actor_links.h"
#include "network/pools/samp_pool.h"

namespace qv::gta {
namespace {

using qv::network::SampPool;

uint32_t ActorPed(uint16_t id, bool verbose) { return SampPool::Instance().GetActorPed(id, verbose); }
uint32_t VehiclePtr(uint16_t id) { return SampPool::Instance().GetVehiclePtr(id); }
bool NotSent(int, RakNet::BitStream*) { return false; }
void NoCommand(int) {}
void NoCall() {}
bool DebugSetting() { return qv::core::Config::Instance().GetBool("actor_debug", false); }

}  // namespace

const ActorLinks& ProductionActorLinks() {
  static const ActorLinks links{
      .actorPed = &ActorPed,
      .vehiclePtr = &VehiclePtr,
      .sendRpc = &NotSent,
      .setSendCommand = &NoCommand,
      .suppressCurrent = &NoCall,
      .checkDetour = &NoCall,
      .nearbyPathTick = &NoCall,
      .readDebugSetting = &DebugSetting,
      .log = &qv::core::ProcessLog(),
  };
  return links;
}

}  // namespace qv::gta
