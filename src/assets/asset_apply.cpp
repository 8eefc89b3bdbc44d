// The APPLY handler, the per-frame stage and the queue it drains within the
// frame budget, the lazy-model path and the headroom test.
#include <algorithm>

#include "assets/apply_game.h"
#include "assets/asset_codec.h"
#include "assets/asset_manager.h"
#include "assets/transfer_manager.h"
#include "core/log/log.h"
#include "core/memwatch/mem_watch.h"
#include "platform/fault_guard.h"
#include "platform/file_system.h"
#include "platform/os_env.h"
#include "platform/os_tick.h"
#include "platform/rate_limit.h"

namespace qv::assets {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {
// Carries an apply message from the network into the game. OnApply decodes and vets it and puts it
// on applyQueue_; OnGameProcess drains that queue within a time budget, tests the address space
// again, and RunRequest picks the handler by mode and entity kind. The queue is shared under
// applyMutex_, and the lock is let go before a request runs. Requests parked for a lazy model come
// in another way: OnModelRequested takes them out of parked_ and runs or queues them. A request
// turned down along the way is answered through AnswerFailure.
constexpr double kPerfLogMs = 20.0;
constexpr uint32_t kPerfLogIntervalMs = 1000;

uint64_t FileSize(const std::string& path) {
  uint64_t size = 0;
  if (path.empty() || !platform::Os().Files().Size(path, &size)) return 0;
  return size;
}
platform::RateLimiter gBadApplyLog(5, 100);
}  // namespace

double AssetManager::NowMs() {
  const int64_t f = platform::Os().PerfFrequency();
  return f > 0 ? static_cast<double>(platform::Os().PerfCounter()) * 1000.0 / static_cast<double>(f) : 0.0;
}

void AssetManager::OnApply(RakNet::BitStream& bs) {
  ApplyMsg msg;
  if (!DecodeApply(bs, &msg)) return;
  ApplyRequest r;
  r.mode = msg.mode;
  r.entityKind = msg.mode == 1 ? msg.entityKind : 0;
  r.target = msg.target;
  r.modelHint = msg.mode == 1 ? static_cast<int32_t>(msg.modelHint) : 0;
  if (msg.dffAssetId != 0) r.dffPath = GetCachedPath(msg.dffAssetId);
  if (msg.txdAssetId != 0) r.txdPath = GetCachedPath(msg.txdAssetId);
  if (msg.colAssetId != 0) r.colPath = GetCachedPath(msg.colAssetId);
  // Only the two modes the channel defines are run.
  if (msg.mode > 1) {
    if (gBadApplyLog.ShouldLog())
      LogF(kLogWrn, "AssetManager: APPLY refused - unknown mode %u (target %u)", msg.mode, msg.target);
    AnswerFailure(r);
    return;
  }
  if (msg.mode == 0 && msg.colAssetId != 0 && r.colPath.empty()) {
    LogF(kLogWrn,
         "AssetManager: GLOBAL apply on model %u REFUSED - its collision asset %u is not in the cache yet (still "
         "downloading?); re-send the apply after transfers complete",
         msg.target, msg.colAssetId);
    AnswerFailure(r);
    return;
  }
  if (msg.mode == 1 && r.entityKind == 0) {
    // Only the low 16 bits name the vehicle, as in ApplyVehicleInstance: target 65541 (0x10005)
    // becomes id 5. The range test sees the masked value, so it must come after this line.
    const uint16_t vehicleId = static_cast<uint16_t>(msg.target & 0xFFFF);
    if (vehicleId < 1 || vehicleId > kMaxVehicleId) {
      if (gBadApplyLog.ShouldLog())
        LogF(kLogWrn, "AssetManager: APPLY refused - vehicle id %u outside 1..%u", vehicleId, kMaxVehicleId);
      AnswerFailure(r);
      return;
    }
  }
  // Judged by the ids in the message, not by the resolved paths. A restore goes on even with
  // custom_models off, so a skin can still be taken off.
  const bool restore = msg.mode == 1 && msg.dffAssetId == 0 && msg.txdAssetId == 0;
  if (!restore) {
    if (!GetBool("custom_models", true)) {
      LogF(kLogInf, "AssetManager: APPLY skipped - custom models are disabled (mode=%u target=%u)", msg.mode,
           msg.target);
      AnswerFailure(r);
      return;
    }
    if (r.dffPath.empty() && r.txdPath.empty() && r.colPath.empty()) {
      LogF(kLogWrn, "AssetManager: APPLY ignored - no cached asset resolved");
      AnswerFailure(r);
      return;
    }
  }
  if (!CheckApplyHeadroom(r)) {
    AnswerFailure(r);
    return;
  }
  QueueApply(std::move(r));
  LogF(kLogInf, "AssetManager: APPLY queued mode=%u target=%u dff=%u txd=%u", msg.mode, msg.target, msg.dffAssetId,
       msg.txdAssetId);
}

void AssetManager::QueueApply(ApplyRequest r) {
  TrackedLock lock(applyMutex_);
  applyQueue_.push_back(std::move(r));
}

void AssetManager::RetryLater(ApplyRequest r) {
  // The 32-bit sum can wrap to exactly 0, as 4294966796 + 500 does, and 0 means no delay at all;
  // hence the step to 1.
  r.notBeforeTick = platform::OsTickCount() + kApplyRetryMs;
  if (r.notBeforeTick == 0) r.notBeforeTick = 1;
  QueueApply(std::move(r));
}

size_t AssetManager::QueuedApplies() {
  TrackedLock lock(applyMutex_);
  return applyQueue_.size();
}

// Asks for three times the file sizes plus the 96 MB reserve in one contiguous free block: a 2 MB
// dff with a 6 MB txd needs 24 + 96 = 120 MB. The collision's size isn't counted, and an apply
// with neither dff nor txd passes at once.
bool AssetManager::CheckApplyHeadroom(const ApplyRequest& r) {
  if (r.dffPath.empty() && r.txdPath.empty()) return true;
  const uint64_t need = 3 * (FileSize(r.dffPath) + FileSize(r.txdPath));
  const core::MemSnapshot snap = deps_.memWatch != nullptr ? deps_.memWatch->Take() : core::MemWatch::Snapshot();
  // A failed walk gives no figure to compare, so the apply is let through rather than refused.
  if (!snap.walkOk) {
    core::MemWatch::WarnWalkFailedOnce();
    return true;
  }
  if (snap.largestFreeBlock >= need + kApplyReserveBytes) return true;
  LogF(kLogWrn,
       "AssetManager: APPLY refused - out of address space (mode=%u target=%u needs ~%llu KB, largest free block %llu "
       "KB, reserve %llu KB, LAA=%d). Skin skipped instead of crashing.",
       r.mode, r.target, static_cast<unsigned long long>(need / 1024),
       static_cast<unsigned long long>(snap.largestFreeBlock / 1024),
       static_cast<unsigned long long>(kApplyReserveBytes / 1024), snap.largeAddressAware ? 1 : 0);
  return false;
}

void AssetManager::LogPerfAsset(const char* label, double ms, int id) {
  if (ms < kPerfLogMs) return;
  const uint32_t now = platform::OsTickCount();
  if (perfLogged_ && now - lastPerfLogTick_ < kPerfLogIntervalMs) return;
  perfLogged_ = true;
  lastPerfLogTick_ = now;
  LogF(kLogWrn, "PERF/asset: %s %.1f ms (id=%d)", label, ms, id);
}

void AssetManager::LogPerfApply(const char* label, int model, double loadMs, double artMs, const ApplyRequest& r) {
  // These figures belong to the latest load, so this must be called right after the art work it
  // reports. The "other" part is the rest of the art time: 30 ms with 12 for the txd and 10 for
  // the dff leaves 8.
  const double txd = game_->LastTxdMs(), dff = game_->LastDffMs();
  LogF(kLogInf,
       "PERF/apply: %s model %d streamLoad=%.1f txd=%.1f (%llu KB) dff=%.1f (%llu KB) other=%.1f total=%.1f ms", label,
       model, loadMs, txd, static_cast<unsigned long long>(FileSize(r.txdPath) / 1024), dff,
       static_cast<unsigned long long>(FileSize(r.dffPath) / 1024), artMs - txd - dff, loadMs + artMs);
}

// Saves the current texture dictionary and puts it back, also when the apply throws. While
// applying_ is set, a model request made by the apply itself can't start a parked apply inside
// this one.
void AssetManager::RunRequest(const ApplyRequest& r) {
  const uint32_t dictionary = game_->CurrentTxd();
  applying_ = true;
  try {
    if (r.mode == 0) {
      ApplyGlobal(r);
    } else if (r.entityKind == 0) {
      ApplyVehicleInstance(r);
    } else {
      ApplyEntityInstance(r);
    }
  } catch (...) {
    LogF(kLogWrn, "AssetManager: apply mode=%u target=%u threw - skipped", r.mode, r.target);
  }
  game_->SetCurrentTxd(dictionary);
  applying_ = false;
}

void AssetManager::RunApplyNow(const ApplyRequest& r) {
  const double start = NowMs();
  RunRequest(r);
  LogPerfAsset(r.mode == 0 ? "applyGlobal" : "applyInstance", NowMs() - start, static_cast<int>(r.target));
  if (deps_.memWatch != nullptr) {
    deps_.memWatch->Drop();
  } else {
    core::MemWatch::Invalidate();
  }
}

void AssetManager::OnGameProcess() {
  CheckWeaponSkins();
  // Whichever thread calls this is recorded as the game thread; WantsModelRequests turns away
  // requests from other threads.
  gameThreadId_ = platform::Os().ThreadId();
  // Comes before the queue is drained, so a vehicle rebuilt further down gets its second rebuild
  // on the next call, not in this one.
  SettlePass();
  const int timeout = GetInt("asset_stall_timeout_ms", 20000);
  deps_.transfers->CheckStalls(timeout > 0 ? static_cast<uint32_t>(timeout) : 0u);
  const bool reclaim = game_->ReclaimPending();
  if ((reclaim || !orphanClones_.empty()) && static_cast<int32_t>(platform::OsTickCount() - nextReclaimTick_) >= 0) {
    bool removed = ReleaseOrphans();
    if (reclaim) {
      const double start = NowMs();
      removed = game_->ReclaimPass([this](int32_t model) { return IsModelInUse(model); }) || removed;
      LogPerfAsset("reclaim", NowMs() - start, 0);
    }
    nextReclaimTick_ = platform::OsTickCount() + (removed ? kReclaimSoonMs : kReclaimIdleMs);
  }
  game_->SuspensionWatchTick();
  if (!deferredReskins_.empty() && ++deferredFrames_ >= kDeferredEveryFrames) {
    deferredFrames_ = 0;
    const int first = deferredReskins_.front().model;
    const double start = NowMs();
    RetryDeferredReskins();
    LogPerfAsset("refreshRetry", NowMs() - start, first);
  }

  std::vector<ApplyRequest> batch;
  {
    TrackedLock lock(applyMutex_);
    if (applyQueue_.empty()) return;
    // Taken in one swap so the lock is free before anything runs: an apply that has to wait calls
    // QueueApply, which takes the same mutex. What is put back during the loop waits for the next
    // call.
    batch.swap(applyQueue_);
  }
  const int budget = GetInt("asset_apply_budget_ms", 8);
  const double start = NowMs();
  const uint32_t now = platform::OsTickCount();
  int applied = 0;
  for (ApplyRequest& r : batch) {
    // At least one due request runs however small the budget is, so the queue keeps moving. With 8
    // ms, a first apply that takes 12 still finishes and the others go back. A budget of 0 or less
    // means no limit.
    if (budget > 0 && applied > 0 && NowMs() - start >= budget) {
      QueueApply(std::move(r));
      continue;
    }
    // The signed difference holds across a tick wrap: at 1000, a request meant for 1300 gives -300
    // and is put back.
    if (r.notBeforeTick != 0 && static_cast<int32_t>(now - r.notBeforeTick) < 0) {
      QueueApply(std::move(r));
      continue;
    }
    if (!CheckApplyHeadroom(r)) {
      AnswerFailure(r);
      continue;
    }
    ++applied;
    RunApplyNow(r);
  }
}

// Runs one player's queued skins at once, outside the frame budget and without waiting for a retry
// tick. The partition is stable, so the skin queued last is still applied last.
void AssetManager::FlushPlayerSkinApplies(uint16_t playerId) {
  std::vector<ApplyRequest> taken;
  {
    TrackedLock lock(applyMutex_);
    auto keep = std::stable_partition(applyQueue_.begin(), applyQueue_.end(), [&](const ApplyRequest& r) {
      return !(r.mode == 1 && r.entityKind == 2 && (r.target & 0xFFFF) == playerId);
    });
    taken.assign(std::make_move_iterator(keep), std::make_move_iterator(applyQueue_.end()));
    applyQueue_.erase(keep, applyQueue_.end());
  }
  for (const ApplyRequest& r : taken) {
    // The same address-space rule as every other apply.
    if (!CheckApplyHeadroom(r)) {
      AnswerFailure(r);
      continue;
    }
    RunApplyNow(r);
  }
}

bool AssetManager::WantsModelRequests() const {
  // parked_ has no lock here, so a call from another thread has to be turned away before
  // TakeParked looks at the map.
  return requestModelHookArmed_.load() && !applying_.load() && platform::Os().ThreadId() == gameThreadId_.load();
}

void AssetManager::OnModelRequestedGuarded(int32_t model) {
  static platform::RateLimiter faultLog{3, 100};
  if (!WantsModelRequests()) return;
  // The request is held out here, not inside the guarded part, so a fault that
  // cuts the apply short still frees what it owns.
  ApplyRequest request;
  if (!TakeParked(model, &request)) return;
  ApplyRequest* taken = &request;
  const bool clean = platform::RunGuarded([taken, model, this] { RunTakenRequest(*taken, model); });
  if (clean) return;
  // The guard left the apply half done; the flag it set must not block the rest.
  applying_ = false;
  if (faultLog.ShouldLog())
    LogF(kLogWrn, "AssetManager: a fault in the RequestModel hook's work for model %d was caught - that apply is lost",
         model);
}

void AssetManager::OnModelRequested(int32_t model) {
  ApplyRequest request;
  if (TakeParked(model, &request)) RunTakenRequest(request, model);
}

bool AssetManager::TakeParked(int32_t model, ApplyRequest* out) {
  if (applying_) return false;
  const auto it = parked_.find(model);
  if (it == parked_.end()) return false;
  *out = std::move(it->second);
  parked_.erase(it);
  // Keeps ReplaceGlobalModel from parking the request a second time when the model still isn't
  // loaded.
  out->parked = true;
  requestModelHookArmed_ = !parked_.empty();
  return true;
}

// With the model loaded the art goes on at once. Otherwise the request joins the queue, and its
// later run asks for the model through EnsureModelLoaded.
void AssetManager::RunTakenRequest(ApplyRequest& r, int32_t model) {
  if (!CheckApplyHeadroom(r)) {
    AnswerFailure(r);
    return;
  }
  if (game_->IsModelLoaded(static_cast<uint32_t>(model))) {
    RunApplyNow(r);
  } else {
    QueueApply(std::move(r));
  }
}

}  // namespace qv::assets
