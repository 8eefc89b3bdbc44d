#pragma once
// The only caller of RenderWare and of the game's model, streaming and
// texture-dictionary routines, and the only writer of the game's model
// tables. Every game call runs under the fault guard; a fault becomes the
// operation's failure value. Game thread only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/rw/rw_routines.h"

namespace qv::assets::rw {

enum class ModelCategory : uint8_t { kNone = 0, kVehicle = 1, kPed = 2, kWeapon = 3, kObject = 4 };

// Calibration of the game's model-type query.
enum class Calibration : int8_t { kFailed = -1, kNotRun = 0, kTrusted = 1 };

// A model's category from the calibration state, its GetModelType result and
// its id; the caller has checked that the id has a model info.
ModelCategory ClassifyModel(Calibration calibration, int32_t type, uint32_t modelId);

// Status codes of the art primitives (0 is success).
enum ArtStatus : int {
  kArtOk = 0,
  kArtNoModelInfo = -1,
  kArtNotLoaded = -2,
  kArtTxdUnreadable = -3,
  kArtDffUnreadable = -4,
  kArtNoAtomics = -5,
  kArtAtomicLost = -6,
  kArtTxdFault = -13,
  kArtClumpFault = -23,
};

struct ReclaimEntry {
  int32_t modelId = 0;
  uint32_t rwObject = 0;
  uint32_t vehicleStructure = 0;  // 0 when none
  int32_t tries = 0;
};

// The largest file handed to the game's readers; larger ones are refused.
inline constexpr uint64_t kMaxRwFileBytes = 128ull << 20;

// Binds this layer's answers to the hit-sphere repair's model questions.
void BindRenderWareModelQueries();

class RwLayer {
 public:
  static RwLayer& Instance();
  RwLayer() = default;
  RwLayer(const RwLayer&) = delete;
  RwLayer& operator=(const RwLayer&) = delete;

  // Table accessors: 0 when the id is out of range or the entry cannot be read.
  static uint32_t ModelInfo(uint32_t modelId);
  static uint32_t StreamingEntry(uint32_t streamingId);
  static uint32_t TxdEntry(int32_t slot);
  static bool SetTxdDictionary(int32_t slot, uint32_t dictionary);

  int32_t GetModelType(uint32_t modelInfo);
  bool CalibrateModelTypes();
  Calibration CalibrationState() const { return calibration_; }
  ModelCategory Classify(uint32_t modelId);
  bool IsModelLoaded(uint32_t modelId);
  bool EnsureModelLoaded(uint32_t modelId);
  bool ReloadModel(uint32_t modelId);
  static int32_t GetEntityModelIndex(uint32_t entity);
  bool GetModelArt(uint32_t modelId, uint32_t* rwObject, int32_t* txdSlot);

  // Files: read once, checked, handed to the game as a memory stream.
  uint32_t ReadTXD(const char* path);
  uint32_t ReadDFF(uint32_t stream, const char* assetName, int32_t modelId, bool vehicle);
  uint32_t ReadDffFile(const char* path, int32_t modelId, bool vehicle);
  // Bytes already in memory, checked as a file would be; `name` is for the log.
  uint32_t ReadDffBytes(const std::vector<uint8_t>& bytes, const char* name, int32_t modelId, bool vehicle);

  // Frames.
  uint32_t FindClumpFrame(uint32_t clump, const char* name);
  void DiscoverFrameNameOffset(uint32_t clump);
  uint32_t LocateFrameName(uint32_t frame, const char* name);
  std::string FrameName(uint32_t frame);
  int32_t FrameNameOffset() const { return frameNameOffset_; }
  int KeepVehicleExtras(uint32_t clump, int32_t modelId);

  // Art.
  void MergeTxdInto(uint32_t source, uint32_t destination);
  int ReplaceModelTxd(uint32_t modelInfo, const char* txdPath);
  int InstallVehicleClump(int32_t modelId, uint32_t clump, uint32_t modelInfo);
  int ReplaceVehicleDff(int32_t modelId, uint32_t modelInfo, const char* dffPath);
  // setClump 0: the model info's own virtual SetClump.
  int ReplaceClumpDff(int32_t modelId, uint32_t modelInfo, const char* dffPath, uint32_t setClump);
  int ReplaceAtomicDff(int32_t modelId, uint32_t modelInfo, const char* dffPath);
  int ReplaceVehicleArt(int32_t modelId, const char* dffPath, const char* txdPath);
  int ReplaceClumpArt(int32_t modelId, const char* dffPath, const char* txdPath, uint32_t setClump);
  int DestroyOldArt(uint32_t rwObject, uint32_t vehicleStructure);
  bool IsOurClump(int32_t modelId, uint32_t modelInfo);
  void PinModel(uint32_t modelInfo, int32_t modelId);
  // The game holds a reference to the model beyond our own pin (an entity or
  // a weapon in hand made from it); true when its model info cannot be read.
  bool ReferencedBeyondPin(int32_t modelId);

  // Milliseconds of the last art replacement's steps.
  double LastTxdMs() const { return lastTxdMs_; }
  double LastDffMs() const { return lastDffMs_; }
  void ZeroStepTimes() { lastTxdMs_ = lastDffMs_ = 0; }
  void TimeTxdStep(int64_t start) { lastTxdMs_ = MsSince(start); }
  void TimeDffStep(int64_t start) { lastDffMs_ = MsSince(start); }
  // Elapsed milliseconds since a performance-counter reading.
  double MsSince(int64_t start);

  // State the clone, reclaim and apply code reads and drains.
  std::map<int32_t, uint32_t>& OurClumps() { return ourClumps_; }
  const std::set<int32_t>& PinnedModels() const { return pinned_; }
  std::set<int32_t>& PinnedModelsForRelease() { return pinned_; }
  const std::map<int32_t, int32_t>& DffAtomicCounts() const { return atomicCounts_; }
  std::vector<ReclaimEntry>& ReclaimList() { return reclaim_; }

 private:
  uint32_t OpenChecked(const char* path, uint32_t chunkType, std::vector<uint8_t>& bytes,
                       routines::RwMemoryBlock& block, bool* found);
  uint32_t OpenCheckedBytes(const char* path, uint32_t chunkType, const std::vector<uint8_t>& bytes,
                            routines::RwMemoryBlock& block, bool* found);
  uint32_t ScratchModelInfo();
  int ReplaceArt(int32_t modelId, const char* dffPath, const char* txdPath, bool vehicle, uint32_t setClump);

  Calibration calibration_ = Calibration::kNotRun;
  int32_t frameNameOffset_ = -1;
  std::map<int32_t, uint32_t> ourClumps_;
  std::set<int32_t> pinned_;
  std::map<int32_t, int32_t> atomicCounts_;
  std::vector<ReclaimEntry> reclaim_;
  uint32_t scratch_ = 0;    // a model info that takes a DFF's embedded collision when no model slot is given
  uint32_t bindBlock_ = 0;  // {clump, 1} handed to the game's atomic binding callback
  double lastTxdMs_ = 0, lastDffMs_ = 0;
  int64_t frequency_ = -1;  // the performance counter's, read once
};

}  // namespace qv::assets::rw
