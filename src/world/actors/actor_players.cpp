/*
 * Answers the aiming code's questions about players from SA:MP's local id, its player pool and the
 * peer sync table. PlayerLinks returns a changeable copy of the production table, made on first
 * use.
 */
#include "world/actors/actor_players.h"

#include "network/peersync/peer_sync.h"
#include "samp/pools/samp_pool.h"
#include "samp/samp_readers.h"

namespace qv::gta {
namespace {

uint16_t LocalId() { return kx::sdk::GetLocalPlayerId(); }
uint32_t RemotePed(uint16_t id) { return qv::network::SampPool::Instance().GetRemotePlayerPed(id); }
bool PeerOf(uint16_t id, PeerSighting* out) {
  auto& peers = qv::network::PeerSyncManager::Instance();
  *out = PeerSighting{};
  out->ready = peers.ready();
  // An unready table or an id past its end still returns true, with `used` false, so callers have
  // to read the flags as well as the result.
  if (!out->ready || id >= qv::network::kPeerTableSize) return true;
  const qv::network::PeerRecord& record = peers.GetPeerTable()[id];
  out->used = record.used;
  out->receiveTick = record.receiveTick;
  out->pos[0] = record.x;
  out->pos[1] = record.y;
  out->pos[2] = record.z;
  return true;
}

}  // namespace

const ActorPlayerLinks& ProductionPlayerLinks() {
  static const ActorPlayerLinks links{.localPlayerId = &LocalId, .remotePlayerPed = &RemotePed, .peerRecord = &PeerOf};
  return links;
}

ActorPlayerLinks& PlayerLinks() {
  static ActorPlayerLinks links = ProductionPlayerLinks();
  return links;
}

}  // namespace qv::gta
