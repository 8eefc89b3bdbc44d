#pragma once
// What the per-instance clones and the weapon skins ask of the game and of
// SA:MP, behind one interface so their decisions run against a fake in tests.
#include <cstdint>
#include <functional>
#include <vector>

namespace qv::assets {

// A peer position the server link reported recently.
struct PeerSample {
  uint16_t playerId;
  float x, y, z;
};

enum class WeaponHookStatus : uint8_t {
  kBoth,           // AddWeaponModel and RemoveWeaponModel detoured
  kHookKitDown,    // the hooking kit would not start
  kAddFailed,      // nothing installed
  kRemoveFailed,   // AddWeaponModel installed, RemoveWeaponModel not
};

class InstanceGame {
 public:
  virtual ~InstanceGame() = default;
  virtual uint32_t Now() = 0;
  virtual bool GiveCloneTxd(int32_t clone, const char* txd) = 0;
  virtual int LocalPlayerId() = 0;  // -1 when SA:MP has none
  virtual uint32_t LocalPlayerPed() = 0;
  // SA:MP's ped for a remote player, 0 when none or the pool is unreadable.
  virtual uint32_t RemotePlayerPed(uint16_t playerId) = 0;
  virtual bool PlayerPoolReadable() = 0;
  virtual int FindPlayerIdByPed(uint32_t ped) = 0;  // -1 when SA:MP cannot say
  virtual uint32_t LocalIdChanges() = 0;
  virtual int32_t PedModelIndex(uint32_t ped) = 0;  // -1 on a fault
  virtual bool PedPosition(uint32_t ped, float out[3]) = 0;
  virtual std::vector<PeerSample> LivePeers() = 0;
  virtual int32_t WeaponModelInHand(uint32_t ped) = 0;  // -1 unarmed or on a fault
  virtual int32_t WeaponObjectModel(uint32_t ped) = 0;  // -1 on a fault
  virtual void RebuildWeaponInHand(uint32_t ped, int32_t model) = 0;
  virtual bool GetModelArt(int32_t model, uint32_t* rwObject, int32_t* txdSlot) = 0;
  virtual WeaponHookStatus InstallWeaponHooks() = 0;
};

InstanceGame& ProductionInstanceGame();

// The player whose recent peer report puts them alone at the ped's position:
// exactly one peer within 6 m and that one within 2.5 m, and SA:MP has no
// other ped for them. -1 otherwise; the origin and non-finite positions never match.
int32_t MatchPedByPosition(const float pos[3], const std::vector<PeerSample>& peers, int localId, uint32_t ped,
                           const std::function<uint32_t(uint16_t)>& pedOfPlayer);

// The key of a (player, weapon model) binding.
constexpr uint32_t WeaponKey(uint16_t playerId, int32_t weaponModel) {
  return (static_cast<uint32_t>(playerId) << 16) | (static_cast<uint32_t>(weaponModel) & 0xFFFFu);
}

}  // namespace qv::assets
