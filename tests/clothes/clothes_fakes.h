#pragma once
// A scripted game for the outfit manager: settings, reports, the local ped,
// descriptors, clothes clones and the asset manager's outfit bindings.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "world/clothes/clothes_manager.h"
#include "support/fuzz_oracle.h"

// The scripted clothes game answers the manager; it is not code under test.
QV_FUZZ_FAKES_BEGIN
namespace qv::test {

using gta::BuildTrace;
using gta::ClothesDescription;
using gta::ClumpTextures;
using gta::ClothesGame;
using gta::ClumpProbe;
using gta::PartKeys;

// A probe that read everything: a clump with the given counts.
inline ClumpProbe FullProbe(uint32_t clump, int32_t vertices, int32_t materials = 4) {
  ClumpProbe p;
  p.clump = clump;
  p.atomic = clump + 0x10;
  p.geometry = clump + 0x20;
  p.vertices = vertices;
  p.materials = materials;
  p.material0 = clump + 0x30;
  p.texture = clump + 0x40;
  p.textureRefs = 1;
  p.stage = gta::kProbeComplete;
  return p;
}

class FakeClothesGame : public ClothesGame {
 public:
  uint32_t now = 10000;
  // Looked up by the caller's text: a key past the short-string size would
  // otherwise cost an allocation per read, and the manager reads some per tick.
  std::map<std::string, bool, std::less<>> settings;
  std::vector<std::pair<uint8_t, uint32_t>> reports;
  float statFat = 0, statMuscle = 0;
  uint32_t ped = 0x7000;
  int32_t pedModel = 0;
  bool descriptorOk = true;
  ClothesDescription pedDesc{};
  bool canRebuild = true;
  int32_t nextClone = 20000;
  int clonesCreated = 0;
  bool buildOk = true;
  bool applyPartsOk = true;  // false: ApplyParts faults
  int partApplies = 0;
  std::set<int32_t> clumps;  // models with a clump
  ClumpProbe pedProbe = FullProbe(0x100, 500);
  std::map<int32_t, ClumpProbe> modelProbes;  // absent: a 300-vertex clump at 0x200
  ClumpTextures textures;
  // Road 2: the trace the build reports, and whether it runs at all.
  BuildTrace trace;
  bool model0Ok = true, descriptorSticks = true;
  std::optional<ClumpProbe> model0Built;  // model 0's probe once the build ran
  int model0Builds = 0, modelBuilds = 0, reinstances = 0;
  std::map<uint16_t, int32_t> bound;
  std::vector<uint16_t> unbound, redressed;
  std::map<uint16_t, uint32_t> peerPeds;

  uint32_t Now() override { return now; }
  bool GetBool(const char* key, bool def) override {
    const auto it = settings.find(std::string_view(key));
    return it != settings.end() ? it->second : def;
  }
  uint32_t NameKey(const std::string& name) override { return static_cast<uint32_t>(std::hash<std::string>()(name)) | 1u; }
  bool SendReport(uint8_t status, uint32_t mask) override {
    reports.push_back({status, mask});
    return true;
  }
  bool ReadCStats(float* f, float* m) override {
    *f = statFat;
    *m = statMuscle;
    return true;
  }
  bool WriteCStats(float f, float m) override {
    statFat = f;
    statMuscle = m;
    return true;
  }
  uint32_t LocalPed() override { return ped; }
  int32_t PedModel(uint32_t) override { return pedModel; }
  uint32_t PedDescriptionAddress(uint32_t p) override { return p == 0 || !descriptorOk ? 0 : 0x9000; }
  bool ReadDescription(uint32_t address, ClothesDescription* out) override {
    if (address != 0x9000) return false;
    *out = pedDesc;
    return true;
  }
  bool WriteDescription(uint32_t, const ClothesDescription& d) override {
    pedDesc = d;
    return true;
  }
  bool ApplyParts(ClothesDescription* t, const ClothesDescription& base, const std::vector<PartKeys>& parts) override {
    ++partApplies;
    if (!applyPartsOk) return false;
    *t = base;
    for (const PartKeys& p : parts) t->textureKeys[p.part] = p.textureKey;
    return true;
  }
  bool StockDefaultOutfit(ClothesDescription* out) override {
    *out = ClothesDescription{};
    return true;
  }
  bool CanRebuildNow(uint32_t) override { return canRebuild; }
  int32_t CreateClothesClone() override {
    ++clonesCreated;
    return nextClone++;
  }
  bool LoadModel(int32_t) override { return true; }
  bool BuildOutfitIntoModel(int32_t model, const ClothesDescription&) override {
    ++modelBuilds;
    if (buildOk) clumps.insert(model);
    return buildOk;
  }
  bool BuildOutfitIntoPlayerModel(const ClothesDescription&) override { return true; }
  bool BuildOnModel0(uint32_t, const ClothesDescription&, const std::vector<PartKeys>& parts,
                     BuildTrace* out) override {
    ++model0Builds;
    *out = trace;
    if (!model0Ok) return false;
    if (model0Built) modelProbes[0] = *model0Built;
    if (descriptorSticks)
      for (const PartKeys& p : parts) pedDesc.textureKeys[p.part] = p.textureKey;
    return true;
  }
  bool ModelHasClump(int32_t model) override { return clumps.count(model) != 0; }
  ClumpProbe ProbePed(uint32_t) override { return pedProbe; }
  ClumpProbe ProbeModel(int32_t model) override {
    return modelProbes.count(model) ? modelProbes[model] : FullProbe(0x200, 300);
  }
  ClumpTextures ModelTextures(int32_t) override { return textures; }
  bool RepairShoulderHelpers(int32_t) override { return true; }
  bool reinstanceOk = true;
  bool ReinstancePedOnModel(uint32_t, int32_t) override {
    ++reinstances;
    return reinstanceOk;
  }
  int LocalPlayerId() override { return 0; }
  uint32_t PeerPed(uint16_t player) override { return peerPeds.count(player) ? peerPeds[player] : 0; }
  bool BindOutfitClone(uint16_t player, int32_t clone) override {
    bound[player] = clone;
    return true;
  }
  void UnbindOutfitClone(uint16_t player) override {
    unbound.push_back(player);
    bound.erase(player);
  }
  void MarkOutfitRedressed(uint16_t player) override { redressed.push_back(player); }
};


}  // namespace qv::test
QV_FUZZ_FAKES_END
