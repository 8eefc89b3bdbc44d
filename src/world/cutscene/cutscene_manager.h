#pragma once
// Plays one of the game's own cutscenes on the server's request, with the
// local player's dressed body as the main character: checks the request,
// prepares the game (model slots, loader patches, body, working folder),
// starts the game's loader, follows its state machine each frame and reports
// how the scene went. Game thread only, except the focus-loss flag, which is
// the watchdog's.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/cutscene/cutscene_types.h"
#include "platform/code_patch.h"
#include "platform/rate_limit.h"

namespace RakNet {
class BitStream;
}

namespace qv::gta {

// The collaborators outside the game: settings, the report's way out, the
// screenshot service and the outfit owner's answer.
struct CutsceneDeps {
  bool (*getBool)(const char* key, bool def);
  std::string (*getString)(const char* key);
  // Sends a status report's payload (after the event byte); false when not sent.
  bool (*sendReport)(const std::vector<uint8_t>& payload);
  bool (*screenshotsEnabled)();
  void (*requestScreenshot)();
  // The local player's clothes descriptor (a game address), 0 = none.
  uint32_t (*clothesDescription)();
};
const CutsceneDeps& ProductionCutsceneDeps();

// The block of model ids the loader gives cast models; its last id is the body slot.
struct CastModelSlotBlock {
  int32_t base = 312;
  int32_t count = 8;
};
inline constexpr CastModelSlotBlock kFallbackCastBlock{312, 8};

inline constexpr uint32_t kLoadTimeoutMs = 30000;
inline constexpr uint32_t kPumpTakeoverMs = 1500;
inline constexpr uint32_t kWrapperRearmMs = 400;
inline constexpr uint32_t kPlayWatchdogMs = 600000;
inline constexpr uint32_t kStatusLogEveryMs = 1000;
// A scene offset is used only when every component is a real number within
// this many units of the origin (the map is 6000 across); else it counts as absent.
inline constexpr float kMaxSceneOffset = 20000.f;

class CutsceneManager {
 public:
  static CutsceneManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit CutsceneManager(const CutsceneDeps& deps = ProductionCutsceneDeps());
  ~CutsceneManager();
  CutsceneManager(const CutsceneManager&) = delete;
  CutsceneManager& operator=(const CutsceneManager&) = delete;

  void Init();
  // MiscCmd Cutscene, the stream on its first field (the op).
  void OnCutsceneRpc(RakNet::BitStream& bs);
  void Play(const std::string& name, uint8_t flags, float x, float y, float z, uint32_t maxMs);
  void Stop(CutsceneStatus reason);
  void Tick();
  void End(CutsceneReportKind kind, CutsceneStatus status, bool report);
  void Refuse(CutsceneStatus status, const std::string& name);
  void SendStatusReport(CutsceneReportKind kind, CutsceneStatus status);
  // Watchdog thread: the game window lost the foreground.
  static void NotifyFocusLost();
  void Shutdown();

  // What the overlay reads.
  CutsceneState State() const { return state_; }
  const std::string& SceneName() const { return sceneName_; }
  uint32_t PlayStartTick() const { return playStart_; }
  uint32_t PlayedMs() const;

  // Game data readers (cutscene_game_data.cpp).
  void IndexCutsImg();
  void IndexCutsceneImg();
  void ReadMainScm();
  bool HasCastModelFile(const char* name) const;

  // Model slots, loader patches, working folder (cutscene_slots.cpp).
  bool PrepareModelSlots();
  void RelocateCastBlock();
  int32_t AllocateCastBlock();
  bool ApplyLoaderPatches();
  void RestoreLoaderPatches();
  void FixWorkingDirectory();
  void RestoreWorkingDirectory();
  // The skip-button check of an unskippable scene: patched by Play, put back by End.
  void ApplySkipCheckPatch();
  void RevertSkipCheckPatch();

