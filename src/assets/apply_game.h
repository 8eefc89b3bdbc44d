#pragma once
// What the apply pipeline asks of the game: the RenderWare layer, clones,
// the vehicle refresh and the pools, behind one interface so the pipeline's
// decisions run against a recording fake in tests.
#include <cstdint>
#include <functional>

#include "assets/rw/rw_layer.h"
#include "assets/rw/vehicle_refresh.h"

namespace qv::assets {

class ApplyGame {
 public:
  virtual ~ApplyGame() = default;
  virtual rw::ModelCategory Classify(uint32_t model) = 0;
  virtual bool IsModelLoaded(uint32_t model) = 0;
  virtual bool EnsureModelLoaded(uint32_t model) = 0;
  virtual int32_t EntityModel(uint32_t entity) = 0;
  virtual bool IsValidEntity(uint32_t entity) = 0;
  virtual uint32_t VehiclePtr(uint16_t vehicleId) = 0;
  virtual bool IsVehicleModelInUse(uint32_t model) = 0;
  virtual bool IsPedModelInUse(uint32_t model) = 0;
  // An object (streamed in or not) or a weapon in hand is made from the model.
  virtual bool IsObjectModelInUse(uint32_t model) = 0;
  // The vehicle the local player's ped sits in, 0 when none.
  virtual uint32_t LocalPlayerVehicle() = 0;

  virtual int ReplaceVehicleArt(int32_t model, const char* dff, const char* txd) = 0;
  virtual bool ReplacePedModel(const char* dff, uint32_t model, const char* txd) = 0;
  virtual bool ReplaceObjectModel(const char* dff, uint32_t model, const char* txd) = 0;
  virtual bool ReplaceWeaponModel(const char* dff, uint32_t model, const char* txd) = 0;
  virtual bool ReplaceCollision(uint32_t model, const char* col) = 0;
  virtual void RememberModelArt(uint32_t model, const char* dff, const char* txd) = 0;
  virtual bool HasSameModelArt(uint32_t model, const char* dff, const char* txd) = 0;
  virtual void MarkSuspension(uint32_t model, uint32_t windowMs) = 0;
  virtual void SuspensionWatchTick() = 0;
  virtual bool HasSuspensionLines(uint32_t vehicle) = 0;

  virtual int32_t AllocateClone(uint32_t parent) = 0;
  virtual bool BuildCloneArt(const char* dff, uint32_t clone, const char* txd) = 0;
  virtual bool EnsureCloneArt(uint32_t clone, const char* dff) = 0;
  virtual void ReleaseClone(uint32_t clone) = 0;
  virtual bool IsClone(int32_t id) = 0;

  virtual rw::RefreshResult Refresh(uint32_t vehicle, int32_t model) = 0;
  virtual void VerifyVehicleArt(uint32_t vehicle, int32_t model) = 0;
  virtual void InstallBrackets(int32_t clone, int32_t parent) = 0;
  virtual bool ReclaimPending() = 0;
  virtual bool ReclaimPass(const rw::ModelInUseProbe& probe) = 0;

  virtual uint32_t CurrentTxd() = 0;
  virtual void SetCurrentTxd(uint32_t dictionary) = 0;
  // The RequestModel detour through HookManager; false when it could not be made.
  virtual bool InstallRequestModelHook() = 0;
  // The SA:MP F5 statistics fix, as its owner reports it.
  virtual bool F5FixInstalled() = 0;
  virtual double LastTxdMs() = 0;
  virtual double LastDffMs() = 0;
};

ApplyGame& ProductionApplyGame();

}  // namespace qv::assets
