// SampPool: the player pool, remote players' peds and the local player.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "game/game_layout.h"
#include "samp/pools/readable_memory.h"
#include "samp/pools/samp_pool.h"
#include "samp/samp_readers.h"
#include "platform/game_memory.h"
#include "platform/object_copy.h"

namespace qv::network {
namespace {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::platform::Mem;

constexpr uint32_t kNameObjectSize = 24;  // 16-byte inline buffer, length, capacity
constexpr uint32_t kNameInline = 15;
constexpr uint32_t kNameCapacityMax = 4096;
constexpr uint32_t kNameLengthMax = 24;
constexpr uint32_t kNameScanEnd = 64;     // offsets 0..64 are tried for the local name
constexpr uint32_t kRemoteFailuresLogged = 6;
constexpr uint32_t kPeerHeardWithinMs = 3000;
constexpr int kPeerIdsTracked = 1024;

}  // namespace

// Takes one 24-byte copy of the string object and checks its numbers before following its pointer,
// so random bytes are refused early. *name is written only when everything passes.
bool IsPlausiblePlayerName(uint32_t address, std::string* name) {
  uint8_t object[kNameObjectSize] = {};
  if (!IsReadableRange(address, kNameObjectSize) || !Mem().Read(address, object, sizeof(object))) return false;
  uint32_t length = 0;
  uint32_t capacity = 0;
  std::memcpy(&length, object + 16, 4);
  std::memcpy(&capacity, object + 20, 4);
  // A capacity of 15 means the text lies in the object itself; above 15 the first four bytes hold
  // a pointer to it. Length 20 with capacity 31 follows the pointer, length 5 with capacity 15
  // stays at address.
  if (capacity < kNameInline || capacity > kNameCapacityMax) return false;
  if (length < 1 || length > kNameLengthMax || length > capacity) return false;
  uint32_t text = address;
  if (capacity > kNameInline) {
    std::memcpy(&text, object, 4);
    if (text == 0) return false;
  }
  char buf[kNameLengthMax + 1] = {};
  if (!IsReadableRange(text, length + 1) || !Mem().Read(text, buf, length + 1)) return false;
  if (buf[length] != '\0') return false;
  for (uint32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(buf[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  name->assign(buf, length);
  return true;
}

// Calls CommonStart before looking at its own memo, because that call clears memoPlayerPoolSet_
// when the region scope has changed. A pool pointer read as 0 is remembered for the scope too.
uint32_t SampPool::GetPlayerPool() {
  if (version_ == kPoolUnknown || row_.playerPoolSlot == 0) return 0;
  const uint32_t pools = CommonStart();
  if (pools == 0) return 0;
  if (memoPlayerPoolSet_ && memoSerial_ != 0 && memoSerial_ == ActiveRegionScopeSerial()) return memoPlayerPool_;
  memoPlayerPool_ = ReadPtrSafe(pools + row_.playerPoolSlot);
  memoPlayerPoolSet_ = true;
  return memoPlayerPool_;
}

void SampPool::PlayerWords::Load(uint32_t at, uint32_t n) {
  address = at;
  count = n;
  whole = at != 0 && IsReadableRange(at, 4 * n) && Mem().Read(at, words, 4 * n);
}

bool SampPool::PlayerWords::AtAlone(uint32_t id, uint32_t* out) const {
  return address != 0 && ReadWordSafe(address + 4 * id, out);
}

// Returns the one playerArrays_ member, refilled in place when scope, epoch or pool differ.
// Callers may hold the reference over further calls, but its contents follow the last refill.
const SampPool::PlayerArrays& SampPool::FramePlayerArrays(uint32_t pool) {
  PlayerArrays& a = playerArrays_;
  const uint64_t serial = ActiveRegionScopeSerial();
  const uint32_t epoch = qv::platform::GameObjectsEpoch();
  // A game call may add or remove players: the arrays are read again after one.
  if (serial != 0 && a.serial == serial && a.epoch == epoch && a.pool == pool) return a;
  // PlayerWords holds kDefaultMaxPlayers words, so a larger maxPlayers in the row has to be cut
  // down here.
  const uint32_t count = std::min<uint32_t>(row_.maxPlayers, kDefaultMaxPlayers);
  // An unmapped array is loaded from address 0, which makes each At on it fail instead of reading
  // at the pool's own start.
  a.listed.Load(row_.playerListedArray != 0 ? pool + row_.playerListedArray : 0, count);
  a.remotes.Load(row_.remotePlayerArray != 0 ? pool + row_.remotePlayerArray : 0, count);
  a.serial = serial;
  a.epoch = epoch;
  a.pool = pool;
  return a;
}

// False means the word could not be told, and callers differ on it: IsPlayerSlotListed takes the
// slot as listed, IsIdOfRemotePlayer goes on to the remote array.
bool SampPool::ReadListedWord(uint32_t pool, int id, uint32_t* word) {
  if (row_.playerListedArray == 0 || pool == 0 || id < 0 || static_cast<uint32_t>(id) >= row_.maxPlayers) return false;
  return ReadWordSafe(pool + row_.playerListedArray + 4u * static_cast<uint32_t>(id), word);
}

bool SampPool::IsPlayerSlotListed(uint32_t pool, int id) {
  uint32_t word = 0;
  if (!ReadListedWord(pool, id, &word)) return true;  // cannot be told: listed
  return word != 0;
}

// Follows the hops one at a time and stops at the first 0, so the later fields stay 0 and show
// where the chain broke.
SampPool::PlayerChain SampPool::ReadChain(uint32_t remote) {
  PlayerChain c;
  c.remote = remote;
  c.epoch = qv::platform::GameObjectsEpoch();
  c.playerPed = remote != 0 ? ReadPtrSafe(remote + row_.remoteToPlayerPed) : 0;
  c.wrapper = c.playerPed != 0 ? ReadPtrSafe(c.playerPed + row_.playerPedToWrapper) : 0;
  c.ped = c.wrapper != 0 ? ReadPtrSafe(c.wrapper + row_.wrapperToPed) : 0;
  if (c.ped != 0 && IsReadableRange(c.ped, kEntityHeadBytes) && !ReadEntityHead(c.ped, &c.head)) c.head = EntityHead{};
  return c;
}

// Collects the listed players with a record into a dense list, reads all their hops in one batch,
// then files the results in chains_ by player id. Ids left out keep an older pass number, which is
// how lookups know them.
void SampPool::ReadFrameChains(uint32_t pool) {
  const PlayerArrays& arrays = FramePlayerArrays(pool);
  const uint32_t count = std::min<uint32_t>(row_.maxPlayers, kDefaultMaxPlayers);
  if (chains_.size() != kDefaultMaxPlayers) chains_.assign(kDefaultMaxPlayers, PlayerChain{});
  if (batch_.size() < count) batch_.resize(count);
  if (headRead_.size() < count) headRead_.resize(count);
  if (headBytes_.size() < size_t{count} * kEntityHeadBytes) headBytes_.resize(size_t{count} * kEntityHeadBytes);
  chainIds_.resize(count);
  hopWords_.resize(4 * size_t{count});
  // A new pass number: the entries of earlier passes stop answering, so no
  // entry of a player who left can be taken for this frame's.
  if (++chainPass_ == 0) {
    // After 2^32 passes the number wraps to 0, the value of default entries. Wiping the table and
    // starting at 1 keeps old entries from matching.
    chains_.assign(kDefaultMaxPlayers, PlayerChain{});
    chainPass_ = 1;
  }
  // The pass's hops side by side, by position in the list: the remotes, then
  // the SA:MP peds, the wrappers and the game peds.
  uint32_t* const hops = hopWords_.data();
  uint16_t* const ids = chainIds_.data();
  // The listed players with a record; every hop below walks only these.
  uint32_t listed = 0;
  for (uint32_t id = 0; id < count; ++id) {
    uint32_t word = 0, remote = 0;
    if (row_.playerListedArray != 0 && arrays.listed.At(id, &word) && word == 0) continue;
    if (!arrays.remotes.At(id, &remote) || remote == 0) continue;
    ids[listed] = static_cast<uint16_t>(id);
    // Position in the list and player id differ from here on: with only ids 3 and 7 listed,
    // hops[1] belongs to ids[1] = 7.
    hops[listed++] = remote;
  }
  ReadableRegionCache* const cache = ActiveRegionCache();
  qv::platform::ReadPiece* const batch = batch_.data();
  // Every chain's three hops, each pointer where the strict test passes, and
  // the head of the game ped it ends at.
  const uint32_t offsets[] = {row_.remoteToPlayerPed, row_.playerPedToWrapper, row_.wrapperToPed};
  const qv::platform::GameMemory::ChainTail heads{headBytes_.data(), kEntityHeadBytes, headRead_.data()};
  Mem().ReadHops(hops, count, listed, offsets, 3, cache, batch, &heads);
  const uint32_t pass = chainPass_;
  const uint32_t epoch = qv::platform::GameObjectsEpoch();
  for (uint32_t k = 0; k < listed; ++k) {
    PlayerChain& c = chains_[ids[k]];
    c.remote = hops[k];
    // Each hop has its own run of count words, whatever the number listed: with count 100 and k 2
    // the four values are at 2, 102, 202 and 302.
    c.playerPed = hops[count + k];
    c.wrapper = hops[2 * count + k];
    c.ped = hops[3 * count + k];
    // headBytes_ is reused between passes, so a head that was not read must become an empty one
    // rather than decode old bytes.
    c.head = heads.read[k] ? DecodeEntityHead(headBytes_.data() + size_t{k} * kEntityHeadBytes) : EntityHead{};
    c.epoch = epoch;
    c.pass = pass;
  }
  chainSerial_ = ActiveRegionScopeSerial();
  chainEpoch_ = epoch;
}

// Runs the pass once per scope, then repairs single entries that have gone stale. The reference
// points into chains_, so a later pass or repair can change what it shows.
const SampPool::PlayerChain& SampPool::FrameChain(uint32_t pool, uint32_t id, uint32_t remote) {
  const uint64_t serial = ActiveRegionScopeSerial();
  if (serial == 0 || serial != chainSerial_ || chains_.size() != kDefaultMaxPlayers) ReadFrameChains(pool);
  PlayerChain& c = chains_[id];
  // After a game call, or for a slot that changed since: this one read again.
  if (c.pass != chainPass_ || c.remote != remote || c.epoch != qv::platform::GameObjectsEpoch()) {
    c = ReadChain(remote);
    // ReadChain leaves pass at 0; without the current number GetRemotePlayerPed would take this
    // player as not listed.
    c.pass = chainPass_;
  }
  return c;
}

uint32_t SampPool::RemotePlayerToPed(uint32_t remote) { return PedOfChain(ReadChain(remote)); }

// Tests the hops in the order they are followed, so the line names the first one that failed. All
// players and reasons share a budget of six lines.
void SampPool::ReportNoPed(const PlayerChain& chain) {
  if (remoteFailures_ >= kRemoteFailuresLogged) return;
  ++remoteFailures_;
  const uint32_t remote = chain.remote, playerPed = chain.playerPed, wrapper = chain.wrapper, ped = chain.ped;
  const uint32_t vtable = chain.head.vtable;
  const char* reason = nullptr;
  bool normal = false;
  if (playerPed == 0) {
    reason = "hop 1 failed (CRemotePlayer->CPlayerPed) - UNEXPECTED";
  } else if (wrapper == 0) {
    reason = "not streamed in yet (CPlayerPed+0x1DD is null) - NORMAL";
    normal = true;
  } else if (ped == 0) {
    reason = "hop 3 failed (SA:MP ped->GTA CPed) - UNEXPECTED";
  } else if (vtable < qv::gta::layout::kImageBegin || vtable >= qv::gta::layout::kImageEnd) {
    reason = "the vtable gate (not a gta_sa object)";
  } else {
    reason = "the m_nType gate (not a CPed)";  // the one gate left (GatedPed failed)
  }
  LogF(normal ? kLogInf : kLogWrn,
       "SampPool: no ped for this remote player - %s (remote=%08X +0x%X-> playerPed=%08X +0x%X-> wrapper=%08X +0x%X-> "
       "ped=%08X vtable=%08X) [%s]",
       reason, remote, row_.remoteToPlayerPed, playerPed, row_.playerPedToWrapper, wrapper, row_.wrapperToPed, ped,
       vtable, SampPoolVersionName(version_));
}

// Answers from the frame's table when it fits the current scope and epoch, and otherwise takes the
// slower lookup. Offsets of 0 in the row count as unmapped and give 0.
uint32_t SampPool::GetRemotePlayerPed(uint16_t playerId) {
  if (playerId >= row_.maxPlayers || row_.playerPoolSlot == 0 || row_.remotePlayerArray == 0 || row_.wrapperToPed == 0)
    return 0;
  const uint64_t serial = ActiveRegionScopeSerial();
  // Inside the scope and epoch of the frame's chains: the answer is in them.
  // An id the pass did not list has no ped, as the arrays it read say.
  if (serial != 0 && serial == chainSerial_ && chainEpoch_ == qv::platform::GameObjectsEpoch() &&
      playerId < chains_.size()) {
    const PlayerChain& c = chains_[playerId];
    if (c.pass != chainPass_) return 0;
    return PedOfChain(c);
  }
  return LookUpRemotePlayerPed(playerId, serial != 0);
}

__attribute__((noinline)) uint32_t SampPool::LookUpRemotePlayerPed(uint16_t playerId, bool inFrame) {
  // Inside a frame the pool's arrays are read once for every lookup of the
  // frame; a lookup on its own reads just its two entries.
  RegionScope scope;
  const uint32_t pool = GetPlayerPool();
  if (pool == 0) return 0;
  uint32_t remote = 0;
  if (inFrame) {
    const PlayerArrays& arrays = FramePlayerArrays(pool);
    uint32_t word = 0;
    if (row_.playerListedArray != 0 && arrays.listed.At(playerId, &word) && word == 0) return 0;
    if (!arrays.remotes.At(playerId, &remote)) return 0;
    return remote != 0 ? PedOfChain(FrameChain(pool, playerId, remote)) : 0;
  }
  if (!IsPlayerSlotListed(pool, playerId)) return 0;
  remote = ReadPtrSafe(pool + row_.remotePlayerArray + 4u * playerId);
  return remote != 0 ? RemotePlayerToPed(remote) : 0;
}

// Walks all ids instead of stopping at the first match, because a second match makes the answer
// -1. Players 3 and 8 both resolving to the ped give -1, player 3 alone gives 3.
int SampPool::FindPlayerIdByPed(uint32_t ped) {
  if (ped == 0) return -1;
  if (row_.playerPoolSlot == 0 || row_.remotePlayerArray == 0 || row_.wrapperToPed == 0) {
    if (warnedNoChain_.First()) {
      LogF(kLogWrn,
           "SampPool: %s has no mapped CPlayerPool->ped chain - per-player weapon skins stay stock on OTHER players "
           "(yours are unaffected)",
           SampPoolVersionName(version_));
    }
    return -1;
  }
  RegionScope scope;
  const uint32_t pool = GetPlayerPool();
  if (pool == 0) return -1;
  const PlayerArrays& arrays = FramePlayerArrays(pool);
  const PlayerWords& listed = arrays.listed;
  const PlayerWords& remotes = arrays.remotes;
  int match = -1;
  // Ids at or past the loaded count fail At on both arrays and are skipped, so FrameChain is not
  // asked for an index outside chains_.
  for (uint32_t id = 0; id < row_.maxPlayers; ++id) {
    uint32_t word = 0;
    if (listed.At(id, &word) && word == 0) continue;
    uint32_t remote = 0;
    if (!remotes.At(id, &remote) || remote == 0) continue;
    if (PedOfChain(FrameChain(pool, id, remote)) != ped) continue;
    if (match >= 0) return -1;  // two players on one ped: neither can be told
    match = static_cast<int>(id);
  }
  return match;
}

bool SampPool::NameAt(uint32_t pool, uint32_t offset, std::string* name) {
  return IsPlausiblePlayerName(pool + offset, name);
}

// Tries in turn the layout reader for kPoolDL, the offset learned earlier, the row's offset, and a
// scan. The offset that worked is kept in nameOffset_, which GetLocalPlayerId also uses.
std::string SampPool::GetLocalPlayerName() {
  if (version_ == kPoolUnknown || row_.playerPoolSlot == 0) return {};
  RegionScope scope;
  const uint32_t pool = GetPlayerPool();
  if (pool == 0) return {};
  std::string name;
  if (version_ == kPoolDL) {
    // The build with two layouts on record: the SA:MP layer's reader decides.
    const kx::sdk::LocalPlayerLayout* layout = nullptr;
    if (kx::sdk::ReadLocalPlayerAt(pool, kx::sdk::SampVersion::DL_R1, nullptr, &name, &layout)) {
      nameOffset_ = layout->name;
      dlIdOffset_ = static_cast<int64_t>(layout->id);
      return name;
    }
  }
  // The learned offset is tested again on each call; if the name there no longer passes, the
  // search goes on and may replace it.
  if (nameOffset_ != 0 && NameAt(pool, nameOffset_, &name)) return name;
  if (NameAt(pool, row_.localPlayerName, &name)) {
    nameOffset_ = row_.localPlayerName;
    return name;
  }
  for (uint32_t offset = 0; offset <= kNameScanEnd; ++offset) {
    if (NameAt(pool, offset, &name)) {
      nameOffset_ = offset;
      return name;
    }
  }
  if (warnedNoName_.First()) {
    std::string line = "SampPool: local name not found - pool=0x";
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", pool);
    line += buf;
    line += " head:";
    uint8_t head[32] = {};
    if (IsReadableRange(pool, sizeof(head)) && Mem().Read(pool, head, sizeof(head))) {
      for (const uint8_t b : head) {
        std::snprintf(buf, sizeof(buf), "%02X", b);
        line += buf;
      }
    }
    qv::core::Log::Instance().Write(kLogWrn, line);
  }
  return {};
}

// 0 also stands for a pool or remote array that cannot be read; GetLocalPlayerId treats that like
// an empty server and marks its guess provisional.
int SampPool::CountListedPlayers() {
  if (row_.remotePlayerArray == 0) return 0;
  RegionScope scope;
  const uint32_t pool = GetPlayerPool();
  if (pool == 0 || !IsReadableRange(pool + row_.remotePlayerArray, 4 * row_.maxPlayers)) return 0;
  const PlayerArrays& arrays = FramePlayerArrays(pool);
  const PlayerWords& listed = arrays.listed;
  const PlayerWords& remotes = arrays.remotes;
  int count = 0;
  for (uint32_t id = 0; id < row_.maxPlayers; ++id) {
    uint32_t remote = 0;
    if (!remotes.At(id, &remote) || remote == 0) continue;
    uint32_t word = 0;
    if (listed.At(id, &word) && word == 0) continue;
    ++count;
  }
  return count;
}

// Any one sign is enough: a recently heard peer under another name, a non-zero listed word, or a
// non-zero remote record.
bool SampPool::IsIdOfRemotePlayer(int id) {
  if (id < 0 || static_cast<uint32_t>(id) >= row_.maxPlayers) return false;
  RegionScope scope;
  if (id < kPeerIdsTracked && deps_.livePeerName != nullptr) {
    std::string peerName;
    if (deps_.livePeerName(id, kPeerHeardWithinMs, &peerName) && !peerName.empty()) {
      const std::string local = GetLocalPlayerName();
      // A peer with the local name may be this player, so equal names decide nothing and the pool
      // is asked.
      if (!local.empty() && local != peerName) return true;
    }
  }
  const uint32_t pool = GetPlayerPool();
  if (pool == 0) return false;
  uint32_t word = 0;
  if (ReadListedWord(pool, id, &word) && word != 0) return true;
  uint32_t remote = 0;
  return row_.remotePlayerArray != 0 && ReadWordSafe(pool + row_.remotePlayerArray + 4u * static_cast<uint32_t>(id), &remote) &&
         remote != 0;
}

// The first id is only stored: -1 to 5 leaves localIdChanges_ alone, 5 to 9 adds one.
void SampPool::OnLocalIdChanged(int id) {
  if (id == lastLocalId_) return;
  const int previous = lastLocalId_;
  lastLocalId_ = id;
  if (previous < 0) return;
  ++localIdChanges_;
  LogF(kLogInf,
       "SampPool: local player id changed %d -> %d (reconnect?) - every cached ped->player binding is now invalid and "
       "will be re-derived",
       previous, id);
}

// Works in two stages: once an offset is learned, the id is read there and checked on each call;
// until then candidate offsets are tried. An id that belongs to a remote player disproves its
// offset.
int SampPool::GetLocalPlayerId() {
  if (version_ == kPoolUnknown || row_.playerPoolSlot == 0) return -1;
  RegionScope scope;
  const int listed = CountListedPlayers();
  // On an empty server no remote player could contradict the guess, so the offset is dropped once
  // someone is listed.
  if (idOffset_ >= 0 && idProvisional_ && listed > 0) {
    idOffset_ = -1;
    idProvisional_ = false;
    LogF(kLogInf, "SampPool: another player joined - re-deriving the local player id (the offset was guessed while the server was empty)");
  }
  if (idOffset_ >= 0) {
    const uint32_t pool = GetPlayerPool();
    uint16_t id = 0;
    const uint32_t at = pool + static_cast<uint32_t>(idOffset_);
    // A failed read or an id out of range keeps both the offset and the last id, so a passing
    // fault does not count as a change.
    if (pool == 0 || !IsReadableRange(at, 2) || !Mem().ReadValueInline(at, id)) return lastLocalId_;
    if (id >= row_.maxPlayers) return lastLocalId_;
    if (!IsIdOfRemotePlayer(id)) {
      OnLocalIdChanged(id);
      return id;
    }
    LogF(kLogWrn,
         "SampPool: CPlayerPool+0x%X claims we are player %d, but that id belongs to a connected remote player - "
         "discarding the offset and re-deriving",
         static_cast<uint32_t>(idOffset_), id);
    idOffset_ = -1;
    // The id given out before was this wrong one. The change is counted here, as the reset to -1
    // makes OnLocalIdChanged treat the next id as a first one.
    if (id == lastLocalId_) {
      ++localIdChanges_;
      lastLocalId_ = -1;
      return -1;
    }
    return lastLocalId_;
  }
  GetLocalPlayerName();  // learns nameOffset_
  const uint32_t pool = GetPlayerPool();
  if (pool == 0) return lastLocalId_;
  uint32_t candidates[3];
  int n = 0;
  // An id offset learned with the kPoolDL layout replaces the row's and drops the name-based
  // candidate. Otherwise a name at 0x26 adds 0x20, and offset 4 is tried last in both cases.
  candidates[n++] = dlIdOffset_ >= 0 ? static_cast<uint32_t>(dlIdOffset_) : row_.localPlayerId;
  if (nameOffset_ >= 6 && dlIdOffset_ < 0) candidates[n++] = nameOffset_ - 6;
  candidates[n++] = 4;
  std::string seen;
  for (int i = 0; i < n; ++i) {
    uint16_t id = 0;
    const uint32_t at = pool + candidates[i];
    if (!IsReadableRange(at, 2) || !Mem().ReadValueInline(at, id)) continue;
    char buf[32];
    std::snprintf(buf, sizeof(buf), " +0x%X=%u", candidates[i], id);
    seen += buf;
    if (id >= row_.maxPlayers || IsIdOfRemotePlayer(id)) continue;
    idOffset_ = candidates[i];
    idProvisional_ = listed < 1;
    LogF(kLogInf, "SampPool: local player id = %d (from CPlayerPool+0x%X)%s", id, candidates[i],
         idProvisional_ ? " - PROVISIONAL, the server is empty so this could not be verified; it is re-checked as soon as another player joins" : "");
    OnLocalIdChanged(id);
    return id;
  }
  if (warnedNoLocalId_.First()) {
    char head[96];
    std::snprintf(head, sizeof(head), "SampPool: could not determine the local player id (%s, nameOff=0x%X, candidates:",
                  SampPoolVersionName(version_), nameOffset_);
    qv::core::Log::Instance().Write(
        kLogWrn, std::string(head) + seen + ") - weapon skins for your own hands stay off rather than guessing");
  }
  // idOffset_ is still -1 here, so the next call tries the candidates again; only the warning is
  // limited to once.
  return -1;
}

}  // namespace qv::network
