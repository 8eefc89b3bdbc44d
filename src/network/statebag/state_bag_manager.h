#pragma once
// Per-player dictionaries of named values the server pushes on the misc
// channel (set, remove, clear). The client only stores them; the overlay shows
// how many keys are held. Every limit below bounds memory the server can make
// us hold.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wire/ingest_checks.h"

namespace RakNet {
class BitStream;
}

namespace qv::network {

enum class StateType : uint8_t { Int = 0, Float = 1, Text = 2 };

// Only the field named by `type` carries the value; the others stay 0 or empty.
struct StateValue {
  uint8_t type = 0;
  int32_t intValue = 0;
  float floatValue = 0.0f;
  std::string stringValue;
};

inline constexpr uint32_t kStateBagPlayers = ingest::kPlayerIdCount;
inline constexpr uint8_t kStateKeyMaxBytes = 64;
// Counted on the wire: the code-page repair may triple it (at most 384 bytes held).
inline constexpr uint8_t kStateTextMaxWireBytes = 128;
inline constexpr size_t kStateKeysPerPlayer = 128;
inline constexpr uint32_t kStateKeysTotal = 4096;
inline constexpr uint16_t kStateClearAllPlayers = 0xFFFF;

class StateBagManager {
 public:
  using Bag = std::unordered_map<std::string, StateValue>;

  static StateBagManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  StateBagManager() = default;
  StateBagManager(const StateBagManager&) = delete;
  StateBagManager& operator=(const StateBagManager&) = delete;

  // Start-up: every bag emptied, ready, one line.
  void Init();
  // Teardown: ready cleared, every bag emptied.
  void Shutdown();

  // The three misc-channel commands, each standing on its first field. They
  // do nothing before Init; a malformed command is dropped without a line.
  void OnSet(RakNet::BitStream& stream);
  void OnStateRemove(RakNet::BitStream& stream);
  void OnStateClear(RakNet::BitStream& stream);

  bool Ready() const { return ready_; }
  uint32_t TotalKeys() const { return totalKeys_; }
  // Null for an id above 1023.
  const Bag* BagOf(uint32_t playerId) const { return playerId < kStateBagPlayers ? &bags_[playerId] : nullptr; }
  const StateValue* Find(uint32_t playerId, std::string_view key) const;

 private:
  void EmptyAll();

  bool ready_ = false;
  uint32_t totalKeys_ = 0;  // always the sum of the bags' sizes
  bool limitLogged_ = false;
  std::array<Bag, kStateBagPlayers> bags_{};
};

}  // namespace qv::network
