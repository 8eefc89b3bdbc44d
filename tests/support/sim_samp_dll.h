#pragma once
// A samp.dll of any of the layer's builds laid over SimMemory for host tests:
// PE header with the build's stamp word, the net-game and chat pointers in the
// image, and the net-game object, pools block, player pool (local id, name in
// the build's layout, local player) and chat object beside it. Starts as a
// player who has joined (game state 14).
#include <cstdint>
#include <string>

#include "samp/samp_offsets.h"
#include "samp/samp_readers.h"
#include "support/sim_memory.h"

namespace qv::test {

class SimSampDll {
 public:
  static constexpr uint32_t kBase = 0x10000000;
  static constexpr uint32_t kImageSize = 0x300000;
  // The objects SA:MP would have allocated.
  static constexpr uint32_t kNetGame = 0x30000000;
  static constexpr uint32_t kPools = 0x30010000;
  static constexpr uint32_t kPlayerPool = 0x30020000;
  static constexpr uint32_t kLocalPlayer = 0x30030000;
  static constexpr uint32_t kChat = 0x30040000;
  static constexpr uint32_t kNameText = 0x30050000;

  // A recognised build.
  SimSampDll(SimMemory& mem, kx::sdk::SampVersion build);
  // An image whose file header carries `stampWord` at `stampOffset` (0x120 or
  // 0x128); the objects are laid out as for `layoutOf`.
  SimSampDll(SimMemory& mem, uint32_t stampOffset, uint32_t stampWord,
             kx::sdk::SampVersion layoutOf = kx::sdk::SampVersion::R3);

  kx::sdk::SampImage Image() const { return {kBase, build_}; }
  const kx::sdk::BuildOffsets& Offsets() const { return *kx::sdk::OffsetsFor(layout_); }
  const kx::sdk::VersionRecord& Record() const { return Offsets().record; }

  // Pointers along the way; 0 makes one null.
  void SetNetGame(uint32_t address);
  void SetPools(uint32_t address);
  void SetPlayerPool(uint32_t address);
  void SetLocalPlayer(uint32_t address);
  void SetChat(uint32_t address);
  void SetGameState(uint32_t state);
  void SetLocalPlayerId(uint16_t id);
  // In the build's layout: R1, R2 and R5 keep up to 15 characters inline and
  // longer names behind a pointer; the others a character array (a name
  // longer than 24 runs over what follows it, as an overrun would).
  void SetLocalPlayerName(const std::string& name);

 private:
  void LayHeader(uint32_t stampOffset, uint32_t stampWord);
  void LayObjects();

  SimMemory& mem_;
  kx::sdk::SampVersion build_;
  kx::sdk::SampVersion layout_;
};

}  // namespace qv::test
