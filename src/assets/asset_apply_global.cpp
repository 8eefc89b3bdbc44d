// GLOBAL applies: new art for every instance of a stock model.
#include "assets/apply_game.h"
#include "assets/asset_manager.h"
#include "core/log/log.h"
#include "platform/os_env.h"

namespace qv::assets {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;
using rw::ModelCategory;

namespace {
// Puts new art or collision on a stock model. ApplyGlobal sorts the target by category, hands
// peds, weapons and objects to ReplaceGlobalModel, and deals with vehicles itself, where the live
// ones must be rebuilt too. Both paths load the model, swap the art and then remember it, so that
// an identical apply later can be answered without work. A request that can't run yet is copied,
// its attempts are counted, and it goes back to the queue through RetryLater.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
}  // namespace

void AssetManager::ApplyGlobal(const ApplyRequest& r) {
  const int model = static_cast<int>(r.target);
  const ModelCategory category = r.target > 19999 ? ModelCategory::kNone : game_->Classify(r.target);
  if (category == ModelCategory::kPed || category == ModelCategory::kWeapon || category == ModelCategory::kObject) {
    ReplaceGlobalModel(r, category);
    return;
  }
  if (category != ModelCategory::kVehicle) {
    LogF(kLogWrn, "AssetManager: GLOBAL apply model %d - unsupported model type, ignored", model);
    AnswerFailure(r);
    return;
  }
  const bool art = !r.dffPath.empty() || !r.txdPath.empty();
  // Only art without a collision can be skipped, since the comparison covers the dff and txd
  // alone. The skip still counts as success.
  if (art && r.colPath.empty() && game_->HasSameModelArt(r.target, r.dffPath.c_str(), r.txdPath.c_str())) {
    LogF(kLogInf,
         "AssetManager: GLOBAL apply model %d skipped - it already wears exactly this art (re-applying would only leak "
         "the old clump)",
         model);
    SendApplyResult(0, r.target, 1, r.target, 0);
    return;
  }
  if (!r.colPath.empty()) {
    LogF(kLogWrn,
         "AssetManager: GLOBAL apply - custom COLLISION on a vehicle model is not supported yet; the .col part of this "
         "apply is IGNORED (see docs/renderware-features.md). Ped/weapon/object col applies work.");
    if (!art) {
      AnswerFailure(r);
      return;
    }
  }
  const uint32_t seatedIn = game_->LocalPlayerVehicle();
  // The local player's own vehicle isn't rebuilt under them. The request comes back every 500 ms
  // or so, and the 121st visit gives up, after about a minute. Failed model loads use the same
  // counter.
  if (seatedIn != 0 && game_->IsValidEntity(seatedIn) && game_->EntityModel(seatedIn) == model) {
    ApplyRequest copy = r;
    if (copy.attempts == 0) LogF(kLogInf, "AssetManager: GLOBAL apply deferred - exit the vehicle to apply");
    if (++copy.attempts > kApplyMaxAttempts) {
      LogF(kLogWrn, "AssetManager: GLOBAL apply gave up - still seated after timeout");
      AnswerFailure(r);
      return;
    }
    RetryLater(std::move(copy));
    return;
  }
  const double loadStart = NowMs();
  if (!game_->EnsureModelLoaded(r.target)) {
    RetryModelLoad(r, model);
    return;
  }
  const double loadMs = NowMs() - loadStart;
  const double artStart = NowMs();
  const int status = game_->ReplaceVehicleArt(model, OrNull(r.dffPath), OrNull(r.txdPath));
  if (status == 0) {
    LogF(kLogInf, "RenderWare: replaced model %d (dff=%d txd=%d)", model, r.dffPath.empty() ? 0 : 1,
         r.txdPath.empty() ? 0 : 1);
    if (!r.dffPath.empty()) game_->MarkSuspension(r.target, 15000);
  } else {
    LogF(kLogWrn, "RenderWare: replace model %d FAILED (status %d)", model, status);
  }
  LogPerfApply("vehicle", model, loadMs, NowMs() - artStart, r);
  if (status != 0) {
    AnswerFailure(r);
    return;
  }
  // Only after status 0: remembering a failed apply would make the next identical one look already
  // done.
  game_->RememberModelArt(r.target, r.dffPath.c_str(), r.txdPath.c_str());
  int rebuilt = 0;
  for (uint16_t id = 0; id <= kMaxVehicleId; ++id) {
    const uint32_t vehicle = game_->VehiclePtr(id);
    // A vehicle bound to a clone reports the clone's id, so it is passed over and keeps its own
    // skin.
    if (vehicle == 0 || !game_->IsValidEntity(vehicle) || game_->EntityModel(vehicle) != model) continue;
    const rw::RefreshResult result = game_->Refresh(vehicle, model);
    if (result == rw::RefreshResult::kRefreshed) {
      ++rebuilt;
    } else if (result == rw::RefreshResult::kOccupied || result == rw::RefreshResult::kModelNotLoaded) {
      // These two results can change with time, so RetryDeferredReskins tries them again. Other
      // failures aren't queued.
      AddDeferred(id, model);
    }
  }
  LogF(kLogInf, "AssetManager: GLOBAL apply model %d - rebuilt %d live instance(s) in place", model, rebuilt);
  // Success even with no vehicle rebuilt, because the model's art itself has changed.
  SendApplyResult(0, r.target, 1, r.target, 1);
}

void AssetManager::ReplaceGlobalModel(const ApplyRequest& r, ModelCategory category) {
  const int model = static_cast<int>(r.target);
  const char* label = category == ModelCategory::kPed ? "ped" : category == ModelCategory::kWeapon ? "weapon" : "object";
  const bool art = !r.dffPath.empty() || !r.txdPath.empty();
  if (art && r.colPath.empty() && game_->HasSameModelArt(r.target, r.dffPath.c_str(), r.txdPath.c_str())) {
    LogF(kLogInf,
         "AssetManager: GLOBAL apply model %d skipped - it already wears exactly this art (re-applying would only leak "
         "the old clump)",
         model);
    SendApplyResult(0, r.target, 1, r.target, 0);
    return;
  }
  // A request taken from parked_ carries the parked flag and must go on to load the model; without
  // that test it would be parked again.
  if (!r.parked && GetBool("lazy_models", false) && !game_->IsModelLoaded(r.target)) {
    if (!requestModelHookInstalled_ && !requestModelHookFailed_) {
      if (game_->InstallRequestModelHook()) {
        requestModelHookInstalled_ = true;
        LogF(kLogInf,
             "AssetManager: lazy_models - CStreaming::RequestModel hook installed (custom art loads on first use)");
      } else {
        requestModelHookFailed_ = true;
        LogF(kLogWrn,
             "AssetManager: lazy_models - CStreaming::RequestModel hook failed; falling back to applying every skin "
             "up front");
      }
    }
    // Tested again because the install just above may have failed. In that case the apply goes on
    // at once, and the flag prevents further install attempts.
    if (!requestModelHookFailed_) {
      // Keyed by model, so a later apply for the same model replaces the waiting one. Success is
      // answered now, before the art is loaded.
      parked_[model] = r;
      requestModelHookArmed_ = true;
      LogF(kLogInf,
           "AssetManager: GLOBAL apply model %d parked (lazy_models) - art loads when the game first requests the "
           "model",
           model);
      SendApplyResult(0, r.target, 1, r.target, 0);
      return;
    }
  }
  const double loadStart = NowMs();
  if (!game_->EnsureModelLoaded(r.target)) {
    RetryModelLoad(r, model);
    return;
  }
  const double loadMs = NowMs() - loadStart;
  const double artStart = NowMs();
  // No collision path counts as fine, so an apply with art only depends on the art alone.
  const bool colOk = r.colPath.empty() || game_->ReplaceCollision(r.target, r.colPath.c_str());
  if (!art) {
    LogF(kLogInf, "AssetManager: GLOBAL collision-only apply %s model %d - %s", label, model, colOk ? "OK" : "FAILED");
    if (colOk) {
      SendApplyResult(0, r.target, 1, r.target, 0);
    } else {
      AnswerFailure(r);
    }
    return;
  }
  const char* dff = OrNull(r.dffPath);
  const char* txd = OrNull(r.txdPath);
  bool artOk = false;
  if (category == ModelCategory::kPed) {
    artOk = game_->ReplacePedModel(dff, r.target, txd);
  } else if (category == ModelCategory::kObject) {
    artOk = game_->ReplaceObjectModel(dff, r.target, txd);
  } else {
    artOk = game_->ReplaceWeaponModel(dff, r.target, txd);
  }
  LogPerfApply(label, model, loadMs, NowMs() - artStart, r);
  // The art is remembered whatever the collision did, while the answer below needs both. Sending
  // the same art and .col again still runs in full, because a collision path rules out the early
  // skip.
  if (artOk) game_->RememberModelArt(r.target, r.dffPath.c_str(), r.txdPath.c_str());
  LogF(kLogInf, "AssetManager: GLOBAL apply %s model %d - %s%s", label, model, artOk ? "OK" : "FAILED",
       r.colPath.empty() ? "" : colOk ? " (collision OK)" : " (collision FAILED)");
  if (artOk && colOk) {
    SendApplyResult(0, r.target, 1, r.target, 0);
  } else {
    AnswerFailure(r);
  }
}

// A model that did not load is retried later, but not for ever.
void AssetManager::RetryModelLoad(const ApplyRequest& r, int model) {
  // The request is const, so the count travels in the copy. Retries are at least 500 ms apart: 120
  // of them make about 60 seconds before the 121st failure ends it.
  ApplyRequest copy = r;
  if (++copy.attempts > kApplyMaxAttempts) {
    LogF(kLogWrn, "AssetManager: GLOBAL apply model %d gave up - model never loaded", model);
    AnswerFailure(r);
    return;
  }
  RetryLater(std::move(copy));
}

}  // namespace qv::assets
