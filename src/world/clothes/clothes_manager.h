#pragma once
// The CJ body dressed piece by piece by the server: the local outfit and one
// per other player, the clothes command, the per-frame step that decides when
// a body is (re)built, the builds into private clones of model 0, and the
// status report back to the server.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/game_layout.h"
#include "world/clothes/clump_probe.h"

namespace RakNet {
class BitStream;
}

namespace qv::gta {

inline constexpr int kClothesParts = 18;
inline constexpr uint8_t kClearAllParts = 255;
inline constexpr size_t kClothesNameMax = 31;
inline constexpr size_t kClothesClonesMax = 16;
// Peer ids past SA:MP's player range are hostile ids, not players.
inline constexpr uint16_t kClothesPeerIdLimit = 1024;
// The game's descriptor of the last build of model 0.
using layout::kLastModel0Description;

struct ClothesPart {
  std::string textureName, modelName;
  uint32_t textureKey = 0, modelKey = 0;
};
using Outfit = std::array<ClothesPart, kClothesParts>;

// The game's clothes descriptor of a CJ body (120 bytes).
struct ClothesDescription {
  uint32_t modelKeys[10];
  uint32_t textureKeys[kClothesParts];
  float fat, muscle;
};
static_assert(sizeof(ClothesDescription) == layout::kClothesDescriptionBytes);

struct PartKeys {
  uint8_t part;
  uint32_t textureKey, modelKey;
};

struct PeerOutfit {
  Outfit outfit;
  uint32_t mask = 0;
  uint8_t bodySet = 0;
  float fat = 0, muscle = 0;
  int32_t cloneId = -1;
  uint8_t rebuild = 1;
  uint32_t lastUse = 0;
  uint8_t built = 0;
  uint32_t buildHash = 0;
  // A failed build is retried after a back-off that the player's next command resets.
  uint32_t retryAfter = 0;
  uint32_t backoffMs = 0;
};

enum ClothesStatus : uint8_t {
  kClothesOn = 0,
  kClothesOtherSkin = 1,
  kClothesNoDescriptor = 2,
  kClothesDisabled = 3,
  kClothesRedressFailed = 4,
};

// What a build through model 0 saw, for the log.
struct BuildTrace {
  uint32_t lastDescriptionWord = 0;  // 0xBC1C78's first word right after it was filled
  // Model 0 before, after the first and after the second ConstructPedModel.
  uint32_t model0Clump[3] = {};
  int32_t model0Vertices[3] = {-1, -1, -1};
  int32_t model0MaterialsBefore = -1, model0MaterialsAfter = -1;
  uint32_t model0ClumpAfterRebuild = 0;
  uint32_t pedClumpBefore = 0, pedClumpAfterRebuild = 0, pedClumpFinal = 0;
  bool built = false, reinstanceForced = false;
};

// What the manager asks of the game, SA:MP, the asset manager and the server link.
class ClothesGame {
 public:
  virtual ~ClothesGame() = default;
  virtual uint32_t Now() = 0;
  virtual bool GetBool(const char* key, bool def) = 0;
  virtual uint32_t NameKey(const std::string& name) = 0;
  virtual bool SendReport(uint8_t status, uint32_t mask) = 0;
  virtual bool ReadCStats(float* fat, float* muscle) = 0;
  virtual bool WriteCStats(float fat, float muscle) = 0;
  virtual uint32_t LocalPed() = 0;
  virtual int32_t PedModel(uint32_t ped) = 0;  // -1 on a fault
  // The ped's own descriptor (player data +4); 0 when it has none.
  virtual uint32_t PedDescriptionAddress(uint32_t ped) = 0;
  virtual bool ReadDescription(uint32_t address, ClothesDescription* out) = 0;
  virtual bool WriteDescription(uint32_t address, const ClothesDescription& d) = 0;
  // target := base, then each part set on it; false on a fault.
  virtual bool ApplyParts(ClothesDescription* target, const ClothesDescription& base,
                          const std::vector<PartKeys>& parts) = 0;
  virtual bool StockDefaultOutfit(ClothesDescription* out) = 0;
  virtual bool CanRebuildNow(uint32_t ped) = 0;
  // A clone of model 0 with its own dictionary, loaded; -1 when none.
  virtual int32_t CreateClothesClone() = 0;
  virtual bool LoadModel(int32_t model) = 0;
  virtual bool BuildOutfitIntoModel(int32_t model, const ClothesDescription& d) = 0;
  virtual bool BuildOutfitIntoPlayerModel(const ClothesDescription& d) = 0;
  // Road 2: the ped dressed through model 0; false on a fault. `trace` gets
  // what was seen up to where it stopped.
  virtual bool BuildOnModel0(uint32_t ped, const ClothesDescription& snapshot, const std::vector<PartKeys>& parts,
                             BuildTrace* trace) = 0;
  virtual bool ModelHasClump(int32_t model) = 0;
  virtual ClumpProbe ProbePed(uint32_t ped) = 0;
  virtual ClumpProbe ProbeModel(int32_t model) = 0;  // model 0 included
  virtual ClumpTextures ModelTextures(int32_t model) = 0;
  virtual bool RepairShoulderHelpers(int32_t model) = 0;
  virtual bool ReinstancePedOnModel(uint32_t ped, int32_t model) = 0;
  virtual int LocalPlayerId() = 0;
  virtual uint32_t PeerPed(uint16_t player) = 0;
  virtual bool BindOutfitClone(uint16_t player, int32_t clone) = 0;
  virtual void UnbindOutfitClone(uint16_t player) = 0;
  virtual void MarkOutfitRedressed(uint16_t player) = 0;
};

ClothesGame& ProductionClothesGame();

bool IsValidClothesName(const std::string& name);
bool IsBodySkinTexture(const std::string& name);
// The outfit's fingerprint, to skip a build of what was built already.
uint32_t OutfitFingerprint(const PeerOutfit& entry);
// The report's body after its event byte: the status, then the mask (LE).
std::vector<uint8_t> ClothesStatusPayload(uint8_t status, uint32_t mask);

class ClothesManager {
 public:
  static ClothesManager& Instance();
  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit ClothesManager(ClothesGame& game) : game_(game) {}
  ClothesManager(const ClothesManager&) = delete;
  ClothesManager& operator=(const ClothesManager&) = delete;

