/*
 * Stores the per-player values that the server sets, removes and clears, one hash map per player
 * id. Each handler reads its fields from the stream and changes a bag only once they have all been
 * read, so a truncated command leaves the stored state alone. Every change to a bag also adjusts
 * totalKeys_, which the global limit is checked against. Handlers act only between Init and
 * Shutdown.
 */
#include "network/statebag/state_bag_manager.h"

#include <utility>

#include "core/log/log.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace qv::network {

void StateBagManager::EmptyAll() {
  for (Bag& bag : bags_) Bag().swap(bag);  // gives the buckets back, not only the entries
  totalKeys_ = 0;
}

void StateBagManager::Init() {
  EmptyAll();
  ready_ = true;
  core::LogF(core::kLogInf, "StateBagManager: ready");
}

void StateBagManager::Shutdown() {
  ready_ = false;
  EmptyAll();
}

const StateValue* StateBagManager::Find(uint32_t playerId, std::string_view key) const {
  const Bag* bag = BagOf(playerId);
  if (bag == nullptr) return nullptr;
  const auto it = bag->find(std::string(key));
  return it == bag->end() ? nullptr : &it->second;
}

void StateBagManager::OnSet(RakNet::BitStream& stream) {
  if (!ready_) return;
  uint16_t playerId = 0;
  if (!stream.Read(playerId) || !ingest::IsValidPlayerId(playerId)) return;
  std::string key;
  if (!ReadString8(&stream, key, kStateKeyMaxBytes) || key.empty()) return;

  uint8_t type = 0;
  if (!stream.Read(type)) return;
  StateValue value;
  value.type = type;
  switch (static_cast<StateType>(type)) {
    case StateType::Int:
      if (!stream.Read(value.intValue)) return;
      break;
    case StateType::Float:
      // Kept as its raw bits: only stored and counted, never written to the game.
      if (!stream.Read(value.floatValue)) return;
      break;
    case StateType::Text:
      if (!ReadString8(&stream, value.stringValue, kStateTextMaxWireBytes)) return;
      break;
    default:
      return;
  }

  Bag& bag = bags_[playerId];
  const auto it = bag.find(key);
  if (it != bag.end()) {
    // Replaces the whole value, type included, and works at the limits too: a player holding 128
    // keys can still have any of them updated.
    it->second = std::move(value);  // a replace; the count stays
    return;
  }
  if (bag.size() < kStateKeysPerPlayer && totalKeys_ < kStateKeysTotal) {
    bag.emplace(std::move(key), std::move(value));
    ++totalKeys_;
    return;
  }
  // Logged once per manager, as Init does not reset the flag; otherwise each dropped key would add
  // a line.
  if (!limitLogged_) {
    limitLogged_ = true;
    core::LogF(core::kLogWrn, "StateBagManager: state key limit reached - new remote keys dropped");
  }
}

void StateBagManager::OnStateRemove(RakNet::BitStream& stream) {
  if (!ready_) return;
  uint16_t playerId = 0;
  if (!stream.Read(playerId) || !ingest::IsValidPlayerId(playerId)) return;
  std::string key;
  if (!ReadString8(&stream, key, kStateKeyMaxBytes)) return;
  // erase returns 1 or 0, so removing an unknown key leaves the total unchanged.
  totalKeys_ -= static_cast<uint32_t>(bags_[playerId].erase(key));
}

void StateBagManager::OnStateClear(RakNet::BitStream& stream) {
  if (!ready_) return;
  uint16_t playerId = 0;
  if (!stream.Read(playerId)) return;
  // Tested before the id check, because 0xFFFF means all players and is not a player id.
  if (playerId == kStateClearAllPlayers) {
    EmptyAll();
    return;
  }
  if (!ingest::IsValidPlayerId(playerId)) return;
  Bag& bag = bags_[playerId];
  // The size must be taken before the swap empties the bag.
  totalKeys_ -= static_cast<uint32_t>(bag.size());
  Bag().swap(bag);
}

StateBagManager& StateBagManager::Instance() {
  static StateBagManager instance;
  return instance;
}

}  // namespace qv::network
