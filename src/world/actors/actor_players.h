#pragma once
// Whom an actor can aim at beyond the game's local player: SA:MP's id of the
// local player, remote players' peds from SA:MP's pools, and peer sync's last
// report of a player. Production binds SA:MP's layer, the pools and peer sync.
// Tests swap the entries and put them back.
#include <cstdint>

namespace qv::gta {

// What peer sync holds about one player.
struct PeerSighting {
  bool ready = false;  // the peer table exists
  bool used = false;   // the player's record is in use
  uint32_t receiveTick = 0;
  float pos[3] = {};
};

struct ActorPlayerLinks {
  uint16_t (*localPlayerId)();
  // The remote player's game ped when SA:MP's player pool lists the id; 0 otherwise.
  uint32_t (*remotePlayerPed)(uint16_t playerId);
  // False when peer sync is not there.
  bool (*peerRecord)(uint16_t playerId, PeerSighting* out);
};

ActorPlayerLinks& PlayerLinks();
const ActorPlayerLinks& ProductionPlayerLinks();

}  // namespace qv::gta