  void Init();
  void OnClothesRpc(RakNet::BitStream& bs);
  void Tick();
  void Shutdown();
  void SendStatus(uint8_t status);

  bool SetPart(uint8_t part, const std::string& texture, const std::string& model);
  bool ClearPart(uint8_t part);
  bool SetPeerPart(uint16_t player, uint8_t part, const std::string& texture, const std::string& model);
  void ClearPeerPart(uint16_t player, uint8_t part);
  void RebuildLocal();
  void ProcessPeers(uint32_t now);
  bool BuildPeer(uint16_t player, PeerOutfit& entry);
  int32_t AllocateClothesClone();
  const ClothesDescription* GetPeerBase();
  void PushBodyStats();
  void GuardTemplate(uint32_t now);
  // The local player's descriptor in the game (0 when none), for the cutscene cast.
  uint32_t LocalClothesDescription();

  uint32_t LocalMask() const { return localMask_; }
  const Outfit& LocalOutfit() const { return localOutfit_; }
  bool RebuildRequested() const { return rebuildRequested_ != 0; }
  float LocalFat() const { return localFat_; }
  float LocalMuscle() const { return localMuscle_; }
  const std::map<uint16_t, PeerOutfit>& Peers() const { return peers_; }
  const std::vector<int32_t>& FreeClones() const { return freeClones_; }
  const std::vector<int32_t>& AllocatedClones() const { return allocatedClones_; }
  int32_t LocalClone() const { return localClone_; }

 private:
  bool BuildLocalClone(uint32_t ped, const std::vector<PartKeys>& parts);
  std::vector<PartKeys> PartsOf(const Outfit& outfit, uint32_t mask) const;
  void DropPeerClone(uint16_t player, PeerOutfit& entry);
  PeerOutfit& PeerEntry(uint16_t player);
  void StorePart(ClothesPart& p, const std::string& texture, const std::string& model);
  // Road 2's log: the ped's and model 0's probes at a moment (model 0's is
  // returned), what the build saw, and what the ped's descriptor now holds.
  ClumpProbe LogRoad2Probes(uint32_t ped, const char* moment);
  void LogBuildTrace(const BuildTrace& t, const ClumpProbe& model0Before, const ClumpProbe& model0After);
  void LogDescriptorCheck(uint32_t ped, uint32_t address, const std::vector<PartKeys>& parts);

  ClothesGame& game_;
  uint8_t initialised_ = 0;
  uint8_t clothesEnabled_ = 1, restoreTemplate_ = 1, peersEnabled_ = 1;
  Outfit localOutfit_{};
  uint32_t localMask_ = 0;
  uint8_t localBodySet_ = 0;
  float localFat_ = 0, localMuscle_ = 0;
  uint32_t dressedPed_ = 0;
  uint8_t templateSaved_ = 0;
  ClothesDescription templateSnapshot_{};
  ClothesDescription peerBase_{};
  uint8_t peerBaseReady_ = 0;
  // Ordered by player id: "the first in map order" is the lowest id.
  std::map<uint16_t, PeerOutfit> peers_;
  std::vector<int32_t> allocatedClones_, freeClones_;
  uint32_t watchClump_ = 0;
  int32_t watchVertices_ = -1;
  uint32_t watchSince_ = 0;
  uint8_t watching_ = 0;
  int32_t localClone_ = -1;
  uint8_t localCloneBuilt_ = 0;
  uint32_t builtMask_ = 0;
  uint32_t builtTextureKeys_[kClothesParts] = {};
  uint32_t lastTemplateAttempt_ = 0;
  uint8_t redressAttempts_ = 0, rebuildRequested_ = 0;
  uint32_t lastRebuildTick_ = 0, lastTick_ = 0, lastPeerBuildTick_ = 0;
  bool tickedOnce_ = false;
  uint8_t lastStatus_ = 255;
  uint32_t lastReportedMask_ = 0xFFFFFFFF;
  uint16_t lastSkinLogged_ = 0xFFFF;
  uint32_t lastDeferLog_ = 0;
  bool deferLogged_ = false;
  bool leftOnModel0Warned_ = false;
};

// The plug-in's rows: start-up, frame stage, shutdown, command 26.
void ClothesManagerInit();
void ClothesManagerTick();
void ClothesManagerShutdown();
void HandleClothesRpc(RakNet::BitStream& bs);

}  // namespace qv::gta
