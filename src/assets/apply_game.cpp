/*
 * Joins the asset-applying logic to the running game: calls made on the ApplyGame interface are
 * passed on to the process-wide model, clone, refresh, suspension and vehicle pool singletons, or
 * to free functions that query the game. One path runs the other way: a hook on the game's model
 * request routine lets the original do its work and then tells the AssetManager which model was
 * asked for. The only state kept here is that hook's trampoline pointer, which
 * InstallRequestModelHook has filled in and the detour calls through.
 */
#include "assets/apply_game.h"

#include "assets/asset_manager.h"
#include "assets/rw/clone_models.h"
#include "assets/rw/model_art.h"
#include "assets/rw/model_id_brackets.h"
#include "assets/rw/rw_routines.h"
#include "assets/rw/suspension_lines.h"
#include "core/hooks/hook_manager.h"
#include "game/entity.h"
#include "game/game_services.h"
#include "game/world_queries.h"
#include "samp/pools/samp_pool.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::assets {

namespace {

namespace R = rw::routines;
// Byte offset in the ped of the 32-bit vehicle pointer that LocalPlayerVehicle reads.
constexpr uint32_t kPedVehicle = 0x58C;
// The weapon model info's SetClump.
inline constexpr rw::routines::SetClumpRoutine kWeaponSetClump{0x4C9910, "CWeaponModelInfo::SetClump"};

// Also serves as the installed flag: null means that InstallRequestModelHook still has work to do.
void* g_requestModelTrampoline = nullptr;

// cdecl, as the game calls CStreaming::RequestModel.
void RequestModelDetour(int32_t model, int32_t flags) {
  // Built on each call because the trampoline's address is known only once the hook is in. The
  // game is a 32-bit process, so the cast to uint32_t loses nothing.
  const decltype(R::kRequestModel) game(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_requestModelTrampoline)),
                                        "RequestModel trampoline");
  // Goes through the trampoline, since calling R::kRequestModel here would land in this detour
  // again. The game's request comes first, so the manager hears of a model already requested.
  game(model, flags);
  AssetManager::Instance().OnModelRequestedGuarded(model);
}

