/*
 * Binds the actors' player lookups to SA:MP's readers, with a peer lookup that finds nothing.
 */
#include "gta/actors/actor_players.h"

#include "network/pools/samp_pool.h"
#include "network/sdk/samp_readers.h"

namespace qv::gta {
namespace {

uint16_t LocalId() { return kx::sdk::GetLocalPlayerId(); }
uint32_t RemotePed(uint16_t id) { return qv::network::SampPool::Instance().GetRemotePlayerPed(id); }
// Peer sync is not part of the build yet.
bool NoPeer(uint16_t, PeerSighting*) { return false; }

}  // namespace

const ActorPlayerLinks& ProductionPlayerLinks() {
  static const ActorPlayerLinks links{.localPlayerId = &LocalId, .remotePlayerPed = &RemotePed, .peerRecord = &NoPeer};
  return links;
}

// A mutable copy made on first use; changing it leaves the production set as it was.
ActorPlayerLinks& PlayerLinks() {
  static ActorPlayerLinks links = ProductionPlayerLinks();
  return links;
}

}  // namespace qv::gta
