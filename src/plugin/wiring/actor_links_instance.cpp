// Production binding of the actor manager's links: SA:MP's pools through the
// process-wide pool reader, the RPC manager and sender, and the setting
// actor_debug, and the nearby path report.
#include "core/settings/config.h"
#include "world/actors/actor_links.h"
#include "network/pathreport/nearby_path_report.h"
#include "samp/pools/samp_pool.h"
#include "network/rpc/rpc_manager.h"
#include "network/rpc/rpc_sender.h"

namespace qv::gta {
namespace {

using qv::network::SampPool;

uint32_t ActorPed(uint16_t id, bool verbose) { return SampPool::Instance().GetActorPed(id, verbose); }
uint32_t VehiclePtr(uint16_t id) { return SampPool::Instance().GetVehiclePtr(id); }
bool Send(int id, RakNet::BitStream* payload) { return qv::network::SendRpc(id, payload); }
void SetCommand(int command) { qv::network::SetCurrentSendCommand(command); }
void SuppressActorLink() { qv::network::RpcManager::Instance().suppressCurrent = true; }
void CheckDetour() { qv::network::RpcManager::Instance().CheckDetour(); }
void NearbyPathTick() { qv::network::NearbyPathReport::Instance().Tick(); }
bool DebugSetting() { return qv::core::Config::Instance().GetBool("actor_debug", false); }

}  // namespace

const ActorLinks& ProductionActorLinks() {
  static const ActorLinks links{
      .actorPed = &ActorPed,
      .vehiclePtr = &VehiclePtr,
      .sendRpc = &Send,
      .setSendCommand = &SetCommand,
      .suppressCurrent = &SuppressActorLink,
      .checkDetour = &CheckDetour,
      .nearbyPathTick = &NearbyPathTick,
      .readDebugSetting = &DebugSetting,
      .log = &qv::core::ProcessLog(),
  };
  return links;
}

}  // namespace qv::gta