class GameApply final : public ApplyGame {
 public:
  rw::ModelCategory Classify(uint32_t model) override { return rw().Classify(model); }
  bool IsModelLoaded(uint32_t model) override { return rw().IsModelLoaded(model); }
  bool EnsureModelLoaded(uint32_t model) override { return rw().EnsureModelLoaded(model); }
  int32_t EntityModel(uint32_t entity) override { return rw::RwLayer::GetEntityModelIndex(entity); }
  bool IsValidEntity(uint32_t entity) override { return gta::IsValidEntity(entity); }
  uint32_t VehiclePtr(uint16_t id) override { return network::SampPool::Instance().GetVehiclePtr(id); }
  bool IsVehicleModelInUse(uint32_t model) override {
    // The pool takes 16-bit model ids, so a larger one is reported as in use without asking. Cut
    // down instead, 0x10190 would become 0x0190 and get the answer for model 400.
    return model > 0xFFFF || network::SampPool::Instance().IsVehicleModelInUse(static_cast<uint16_t>(model));
  }
  bool IsPedModelInUse(uint32_t model) override { return gta::IsPedModelInUse(model); }
  bool IsObjectModelInUse(uint32_t model) override {
    // Either sign of use is enough; the reference check runs only when the first query finds
    // nothing.
    return gta::IsObjectModelInUse(model) || rw().ReferencedBeyondPin(static_cast<int32_t>(model));
  }
  uint32_t LocalPlayerVehicle() override {
    const uint32_t ped = gta::FindLocalPlayerPed();
    // 0 stands for both no local ped and a failed read.
    return ped == 0 ? 0 : platform::Mem().ReadOr<uint32_t>(ped + kPedVehicle, 0);
  }
  int ReplaceVehicleArt(int32_t model, const char* dff, const char* txd) override {
    return rw().ReplaceVehicleArt(model, dff, txd);
  }
  bool ReplacePedModel(const char* dff, uint32_t model, const char* txd) override {
    return art().ReplacePedModel(dff, model, txd);
  }
  bool ReplaceObjectModel(const char* dff, uint32_t model, const char* txd) override {
    return art().ReplaceObjectModel(dff, model, txd);
  }
  bool ReplaceWeaponModel(const char* dff, uint32_t model, const char* txd) override {
    // Weapons take the general clump path, which is handed the address of their own SetClump
    // routine.
    return art().ReplaceClumpModel(dff, model, txd, kWeaponSetClump.Address(), "weapon");
  }
  bool ReplaceCollision(uint32_t model, const char* col) override { return art().ReplaceCollision(model, col); }
  void RememberModelArt(uint32_t model, const char* dff, const char* txd) override {
    art().RememberModelArt(model, dff, txd);
  }
  bool HasSameModelArt(uint32_t model, const char* dff, const char* txd) override {
    return art().HasSameModelArt(model, dff, txd);
  }
  void MarkSuspension(uint32_t model, uint32_t windowMs) override {
    rw::SuspensionLines::Instance().MarkSuspensionForRederivation(model, windowMs);
  }
  void SuspensionWatchTick() override { rw::SuspensionWatchTick(); }
  // Until the bike-fork fix owns it, the line test reads the model's collision here.
  bool HasSuspensionLines(uint32_t vehicle) override { return rw::VehicleHasSuspensionLines(vehicle); }
  int32_t AllocateClone(uint32_t parent) override { return clones().AllocateCloneModel(parent); }
  bool BuildCloneArt(const char* dff, uint32_t clone, const char* txd) override {
    return clones().BuildCloneArt(dff, clone, txd);
  }
  bool EnsureCloneArt(uint32_t clone, const char* dff) override { return clones().EnsureCloneArt(clone, dff); }
  void ReleaseClone(uint32_t clone) override { clones().ReleaseCloneModel(clone); }
  bool IsClone(int32_t id) override { return clones().IsClone(id); }
  rw::RefreshResult Refresh(uint32_t vehicle, int32_t model) override {
    return rw::VehicleRefresh::Instance().RefreshVehicleInPlace(vehicle, model);
  }
  void VerifyVehicleArt(uint32_t vehicle, int32_t model) override {
    rw::VehicleRefresh::Instance().VerifyVehicleArt(vehicle, model);
  }
  void InstallBrackets(int32_t clone, int32_t parent) override { rw::InstallModelIdBrackets(clone, parent); }
  bool ReclaimPending() override { return !rw().ReclaimList().empty(); }
  bool ReclaimPass(const rw::ModelInUseProbe& probe) override {
    return rw::VehicleRefresh::Instance().ReclaimPass(probe);
  }
  uint32_t CurrentTxd() override {
    // Stays 0 if the guarded call faults, so a caller cannot tell that from a null current
    // dictionary.
    uint32_t d = 0;
    platform::RunGuarded([&] { d = R::kRwTexDictionaryGetCurrent(); });
    return d;
  }
  void SetCurrentTxd(uint32_t dictionary) override {
    // A fault here is not passed on; reading CurrentTxd afterwards shows whether the switch took
    // effect.
    platform::RunGuarded([&] { R::kRwTexDictionarySetCurrent(dictionary); });
  }
  bool InstallRequestModelHook() override {
    // Makes repeated calls harmless: hooking the already redirected routine again could leave the
    // trampoline leading back into the detour.
    if (g_requestModelTrampoline != nullptr) return true;
    return core::HookManager::Instance()
        .Install(core::GameHookSite(R::kRequestModel, reinterpret_cast<void*>(&RequestModelDetour),
                                    &g_requestModelTrampoline))
        .ok();
  }
  // The SA:MP client fixes do not report yet: the F5 fix counts as absent.
  bool F5FixInstalled() override { return false; }
  double LastTxdMs() override { return rw().LastTxdMs(); }
  double LastDffMs() override { return rw().LastDffMs(); }

 private:
  // Looked up on each call, so building a GameApply does not touch the singletons.
  static rw::RwLayer& rw() { return rw::RwLayer::Instance(); }
  static rw::ModelArt& art() { return rw::ModelArt::Instance(); }
  static rw::CloneModels& clones() { return rw::CloneModels::Instance(); }
};

}  // namespace

ApplyGame& ProductionApplyGame() {
  // Built on the first call and shared by all callers, who must not delete it.
  static GameApply game;
  return game;
}

}  // namespace qv::assets