  // The body (cutscene_body.cpp).
  int32_t RegisterCutsceneBody();
  bool DressCutsceneBody(int32_t slot);
  bool BindCsplayCastSlot();
  bool RequestCutscenePlayerModel();
  void ReleaseBodyModel();
  void ApplyActorFilters(int32_t castCount);

  // Status lines and probes (cutscene_status.cpp, cutscene_probes.cpp).
  void LogInternals(const char* label);
  void LogLoadingStatus(uint32_t ms);
  void LogModelSlotCensus();
  void RunProbes();

  // Read by tests and the probes.
  const CastModelSlotBlock& Block() const { return block_; }
  int32_t BodySlot() const { return bodySlot_; }
  uint32_t CastCollisionArray() const { return castCollision_; }
  const platform::CodePatch& LoaderPatch() const { return loaderPatch_; }
  bool PumpUpdate() const { return pumpUpdate_; }
  bool SkipCheckPatched() const { return skipCheck_.IsApplied(); }
  int32_t Interior() const { return interior_; }
  uint32_t FrameCount() const { return frameCount_; }
  const std::vector<std::string>& CutNames() const { return cutNames_; }
  const std::vector<std::string>& IfpNames() const { return ifpNames_; }
  const std::vector<std::string>& DatNames() const { return datNames_; }
  const std::vector<std::string>& CastModelNames() const { return castModelNames_; }
  const std::unordered_map<std::string, int32_t>& SceneInteriors() const { return sceneInteriors_; }
  bool CutsImgIndexed() const { return cutsImgIndexed_; }
  bool BodyAssembled() const { return bodyAssembled_; }

 private:
  bool Setting(const char* key, bool def) const { return deps_.getBool(key, def); }
  void CleanUpFailedLoad();
  bool CastPastBlock();
  void TickLoading(uint32_t now);
  void TickPlaying(uint32_t now);
  void StartPlaying(uint32_t now);
  void AutoScreenshot();
  void LogContestedKeys();
  bool EnsureCastCollisionArray();

  const CutsceneDeps& deps_;
  bool ready_ = false;
  bool enabled_ = true;
  CutsceneState state_ = CutsceneState::kIdle;
  std::string sceneName_;
  uint8_t flags_ = 0;
  float offsetX_ = 0.f, offsetY_ = 0.f, offsetZ_ = 0.f;
  uint32_t maxMs_ = 0;
  uint32_t stateSince_ = 0;
  uint32_t lastStatusLog_ = 0;
  uint32_t playStart_ = 0;
  bool wrapperRearmed_ = false;
  platform::CodePatch skipCheck_;
  bool slotsPrepared_ = false;
  bool slotsReady_ = false;
  bool pumpUpdate_ = false;
  bool cwdChanged_ = false;
  std::string savedCwd_;
  platform::CodePatch loaderPatch_;
  uint32_t contestedKeys_[12] = {};
  bool cutsImgTried_ = false;
  bool cutsImgIndexed_ = false;
  std::vector<std::string> cutNames_, ifpNames_, datNames_, castModelNames_;
  bool mainScmTried_ = false;
  std::unordered_map<std::string, int32_t> sceneInteriors_;
  std::vector<uint8_t> report_;  // the last report sent; reused, so a refusal allocates nothing
  int32_t interior_ = -1;
  uint32_t frameCount_ = 0;
  // A server can send malformed names as fast as it likes: each gets its
  // report, but only the first few and then every 100th get a log line.
  platform::RateLimiter badNameLog_{10, 100};

  // The module's own values.
  CastModelSlotBlock block_;
  uint32_t castCollision_ = 0;  // 20 x 48 bytes the game reads, kept for the process
  int32_t bodySlot_ = -1;
  bool bodyRefHeld_ = false;
  bool bodyAssembled_ = false;
  bool everAssembled_ = false;
  bool dressAllowed_ = true;
  bool castSlotLogged_ = false;
};

// The frame-stage, start-up and shutdown rows.
void CutsceneManagerInit();
void CutsceneManagerTick();
void CutsceneManagerShutdown();

}  // namespace qv::gta
