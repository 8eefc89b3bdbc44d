/*
 * Builds SA:MP's actor, vehicle and player pools in simulated memory from a table of per-build
 * offsets. A test picks a row, and the constructor maps a read-only image with that row's
 * identifying bytes and, if asked, allocates the pools and links them to it. The pool helpers then
 * fill in entities, players and names relative to the addresses stored at that point, so they
 * depend on withPools. Blocks come from a simple allocator that moves upwards and reuses nothing.
 */
#include "support/sim_samp_pools.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qv::test {
namespace {

// Row 5's signature is the last 14 bytes of this one, and row 6 is this one with three more bytes.
// A search for a shorter signature therefore also hits the images of the longer ones, so a matcher
// that stops at its first hit must try the longest first.
const std::vector<uint8_t> kR5Sig = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                     0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};

std::vector<uint8_t> Concat(std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
  a.insert(a.end(), b);
  return a;
}

}  // namespace

const std::vector<SimPoolLayout>& SimPoolLayouts() {
  // Values fill the fields by position, so their order must follow SimPoolLayout. Row 4 has no
  // header stamp and row 8 no signature; the constructor skips whichever is missing, leaving such
  // an image with one identifying mark.
  static const std::vector<SimPoolLayout> rows = {
      {1, 0x21A0F8, 0x3CD, 0x00, 0x1C, 0x18, 0x1F8E, 0x2E, 0x10, 0x1DD, 0x2A4, 0x0A, 0x04,
       {0xF8, 0x03, 0x6A, 0x00, 0x40, 0x50, 0x51, 0x8D, 0x4C, 0x24, 0x0C, 0xE8, 0x82, 0x02, 0x01, 0x00}, 0x128, 0x5542F47A},
      {2, 0x21A100, 0x3C5, 0x04, 0x0C, 0x08, 0x1F8A, 0x2A, 0x10, 0x1DD, 0x2A4, 0x06, 0x00,
       {0xF8, 0x03, 0x6A, 0x00, 0x40, 0x50, 0x51, 0x8D, 0x4C, 0x24, 0x0C, 0xE8, 0x62, 0x03, 0x01, 0x00}, 0x128, 0x59C30C94},
      {3, 0x26E8DC, 0x3DE, 0x04, 0x0C, 0x08, 0x1F64, 0x04, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C,
       {0xE8, 0x2D, 0x9A, 0x0A, 0x00, 0x83}, 0x120, 0x5C0B4243},
      {4, 0x26E8DC, 0x3DE, 0x04, 0x0C, 0x08, 0x1F64, 0x04, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C,
       {0xE8, 0x6D, 0x9A, 0x0A, 0x00, 0x83, 0xC4}, 0, 0},
      {5, 0x26EA0C, 0x3DE, 0x04, 0x0C, 0x08, 0x1F64, 0x04, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C,
       {0x00, 0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10}, 0x120, 0x5DD606CD},
      {6, 0x26EA0C, 0x3DE, 0x04, 0x0C, 0x08, 0x1F64, 0x04, 0x10, 0x1DD, 0x2A4, 0x2F20, 0x2F1C,
       Concat(kR5Sig, {0x89, 0x86, 0xD1}), 0x120, 0x6094ACAB},
      {7, 0x26EB94, 0x3DE, 0x10, 0x00, 0x04, 0x1F8A, 0x2A, 0x10, 0x1DD, 0x2A4, 0x0A, 0x04, kR5Sig, 0x120, 0x6372C39E},
      {8, 0x2ACA24, 0x3DE, 0x04, 0x0C, 0x08, 0x26, 0xFD6, 0x08, 0x04, 0x2A4, 0x06, 0x00, {}, 0x128, 0x5A6A3130},
  };
  return rows;
}

const SimPoolLayout& SimPoolLayoutOf(uint8_t version) {
  for (const SimPoolLayout& l : SimPoolLayouts())
    if (l.version == version) return l;
  // Throwing stops a test that asks for a version without a row, instead of letting it run on
  // wrong offsets.
  throw std::out_of_range("no such build");
}

SimSampPools::SimSampPools(SimMemory& mem, const SimPoolLayout& layout, bool withPools) : mem_(mem), layout_(layout) {
  mem_.Map(kSampBase, kSampSize, SimMemory::kRead);
  if (!layout_.signature.empty()) mem_.Poke(kSampBase + 0xBABE, layout_.signature.data(), layout_.signature.size());
  if (layout_.headerOffset != 0) mem_.PokeValue(kSampBase + layout_.headerOffset, layout_.headerWord);
  // Without pools the image carries its identifying bytes alone, and the net-game pointer is not
  // written.
  if (!withPools) return;
  netGame_ = Alloc(0x400);
  pools_ = Alloc(0x40);
  actorPool_ = Alloc(0x3000);
  vehiclePool_ = Alloc(0x7000);
  playerPool_ = Alloc(0x4000);
  mem_.PokeValue(kSampBase + layout_.sampInfo, netGame_);
  mem_.PokeValue(netGame_ + layout_.pools, pools_);
  mem_.PokeValue(pools_ + layout_.actorSlot, actorPool_);
  mem_.PokeValue(pools_ + layout_.vehicleSlot, vehiclePool_);
  mem_.PokeValue(pools_ + layout_.playerSlot, playerPool_);
}

