#pragma once
// Repairs the hit spheres of replaced ped models whose skeleton lacks bones
// the game places the spheres on: each replaced model is measured once on a
// live ped, and misplaced spheres are rebuilt every time the game animates
// them, from a reference pose anchored on the spheres that do resolve. Game
// thread only.
#include <cstdint>

#include "game/game_types.h"
#include "world/samp_link/samp_link.h"

namespace qv::gta {

inline constexpr int kHitSphereCount = 12;
inline constexpr int kHitColTableSize = 32;
inline constexpr uint32_t kMeasureIntervalMs = 250;
inline constexpr uint32_t kMeasureMaxAttempts = 60;
inline constexpr uint32_t kRefusedLineMs = 3000;
inline constexpr uint32_t kPassBusyMs = 500, kPassIdleMs = 2000, kPassSleepMs = 8000;
inline constexpr uint32_t kIdlePassesBeforeSleep = 4;
inline constexpr uint32_t kReportEveryMs = 30000;
inline constexpr uint32_t kMaxReports = 8;
inline constexpr int kMaxLayoutFailures = 3;

enum HitBone : int32_t { kBoneSpine = 2, kBoneSpine1 = 3, kBoneHead = 5, kBoneLeftFoot = 43, kBoneRightFoot = 53 };

struct ColNodeRow {
  int32_t bone = 0;
  int32_t field = 0;
  float radius = 0.f;
};

enum ReferenceSource : uint8_t { kRefNone = 0, kRefStock = 1, kRefLivePed = 2, kRefShared = 3 };

struct HitColModelEntry {
  uint32_t modelInfo = 0;
  int32_t modelId = 0;
  uint8_t hasReference = 0;
  uint8_t measured = 0;
  uint8_t fixReady = 0;
  uint16_t fixMask = 0;
  uint32_t dffHash = 0;
  uint8_t referenceSource = kRefNone;
  uint32_t attempts = 0;
  uint32_t nextAttempt = 0;
  GameVector reference[kHitSphereCount];
  int32_t anchor[kHitSphereCount] = {};
  GameVector offset[kHitSphereCount];
};

enum SampleResult : int { kSampleFailed = 0, kSampleAllCoincide = 1, kSampleUsable = 2 };

struct PedHitColDeps {
  bool (*readEnabled)();  // skin_hitbox_fix, default on
  uint32_t (*tickMs)();
  // Installs `detour` at `target`; the trampoline is stored before it can run.
  bool (*hook)(uint32_t target, void* detour, void** trampoline);
  const SampLink* samp;
};
const PedHitColDeps& ProductionPedHitColDeps();

class PedHitCol {
 public:
  static PedHitCol& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit PedHitCol(const PedHitColDeps& deps = ProductionPedHitColDeps()) : deps_(deps) {}
  ~PedHitCol();
  PedHitCol(const PedHitCol&) = delete;
  PedHitCol& operator=(const PedHitCol&) = delete;

  // Whether the repair is active; the first call reads the setting, checks the
  // game's table and installs the hook once.
  bool Init();
  bool ValidateColNodeTable();
  // The ped model info and its clump of a ped model id.
  bool ResolvePedModel(int32_t modelId, uint32_t* modelInfo, uint32_t* clump);
  HitColModelEntry* FindOrAddModel(uint32_t modelInfo, int32_t modelId);
  int SampleColSpheres(uint32_t modelInfo, uint32_t clump, GameVector* centres, uint16_t* mask);
  bool IsUprightPose(const GameVector* centres) const;

  // Called by the asset code around a ped DFF replacement.
  void CaptureStockReference(int32_t modelId);
  void NoteModelReplaced(int32_t modelId, const char* dffPath);

  // The hook's body: the game's AnimatePedColModelSkinned with the repair.
  uint32_t OnAnimate(uint32_t modelInfo, uint32_t clump);
  void MeasureOnLivePed(HitColModelEntry& entry, uint32_t clump);
  void BuildFix(HitColModelEntry& entry);
  void ApplyFix(uint32_t colModel, const HitColModelEntry& entry);
  // The per-frame step.
  void Tick();

  static const char* BoneName(int32_t bone);

  bool Enabled() const { return enabled_ == 1; }
  bool Disabled() const { return disabled_; }
  bool HookInstalled() const { return hookInstalled_; }
  int EntryCount() const { return count_; }
  HitColModelEntry* Entry(int i) { return i >= 0 && i < count_ ? &entries_[i] : nullptr; }
  uint32_t Trampoline() const { return trampoline_; }
  int32_t NodeIndex(int32_t bone) const;

 private:
  bool ReadSpheres(uint32_t colModel, GameVector* centres, bool checkRadius);
  bool SphereArrayUsable(uint32_t modelInfo);
  uint32_t CallGame(uint32_t modelInfo, uint32_t clump);
  void MeasuringPass();
  void MeasurePed(uint32_t ped);
  int Unmeasured() const;

  const PedHitColDeps& deps_;
  int enabled_ = -1;  // -1 until the setting was read
  bool disabled_ = false;
  bool hookInstalled_ = false;
  uint32_t trampoline_ = 0;
  bool layoutConfirmed_ = false;
  int layoutFailures_ = 0;
  bool tableValidated_ = false;
  ColNodeRow table_[kHitSphereCount];
  int32_t head_ = -1, spine1_ = -1, leftFoot_ = -1, rightFoot_ = -1;
  GameVector shared_[kHitSphereCount];
  bool sharedSet_ = false;
  bool sharedFromStock_ = false;
  HitColModelEntry entries_[kHitColTableSize];
  int count_ = 0;
  uint32_t nextPass_ = 0;
  bool passStarted_ = false;
  uint32_t idlePasses_ = 0;
  uint32_t nextReport_ = 0;
  bool reportStarted_ = false;
  uint32_t reports_ = 0;
  uint32_t lastRefused_ = 0;
  bool refusedEver_ = false;
};

// 32-bit FNV-1a of a text (an empty or null text hashes to the offset basis).
uint32_t Fnv1a32(const char* text);

// The thiscall detour the hook installs; in a 64-bit process, the body.
void* PedHitColDetour();
// What the detour runs: the installing instance's repair, or the game's
// routine alone once that instance is gone.
uint32_t PedHitColDetourBody(uint32_t modelInfo, uint32_t clump);

// The frame-stage row.
void PedHitColTick();

}  // namespace qv::gta
