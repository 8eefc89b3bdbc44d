// SA:MP creates a streamed-in player or object from the model id its message
// carries; a per-instance clone bound to that entity replaces the id in place.
#include "assets/asset_manager.h"
#include "assets/clone_lookup.h"
#include "core/log/log.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"

namespace qv::assets {
namespace {

// SA:MP's player ids end at 1000; object models above the game's range are
// not the stock ones a clone stands in for.
constexpr uint16_t kMaxSampPlayerId = 1000;
constexpr uint32_t kModelLimit = 20000;
// Payload byte of the field rewritten (skin after u16 player + u8 team; model after u16 object).
constexpr uint32_t kWorldPlayerAddSkinByte = 3;
constexpr uint32_t kCreateObjectModelByte = 2;
constexpr uint32_t kSetPlayerSkinByte = 4;  // after the u32 player id

// Writes `value` little-endian over payload bytes at..at+3 when the payload
// holds them; false otherwise.
bool OverwriteU32(RakNet::BitStream& bs, uint32_t at, uint32_t value) {
  if (bs.GetNumberOfBytesUsed() < at + 4 || bs.GetData() == nullptr) return false;
  unsigned char* data = bs.GetData();
  for (uint32_t i = 0; i < 4; ++i) data[at + i] = static_cast<unsigned char>(value >> (8 * i));
  return true;
}

}  // namespace

void AssetManager::OnWorldPlayerAdd(RakNet::BitStream& bs) {
  uint16_t player = 0;
  uint8_t team = 0;
  uint32_t skin = 0;
  if (!bs.Read(player) || !bs.Read(team) || !bs.Read(skin)) return;
  if (player > kMaxSampPlayerId) return;
  const int32_t clone = CurrentCloneLookup().lookupBoundClone(CloneBinding::PlayerSkin, player);
  if (clone <= 0) return;
  if (!OverwriteU32(bs, kWorldPlayerAddSkinByte, static_cast<uint32_t>(clone))) return;
  core::LogF(core::kLogInf,
             "AssetManager: WorldPlayerAdd(player %u) skin %u -> clone %u (instance ped skin survives stream-in)",
             static_cast<unsigned>(player), static_cast<unsigned>(skin), static_cast<unsigned>(clone));
}

void AssetManager::OnCreateObject(RakNet::BitStream& bs) {
  uint16_t object = 0;
  uint32_t model = 0;
  if (!bs.Read(object) || !bs.Read(model)) return;
  if (model == 0 || model >= kModelLimit) return;
  const int32_t clone = CurrentCloneLookup().lookupBoundClone(CloneBinding::Object, object);
  if (clone <= 0) return;
  if (!OverwriteU32(bs, kCreateObjectModelByte, static_cast<uint32_t>(clone))) return;
  core::LogF(core::kLogInf, "AssetManager: CreateObject(object %u) model %u -> clone %u (instance object skin)",
             static_cast<unsigned>(object), static_cast<unsigned>(model), static_cast<unsigned>(clone));
}

void AssetManager::OnSetPlayerSkin(RakNet::BitStream& bs) {
  uint32_t player = 0, skin = 0;
  if (!bs.Read(player) || !bs.Read(skin)) return;
  if (player > kMaxSampPlayerId) return;
  const uint16_t id = static_cast<uint16_t>(player);
  FlushPlayerSkinApplies(id);
  const int32_t clone = LookupSkinClone(id);
  if (clone <= 0) return;
  const auto parent = cloneParentSkin_.find(clone);
  if (parent != cloneParentSkin_.end() && parent->second != static_cast<int32_t>(skin)) {
    // The server moves the player to another skin: the binding goes.
    core::LogF(core::kLogInf,
               "AssetManager: player %u ma navazany klon %u (pro skin %d), ale server chce skin %u - vazbu rusim a "
               "paket poustim beze zmeny",
               player, static_cast<unsigned>(clone), parent->second, skin);
    const auto bound = skinBindings_.find(id);
    if (bound != skinBindings_.end() && bound->second == clone) DropSkinBinding(id);
    const auto outfit = outfitBindings_.find(id);
    if (outfit != outfitBindings_.end() && outfit->second > 0) {
      const auto outfitParent = cloneParentSkin_.find(outfit->second);
      if (outfitParent != cloneParentSkin_.end() && outfitParent->second == static_cast<int32_t>(skin)) {
        const int32_t outfitClone = outfit->second;
        SetSkinBinding(id, outfitClone);
        if (OverwriteU32(bs, kSetPlayerSkinByte, static_cast<uint32_t>(outfitClone)))
          core::LogF(core::kLogInf, "AssetManager: player %u se vraci na skin %u - nasazuji rovnou jeho oblecovaci klon %d",
                     player, skin, outfitClone);
      }
    }
    skinPassOnce_.erase(id);
    return;
  }
  const int local = instanceGame_->LocalPlayerId();
  const uint32_t ped =
      local >= 0 && static_cast<uint32_t>(local) == player ? instanceGame_->LocalPlayerPed() : instanceGame_->RemotePlayerPed(id);
  const bool passOnce = skinPassOnce_.erase(id) != 0;
  if (ped != 0 && !passOnce && PedWearsModel(ped, clone)) {
    network::RpcManager::Instance().suppressCurrent = true;
    if (wearingLogged_.ShouldLog(instanceGame_->Now()))
      core::LogF(core::kLogInf,
                 "AssetManager: player %u is already wearing clone %u - dropped the SetPlayerSkin instead of passing it "
                 "on (SA:MP rebuilds the whole ped for every one)",
                 player, static_cast<unsigned>(clone));
    return;
  }
  if (OverwriteU32(bs, kSetPlayerSkinByte, static_cast<uint32_t>(clone)))
    core::LogF(core::kLogInf, "AssetManager: SetPlayerSkin(player %u) skin %u -> clone %u (instance ped skin)", player,
               skin, static_cast<unsigned>(clone));
}

}  // namespace qv::assets
