/*
 * Writes a small samp.dll image and the objects it points to into simulated memory, for readers to
 * walk. Both constructors lay the header first, because that step also maps the pages for the
 * image's two pointers, and then the objects. The objects are linked through the public setters,
 * so a test can later break or change a single link with the same calls. One member holds the
 * build that is reported and another the build whose offsets are used, and the two can differ.
 */
#include "support/sim_samp_dll.h"

#include <cstring>

namespace qv::test {

using kx::sdk::SampVersion;

namespace {

uint32_t StampOffsetOf(SampVersion build) {
  for (const auto& s : kx::sdk::kBuildStamps)
    if (s.build == build) return s.imageOffset;
  // A build with no stamp row still gets a header, here with a stamp word of 0 from the function
  // below.
  return 0x120;
}

uint32_t StampWordOf(SampVersion build) {
  for (const auto& s : kx::sdk::kBuildStamps)
    if (s.build == build) return s.word;
  return 0;
}

constexpr uint32_t kPage = 0x1000;
// Rounds down to the start of the page: 0x1021A0F8 gives 0x1021A000.
uint32_t PageOf(uint32_t a) { return a & ~(kPage - 1); }

}  // namespace

SimSampDll::SimSampDll(SimMemory& mem, SampVersion build) : mem_(mem), build_(build), layout_(build) {
  LayHeader(StampOffsetOf(build), StampWordOf(build));
  LayObjects();
}

SimSampDll::SimSampDll(SimMemory& mem, uint32_t stampOffset, uint32_t stampWord, SampVersion layoutOf)
    : mem_(mem), build_(SampVersion::Unknown), layout_(layoutOf) {
  LayHeader(stampOffset, stampWord);
  LayObjects();
}

void SimSampDll::LayHeader(uint32_t stampOffset, uint32_t stampWord) {
  // The header page is read-only, as the loader leaves it.
  mem_.Map(kBase, kPage, SimMemory::kReadWrite);
  // With the stamp at 0x120 the PE signature lands at 0x118: four signature bytes, then the
  // two-byte machine and section count, come before it.
  const uint32_t peAt = stampOffset - 8;  // the time stamp is the file header's third field
  mem_.Poke(kBase, {'M', 'Z'});
  mem_.PokeValue<uint32_t>(kBase + 0x3C, peAt);
  mem_.Poke(kBase + peAt, {'P', 'E', 0, 0, 0x4C, 0x01, 0x05, 0x00});
  mem_.PokeValue<uint32_t>(kBase + peAt + 8, stampWord);
  mem_.PokeValue<uint32_t>(kBase + peAt + 16, 0x210200E0);  // optional header size, DLL characteristics
  mem_.Protect(kBase, kPage, SimMemory::kRead);
  // The pages holding the two pointers SA:MP keeps in its data section.
  mem_.Map(PageOf(kBase + Offsets().sampInfo), kPage, SimMemory::kReadWrite);
  mem_.Map(PageOf(kBase + Offsets().chatInfo), kPage, SimMemory::kReadWrite);
}

void SimSampDll::LayObjects() {
  mem_.Object(kNetGame, 0x1000);
  mem_.Object(kPools, 0x100);
  mem_.Object(kPlayerPool, 0x3000);
  mem_.Object(kLocalPlayer, 0x100);
  mem_.Object(kChat, 0x100);
  mem_.Object(kNameText, 0x100);
  SetNetGame(kNetGame);
  SetPools(kPools);
  SetPlayerPool(kPlayerPool);
  SetLocalPlayer(kLocalPlayer);
  SetChat(kChat);
  SetGameState(kx::sdk::kGameStateConnected);
  SetLocalPlayerId(7);
  SetLocalPlayerName("Tester");
}

// These setters write at the fixed address of the owning block and do not follow the current
// pointers. After SetPools(0), SetPlayerPool still writes into the pools block, and
// SetPools(kPools) brings the whole chain back.
void SimSampDll::SetNetGame(uint32_t a) { mem_.PokeValue(kBase + Offsets().sampInfo, a); }
void SimSampDll::SetPools(uint32_t a) { mem_.PokeValue(kNetGame + Record().pools, a); }
void SimSampDll::SetPlayerPool(uint32_t a) { mem_.PokeValue(kPools + Record().playerPool, a); }
void SimSampDll::SetLocalPlayer(uint32_t a) { mem_.PokeValue(kPlayerPool + Record().localPlayer, a); }
void SimSampDll::SetChat(uint32_t a) { mem_.PokeValue(kBase + Offsets().chatInfo, a); }
void SimSampDll::SetGameState(uint32_t s) { mem_.PokeValue(kNetGame + Record().gameState, s); }
void SimSampDll::SetLocalPlayerId(uint16_t id) { mem_.PokeValue(kPlayerPool + Record().localPlayerId, id); }

void SimSampDll::SetLocalPlayerName(const std::string& name) {
  const uint32_t at = kPlayerPool + Record().localPlayerName;
  if (!kx::sdk::NameIsStringObject(layout_)) {
    mem_.Poke(at, name.c_str(), name.size() + 1);
    return;
  }
  // The string object is 24 bytes: 16 for the inline text or a pointer to it, then the length at
  // 16 and the capacity at 20.
  uint8_t object[24] = {};
  const uint32_t length = static_cast<uint32_t>(name.size());
  uint32_t capacity = 15;
  // A name of 15 characters fills the inline part with its terminator; one of 16 goes to the
  // separate text block, and the object then starts with that block's address and has a capacity
  // of 16.
  if (length < 16) {
    std::memcpy(object, name.c_str(), name.size() + 1);
  } else {
    capacity = length;
    mem_.Poke(kNameText, name.c_str(), name.size() + 1);
    std::memcpy(object, &kNameText, sizeof(kNameText));
  }
  std::memcpy(object + 16, &length, 4);
  std::memcpy(object + 20, &capacity, 4);
  mem_.Poke(at, object, sizeof(object));
}

}  // namespace qv::test
