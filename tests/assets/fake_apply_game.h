/*
 * Answers the apply pipeline's questions about models, vehicles and clones from public containers
 * and flags that a test fills in beforehand. Steps that would change the game are mostly written
 * to one list of strings in the order they arrive, so a test can check both what happened and in
 * which sequence. Two callbacks let a test choose the result of a refresh or make the art steps
 * slow or throwing. A successful refresh is written back to the vehicle's model, so later
 * questions see its effect.
 */
#pragma once
// A recording stand-in for the game behind the apply pipeline.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/apply_game.h"
#include "support/fuzz_oracle.h"

// The recording apply game answers the asset manager; it is not code under test.
QV_FUZZ_FAKES_BEGIN
namespace qv::test {

using assets::rw::ModelCategory;
using assets::rw::RefreshResult;

// Nothing in here is locked, so calls from the pipeline and reads by the test must not overlap on
// different threads.
class FakeApplyGame : public assets::ApplyGame {
 public:
  std::vector<std::string> calls;
  std::map<uint32_t, ModelCategory> categories;
  std::set<uint32_t> loaded;
  // When false, only models already listed in loaded can be ensured. A successful load does not
  // add the model to that set, so IsModelLoaded changes only when the test changes it.
  bool loads = true;
  std::map<uint16_t, uint32_t> vehicles;  // id -> vehicle
  std::map<uint32_t, int32_t> models;     // vehicle -> model
  std::set<uint32_t> vehicleModelsInUse;
  uint32_t seatedIn = 0;
  bool sameArt = false;
  bool hasLines = true;
  bool ensureClone = true;
  // Clone ids count down: the first allocation gives 19999, the next 19998.
  int32_t nextClone = 19999;
  std::function<RefreshResult(uint32_t, int32_t)> refresh = [](uint32_t, int32_t) { return RefreshResult::kRefreshed; };
  std::function<void()> onArt;  // runs inside every art step (slowness, throws)
  bool hookOk = true;
  uint32_t currentTxd = 0x7777;
  // Keeps every value that was set, while currentTxd shows only the last, so a test can see a
  // change that was later restored.
  std::vector<uint32_t> txdSets;

  // Matches at the start of the text only. The prefix "load 4" also counts "load 400" and "load
  // 411", so give the whole text to count a single model.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  void Note(const std::string& s) { calls.push_back(s); }
  void Art() {
    if (onArt) onArt();
  }

  ModelCategory Classify(uint32_t m) override {
    const auto it = categories.find(m);
    return it == categories.end() ? ModelCategory::kNone : it->second;
  }
  bool IsModelLoaded(uint32_t m) override { return loaded.count(m) != 0; }
  bool EnsureModelLoaded(uint32_t m) override {
    // Noted before the answer is worked out, so failed attempts are counted as well.
    Note("load " + std::to_string(m));
    return loads || loaded.count(m) != 0;
  }
  // The count check comes first because indexing a map with an absent key would insert it with
  // model 0.
  int32_t EntityModel(uint32_t e) override { return models.count(e) ? models[e] : -1; }
  bool IsValidEntity(uint32_t e) override { return e != 0; }
  uint32_t VehiclePtr(uint16_t id) override { return vehicles.count(id) ? vehicles[id] : 0; }
  bool IsVehicleModelInUse(uint32_t m) override { return vehicleModelsInUse.count(m) != 0; }
  // Fixed to false here; PedProbeApplyGame overrides it for tests that need a ped model in use.
  bool IsPedModelInUse(uint32_t) override { return false; }
  std::set<uint32_t> objectModelsInUse;
  bool IsObjectModelInUse(uint32_t m) override { return objectModelsInUse.count(m) != 0; }
  uint32_t LocalPlayerVehicle() override { return seatedIn; }
  int ReplaceVehicleArt(int32_t m, const char*, const char*) override {
    // The note comes before the art callback, so a step that throws still shows up in the list.
    Note("vehicleArt " + std::to_string(m));
    Art();
    return 0;
  }
  bool ReplacePedModel(const char*, uint32_t m, const char*) override {
    Note("pedArt " + std::to_string(m));
    Art();
    return true;
  }
  bool ReplaceObjectModel(const char*, uint32_t m, const char*) override {
    Note("objectArt " + std::to_string(m));
    Art();
    return true;
  }
  bool ReplaceWeaponModel(const char*, uint32_t m, const char*) override {
    Note("weaponArt " + std::to_string(m));
    Art();
    return true;
  }
  bool ReplaceCollision(uint32_t m, const char*) override {
    Note("col " + std::to_string(m));
    return true;
  }
  void RememberModelArt(uint32_t, const char*, const char*) override {}
  bool HasSameModelArt(uint32_t, const char*, const char*) override { return sameArt; }
  void MarkSuspension(uint32_t, uint32_t) override {}
  void SuspensionWatchTick() override {}
  bool HasSuspensionLines(uint32_t) override { return hasLines; }
  int32_t AllocateClone(uint32_t parent) override {
    Note("allocate " + std::to_string(parent));
    return nextClone--;
  }
  bool BuildCloneArt(const char*, uint32_t clone, const char*) override {
    Note("build " + std::to_string(clone));
    Art();
    return true;
  }
  bool EnsureCloneArt(uint32_t clone, const char*) override {
    Note("ensure " + std::to_string(clone));
    return ensureClone;
  }
  void ReleaseClone(uint32_t clone) override { Note("release " + std::to_string(clone)); }
  // 611 is the last id that is not a clone, so the ids handed out from 19999 downwards count as
  // clones and a model such as 411 does not.
  bool IsClone(int32_t id) override { return id > 611; }
  RefreshResult Refresh(uint32_t vehicle, int32_t model) override {
    Note("refresh " + std::to_string(vehicle) + " " + std::to_string(model));
    const RefreshResult r = refresh(vehicle, model);
    // Any other result leaves the old model in place, so the pipeline finds the vehicle unchanged
    // when it asks again.
    if (r == RefreshResult::kRefreshed) models[vehicle] = model;
    return r;
  }
  void VerifyVehicleArt(uint32_t, int32_t) override {}
  void InstallBrackets(int32_t clone, int32_t parent) override {
    Note("brackets " + std::to_string(clone) + " " + std::to_string(parent));
  }
  bool ReclaimPending() override { return false; }
  bool ReclaimPass(const assets::rw::ModelInUseProbe&) override { return false; }
  uint32_t CurrentTxd() override { return currentTxd; }
  void SetCurrentTxd(uint32_t d) override {
    txdSets.push_back(d);
    currentTxd = d;
  }
  bool InstallRequestModelHook() override {
    Note("hook");
    return hookOk;
  }
  bool F5FixInstalled() override { return false; }
  double LastTxdMs() override { return 0; }
  double LastDffMs() override { return 0; }
};

}  // namespace qv::test
QV_FUZZ_FAKES_END