uint32_t SimSampPools::Alloc(uint32_t size, uint8_t access) {
  const uint32_t at = nextHeap_;
  // Sizes round up to whole pages: 0x400 takes 0x1000, and the next block starts 0x2000 further
  // on. An access that runs off the end meets the unmapped page between them.
  const uint32_t pages = (size + 0xFFF) & ~0xFFFu;
  mem_.Map(at, pages, access);
  nextHeap_ += pages + 0x1000;  // a free page between blocks
  return at;
}

uint32_t SimSampPools::AddEntity(uint8_t type, uint16_t model) {
  const uint32_t e = Alloc(0x100);
  mem_.PokeValue(e, kGameVtable);
  mem_.PokeValue<uint16_t>(e + 0x22, model);
  // A type must fit in the low three bits to stay apart from the 0x18 added here: type 3 is stored
  // as 0x1B, so a reader has to mask it.
  mem_.PokeValue<uint8_t>(e + 0x36, static_cast<uint8_t>(0x18 | type));  // other bits set too
  return e;
}

// Entries are four bytes wide, and the pool's 0x3000 bytes have room for ids up to 1070.
void SimSampPools::SetActor(uint16_t id, uint32_t ped) { mem_.PokeValue(actorPool_ + 0x1F44 + 4u * id, ped); }
void SimSampPools::SetActorCount(uint32_t count) { mem_.PokeValue(actorPool_, count); }

void SimSampPools::SetVehicle(uint16_t id, uint32_t vehicle, uint32_t arrayOffset, uint32_t pool) {
  // A pool of 0 selects the one made by the constructor.
  mem_.PokeValue((pool != 0 ? pool : vehiclePool_) + arrayOffset + 4u * id, vehicle);
}

void SimSampPools::MoveVehiclePoolTo(uint32_t slot) {
  // The old slot is cleared before the new one is written, so a move to the same slot leaves the
  // pool in place. No slot but the layout's is cleared, so a second move elsewhere leaves the pool
  // in both.
  mem_.PokeValue<uint32_t>(pools_ + layout_.vehicleSlot, 0);
  mem_.PokeValue(pools_ + slot, vehiclePool_);
}

void SimSampPools::MoveActorPoolTo(uint32_t slot) {
  mem_.PokeValue<uint32_t>(pools_ + layout_.actorSlot, 0);
  mem_.PokeValue(pools_ + slot, actorPool_);
}

uint32_t SimSampPools::AddRemotePlayer(int id, uint32_t ped, bool listed, bool streamed) {
  const uint32_t remote = Alloc(0x100);
  const uint32_t sampPed = Alloc(0x300);
  const uint32_t wrapper = Alloc(0x300);
  // The chain runs from the pool's array to the remote player, its SA:MP ped, the wrapper and the
  // game ped. For a player not streamed in, the link to the wrapper is left unwritten and the rest
  // is still built.
  mem_.PokeValue(remote + layout_.remoteToPlayerPed, sampPed);
  if (streamed) mem_.PokeValue(sampPed + layout_.playerPedToWrapper, wrapper);
  mem_.PokeValue(wrapper + layout_.wrapperToPed, ped);
  mem_.PokeValue(playerPool_ + layout_.remoteArray + 4u * static_cast<uint32_t>(id), remote);
  SetListed(id, listed ? 1 : 0);
  return remote;
}

void SimSampPools::SetListed(int id, uint32_t word) {
  mem_.PokeValue(playerPool_ + layout_.listedArray + 4u * static_cast<uint32_t>(id), word);
}

void SimSampPools::SetLocalName(uint32_t offset, const std::string& name, uint32_t capacity) {
  const uint32_t at = playerPool_ + offset;
  const uint32_t length = static_cast<uint32_t>(name.size());
  // A capacity of 0 picks the natural one: 15 for a 5-character name, 20 for one of 20. Passing 31
  // with a short name forces the pointer form, because the capacity and not the length decides
  // below.
  if (capacity == 0) capacity = length <= 15 ? 15 : length;
  uint8_t object[24] = {};
  if (capacity <= 15) {
    // At most 15 characters are copied, so the zeroed sixteenth byte still ends the text.
    std::memcpy(object, name.data(), std::min<size_t>(name.size(), 15));
  } else {
    const uint32_t text = Alloc(length + 1);
    mem_.Poke(text, name.c_str(), length + 1);
    std::memcpy(object, &text, 4);
  }
  std::memcpy(object + 16, &length, 4);
  std::memcpy(object + 20, &capacity, 4);
  mem_.Poke(at, object, sizeof(object));
}

void SimSampPools::SetLocalId(uint32_t offset, uint16_t id) { mem_.PokeValue(playerPool_ + offset, id); }

}  // namespace qv::test
