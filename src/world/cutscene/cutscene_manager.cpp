/*
 * Plays one of the game's own cutscenes on request from the server, driving it from loading
 * through playing to idle again. A remote call arrives in OnCutsceneRpc and goes to Play, which
 * checks the request, starts the game's loader and leaves the state at loading. Tick then moves
 * the scene on: TickLoading waits for the game's load status and calls StartPlaying, and
 * TickPlaying watches for the reasons to end. Once a scene is loading, its endings go through End,
 * which undoes the patches and hooks, while requests turned down earlier are answered by Refuse
 * and leave the state idle. The steps share the scene fields, the tick stamps and the game's
 * globals, so Init must come first and Tick must keep running.
 */
#include "world/cutscene/cutscene_manager.h"

#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "core/watchdog/watchdog.h"
#include "world/cutscene/cutscene_body.h"
#include "world/cutscene/cutscene_layout.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "world/cutscene/game_data.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "platform/rate_limit.h"

namespace qv::gta {

namespace C = cutscene_layout;
using qv::core::LogF;
using qv::core::kLogErr;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::platform::Mem;
using qv::platform::Os;

namespace {

// Bits of the flags byte in the play message. This one makes Play patch the game's skip check for
// the length of the scene.
constexpr uint8_t kFlagNoSkip = 1u << 0;
// Raises the game's loader byte, but only around the one loader call in Play.
constexpr uint8_t kFlagLoaderByte = 1u << 1;
constexpr size_t kNameWireMax = 32;
// Model ids 300 to 311: Play records their name keys before the load and End compares them again,
// to show whether the load touched them.
constexpr int32_t kContestedFirst = 300;
constexpr int32_t kContestedCount = 12;
// Makes the routine return 0 at once, so its caller is told that no skip was asked for.
constexpr uint8_t kSkipPatch[3] = {0x31, 0xC0, 0xC3};  // xor eax, eax ; ret
// Cast models from this id up are not counted as overrunning the block of special slots.
constexpr int32_t kCastModelCeiling = 400;

platform::IntervalLimiter g_badOffsetLog{10000};

// Plain ASCII ranges rather than isalnum, so the result does not depend on the locale. Dots,
// slashes and spaces fail, which keeps a name from the network from forming a path.
bool NameCharOk(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The finite test is needed beside the range test: a NaN compares false with everything, so the
// range test alone would let it through.
bool OffsetUsable(float x, float y, float z) {
  for (float c : {x, y, z})
    if (!std::isfinite(c) || std::fabs(c) > kMaxSceneOffset) return false;
  return true;
}

}  // namespace

CutsceneManager::CutsceneManager(const CutsceneDeps& deps) : deps_(deps) {}
CutsceneManager::~CutsceneManager() = default;

// A playStart_ of 0 means that nothing is playing yet. The unsigned subtraction stays right when
// the tick counter wraps: a start at 0xFFFFFFF0 read at 0x10 gives 32 ms.
uint32_t CutsceneManager::PlayedMs() const { return playStart_ ? Os().TickCount() - playStart_ : 0; }

// Only raises a flag. Tick takes it and does the teardown there, so the caller never runs game
// routines from here.
void CutsceneManager::NotifyFocusLost() { core::Watchdog::Instance().RaiseForegroundLost(); }

// The manager becomes ready even when the setting turns it off, so that Play still runs and
// answers a request with kDisabled instead of silence.
void CutsceneManager::Init() {
  enabled_ = Setting("cutscenes", true);
  state_ = CutsceneState::kIdle;
  sceneName_.clear();
  ready_ = true;
  if (enabled_) LogF(kLogInf, "CutsceneManager: ready");
  else LogF(kLogInf, "CutsceneManager: ready (disabled by config `cutscenes=0`)");
}

// The first byte picks the action: 1 stops, 0 plays, other values are ignored. After the name the
// fields must be read in the order flags, x, y, z, maxMs. A message whose name cannot be read is
// dropped without a report.
void CutsceneManager::OnCutsceneRpc(RakNet::BitStream& bs) {
  if (!ready_) return;
  uint8_t op = 0;
  if (!bs.Read(op)) return;
  if (op == 1) {
    Stop(CutsceneStatus::kStopped);
    return;
  }
  if (op != 0) return;
  std::string name;
  if (!network::ReadString8(&bs, name, kNameWireMax)) return;
  uint8_t flags = 0;
  float x = 0.f, y = 0.f, z = 0.f;
  uint32_t maxMs = 0;
  // Missing trailing fields read as 0.
  if (!bs.Read(flags)) flags = 0;
  if (!bs.Read(x)) x = 0.f;
  if (!bs.Read(y)) y = 0.f;
  if (!bs.Read(z)) z = 0.f;
  if (!bs.Read(maxMs)) maxMs = 0;
  Play(name, flags, x, y, z, maxMs);
}

// Answers a request that never became a running scene, so the report carries 0 ms played and
// interior -1 and state_ is left alone. The report goes out before the log limit is tested:
// repeated bad names are logged less often, yet each is still answered.
void CutsceneManager::Refuse(CutsceneStatus status, const std::string& name) {
  if (deps_.sendReport) {
    EncodeCutsceneReport(CutsceneReportKind::kAborted, status, 0, name, -1, &report_);
    deps_.sendReport(report_);
  }
  if (status == CutsceneStatus::kBadName && !badNameLog_.ShouldLog()) return;
  LogF(kLogWrn, "CutsceneManager: refused '%s' (%s)", name.c_str(), CutsceneStatusText(status));
}

// Reports on the current scene from the member fields, so it has to run before playStart_ is
// cleared.
void CutsceneManager::SendStatusReport(CutsceneReportKind kind, CutsceneStatus status) {
  if (!deps_.sendReport) return;
  EncodeCutsceneReport(kind, status, PlayedMs(), sceneName_, interior_, &report_);
  deps_.sendReport(report_);
}

// Status 2 is in place while the release routine runs, and 0 afterwards lets the busy test in Play
// pass again. The 16-bit write at 0xB5F851 also covers 0xB5F852, the processing byte that the same
// test reads.
void CutsceneManager::CleanUpFailedLoad() {
  Mem().WriteValue<int32_t>(C::kLoadStatus, 2);
  routines::kCutsceneRelease.CallGuarded<void>(nullptr);
  Mem().WriteValue<int32_t>(C::kLoadStatus, 0);
  Mem().WriteValue<uint16_t>(C::kFailedLoadBytes, 0);
  routines::kCutsceneAfterFailedRelease.CallGuarded<void>(nullptr);
}

// Tells whether the loaded cast took ids beyond the slots in block_. With base 290 and count 10
// the limit is 300: 299 is accepted, 300 to 399 refuse the scene, and 400 is skipped. A model that
// cannot be read comes back as -1 and is skipped too.
bool CutsceneManager::CastPastBlock() {
  const int32_t limit = block_.base + block_.count;
  const int32_t n = CastCount();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t model = CastEntryModel(i);
    if (model < limit || model >= kCastModelCeiling) continue;
    LogF(kLogErr, "CutsceneManager: '%s' needs more special models than the %d slots this client owns - the cast reached "
                  "model %d, past our block (%d..%d) and into ids that belong to other things. Refusing to play it.",
         sceneName_.c_str(), block_.count, model, block_.base, limit - 1);
    return true;
  }
  return false;
}

// Writes the patch only over the exact stock bytes. Each failure is just logged and the scene goes
// on, still skippable.
void CutsceneManager::ApplySkipCheckPatch() {
  if (skipCheck_.IsApplied()) return;
  uint8_t found[3] = {};
  if (!Mem().Read(C::kSkipCheck, found, sizeof(found))) {
    LogF(kLogWrn, "CutsceneManager: could not unprotect the skip check - cutscene stays skippable");
    return;
  }
  // Already patched by someone, or hooked: not ours to write over.
  if (std::memcmp(found, kSkipPatch, 3) == 0 || found[0] == 0xE8 || found[0] == 0xE9 || found[0] == 0xEB) {
    LogF(kLogWrn, "CutsceneManager: the skip check at 0x%08X already holds %02X %02X %02X (another module) - left "
                  "alone, the cutscene stays skippable",
         C::kSkipCheck, found[0], found[1], found[2]);
    return;
  }
  if (std::memcmp(found, C::kSkipCheckStock, 3) != 0) {
    LogF(kLogWrn, "CutsceneManager: the skip check at 0x%08X holds %02X %02X %02X, not the 1.0 US bytes - left "
                  "alone, the cutscene stays skippable",
         C::kSkipCheck, found[0], found[1], found[2]);
    return;
  }
  platform::CodePatch patch;
  // The expected bytes go in along with the new ones, and Revert can later report that another
  // module changed them.
  patch.Add(C::kSkipCheck, {C::kSkipCheckStock[0], C::kSkipCheckStock[1], C::kSkipCheckStock[2]},
            {kSkipPatch[0], kSkipPatch[1], kSkipPatch[2]});
  if (!patch.Apply().ok()) {
    LogF(kLogWrn, "CutsceneManager: could not unprotect the skip check - cutscene stays skippable");
    return;
  }
  // Kept only after a successful apply, so IsApplied tells whether there is anything to put back.
  skipCheck_ = std::move(patch);
}

// Does nothing when no patch is held, which lets both End and Shutdown call it.
void CutsceneManager::RevertSkipCheckPatch() {
  if (!skipCheck_.IsApplied()) return;
  const platform::PatchResult r = skipCheck_.Revert();
  if (r.error == platform::PatchError::kChangedSinceApply)
    LogF(kLogWrn, "CutsceneManager: the skip check at 0x%08X was changed by another module since - not written back",
         C::kSkipCheck);
  else if (!r.ok())
    LogF(kLogWrn, "CutsceneManager: could not write the skip check back (%s)", platform::PatchErrorName(r.error));
  // Either way it is no longer ours to track.
  skipCheck_ = platform::CodePatch();
}

// The checks run before the loader is called, and each refusal returns with state_ still idle. The
// scene fields are filled only once the request is accepted, so a refusal for a busy player cannot
// overwrite the running scene's name or limits.
void CutsceneManager::Play(const std::string& rawName, uint8_t flags, float x, float y, float z, uint32_t maxMs) {
  const std::string name = UpperAscii(rawName);
  if (!enabled_) return Refuse(CutsceneStatus::kDisabled, name);
  if (name.empty() || name.size() > kCutsceneNameMax) return Refuse(CutsceneStatus::kBadName, name);
  for (char c : name)
    if (!NameCharOk(c)) return Refuse(CutsceneStatus::kBadName, name);
  // Also busy when the game is running a cutscene that this manager did not start, which is why
  // its own status and processing byte are read too.
  if (state_ != CutsceneState::kIdle || Mem().ReadOr<int32_t>(C::kLoadStatus, 0) != 0 ||
      Mem().ReadOr<uint8_t>(C::kProcessing, 0) != 0)
    return Refuse(CutsceneStatus::kBusy, name);
  uint32_t ped = 0;
  routines::kFindPlayerPed.CallGuarded(&ped, -1);
  if (!ped) return Refuse(CutsceneStatus::kNotReady, name);
  if (!cutsImgTried_) IndexCutsImg();
  // The name is checked against the list only if the archive could be indexed. Otherwise it
  // passes, and the loader result below decides.
  if (cutsImgIndexed_ && !NameInList(name, cutNames_)) return Refuse(CutsceneStatus::kNotFound, name);
  if (!PrepareModelSlots()) return Refuse(CutsceneStatus::kNoSlots, name);

  castSlotLogged_ = false;
  frameCount_ = 0;
  interior_ = -1;
  bodySlot_ = RegisterCutsceneBody();
  RestoreCastParserImmediate();
  // The model request is the left operand, so it runs even when a body slot was registered. The
  // warning appears only when both ways to get the main character failed.
  if (!RequestCutscenePlayerModel() && bodySlot_ < 0)
    LogF(kLogWrn, "CutsceneManager: no cutscene player model (id 1) in this install - the scene will play without the "
                  "main character");

  if (!OffsetUsable(x, y, z)) {
    if (g_badOffsetLog.ShouldLog(Os().TickCount()))
      LogF(kLogWrn, "CutsceneManager: '%s' came with an unusable offset - the scene keeps its own position",
           name.c_str());
    // Zero on all three axes means no override in StartPlaying, so the scene still plays, at its
    // own position.
    x = y = z = 0.f;
  }
  sceneName_ = name;
  offsetX_ = x;
  offsetY_ = y;
  offsetZ_ = z;
  flags_ = flags;
  maxMs_ = maxMs;

  Mem().WriteValue<uint8_t>(C::kClearedBeforeLoad, 0);
  // Must be taken before the loader runs, since End compares against these keys.
  for (int32_t i = 0; i < kContestedCount; ++i) contestedKeys_[i] = ModelKey(kContestedFirst + i);
  // From here on, each way out has to restore the working directory: the two refusals below do it
  // themselves, and an accepted scene leaves it to End.
  FixWorkingDirectory();
  LogInternals("before the load");

  if (flags_ & kFlagLoaderByte) Mem().WriteValue<uint8_t>(C::kLoaderFlag, 1);
  const bool loaded = routines::kCutsceneLoad.CallGuarded<void>(nullptr, sceneName_.c_str());
  // Cleared before the result is looked at, so a faulting loader does not leave the byte set.
  if (flags_ & kFlagLoaderByte) Mem().WriteValue<uint8_t>(C::kLoaderFlag, 0);
  // The guarded call returning false means the loader faulted. A status still at 0 means that it
  // returned without starting a load. Both get the same cleanup and differ only in the log.
  if (!loaded || Mem().ReadOr<int32_t>(C::kLoadStatus, 0) == 0) {
    CleanUpFailedLoad();
    RestoreWorkingDirectory();
    if (!loaded) LogF(kLogErr, "CutsceneManager: the game's loader FAULTED - cleaned up");
    else LogF(kLogErr, "CutsceneManager: the game's loader did not start the load - cleaned up");
    return Refuse(CutsceneStatus::kLoadFaulted, name);
  }
  // Can be asked only now, because the cast list is filled by the load. The load did start here,
  // so a plain release is enough.
  if (CastPastBlock()) {
    routines::kCutsceneRelease.CallGuarded<void>(nullptr);
    RestoreWorkingDirectory();
    return Refuse(CutsceneStatus::kNoSlots, name);
  }
  // Comes after the last refusal, so no refusal path has to take the patch back.
  if (flags_ & kFlagNoSkip) ApplySkipCheckPatch();

  // A focus loss from before this scene is not this scene's.
  core::Watchdog::Instance().TakeForegroundLost();
  const uint32_t now = Os().TickCount();
  state_ = CutsceneState::kLoading;
  stateSince_ = now;
  lastStatusLog_ = now;
  // Keeps PlayedMs at 0 until StartPlaying, so a scene that dies while loading reports no time
  // played.
  playStart_ = 0;
  LogF(kLogInf, "CutsceneManager: loading '%s' at %.1f %.1f %.1f (flags 0x%02X, maxMs %u) - cuts.img has .CUT=y .IFP=%c "
                ".DAT=%c",
       sceneName_.c_str(), offsetX_, offsetY_, offsetZ_, flags_, maxMs_, NameInList(name, ifpNames_) ? 'y' : 'n',
       NameInList(name, datNames_) ? 'y' : 'n');
}

// A stop while idle does nothing and sends no report. The game's finish routine is called only for
// a scene that is playing; one still loading is just released by End.
void CutsceneManager::Stop(CutsceneStatus reason) {
  if (state_ == CutsceneState::kIdle) return;
  const uint32_t now = Os().TickCount();
  if (state_ == CutsceneState::kLoading && reason == CutsceneStatus::kStopped) {
    LogF(kLogWrn, "CutsceneManager: '%s' stopped by the server after %u ms while STILL LOADING - it never got to play "
                  "(the client's own load watchdog is %u ms)",
         sceneName_.c_str(), now - stateSince_, kLoadTimeoutMs);
    LogLoadingStatus(now - stateSince_);
  }
  if (state_ == CutsceneState::kPlaying) routines::kCutsceneFinish.CallGuarded<void>(nullptr);
  End(CutsceneReportKind::kEnded, reason, true);
}

// Only compares and logs; nothing is written back. The post-increment makes the first differing id
// the one that is kept for the message.
void CutsceneManager::LogContestedKeys() {
  int changed = 0, first = -1;
  for (int32_t i = 0; i < kContestedCount; ++i) {
    if (ModelKey(kContestedFirst + i) == contestedKeys_[i]) continue;
    if (changed++ == 0) first = kContestedFirst + i;
  }
  if (changed)
    LogF(kLogErr, "CutsceneManager: %d of the contested model slots %d..%d changed across the cutscene (first: %d) - the "
                  "loader reached SA:MP's skin ids after all. Those skins are now wrong for this session; the base-id "
                  "redirect missed a site.",
         changed, kContestedFirst, kContestedFirst + kContestedCount - 1, first);
}

// Common teardown for a scene that reached loading. The draw wrapper comes off before the release,
// while the cast it was put on is still there. The status is tested first because the game may
// have released the scene already. Shutdown passes report as false to end without telling the
// server.
void CutsceneManager::End(CutsceneReportKind kind, CutsceneStatus status, bool report) {
  RemoveCastDrawWrapper();
  if (Mem().ReadOr<int32_t>(C::kLoadStatus, 0) != 0) routines::kCutsceneRelease.CallGuarded<void>(nullptr);
  RevertSkipCheckPatch();
  RestoreWorkingDirectory();
  LogContestedKeys();
  const uint32_t now = Os().TickCount();
  const uint32_t played = PlayedMs();
  state_ = CutsceneState::kIdle;
  if (report) SendStatusReport(kind, status);
  LogF(kLogInf, "CutsceneManager: '%s' ended (%s) after %u ms played, %u ms in state", sceneName_.c_str(),
       CutsceneStatusText(status), played, now - stateSince_);
  // Cleared only after the report, which works out its played time from this field.
  playStart_ = 0;
  stateSince_ = now;
  maxMs_ = 0;
  flags_ = 0;
}

// The order within a tick matters: a lost focus ends the scene before any game code runs, the cast
// is checked before the update that would use it, and only then are the timers and end conditions
// looked at.
void CutsceneManager::Tick() {
  if (!ready_ || state_ == CutsceneState::kIdle) return;
  if (core::Watchdog::Instance().TakeForegroundLost()) {
    LogF(kLogInf, "CutsceneManager: the game lost focus while a cutscene was playing - ending it rather than resuming a "
                  "state machine that stopped being pumped (the voice track keeps running on its own thread and cannot "
                  "be resynchronised)");
    if (state_ == CutsceneState::kPlaying) routines::kCutsceneFinish.CallGuarded<void>(nullptr);
    End(CutsceneReportKind::kEnded, CutsceneStatus::kSkipped, true);
    return;
  }
  if (state_ == CutsceneState::kLoading) {
    const int32_t n = CastCount();
    if (n >= 1) {
      int loaded = 0;
      int32_t noClump = -1;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t model = CastEntryModel(i);
        if (StreamingLoadState(model) != 1) continue;
        ++loaded;
        if (noClump < 0 && !ModelClump(model)) noClump = i;
      }
      // Decided only when the whole cast is in. With 4 of 5 models loaded and one lacking a clump
      // the scene keeps waiting; at 5 of 5 it is aborted, before the update below can run.
      if (loaded == n && noClump >= 0) {
        LogF(kLogErr, "CutsceneManager: cast model %d '%s' is streamed in but has NO clump (RwObject is null) - refusing "
                      "to let the game build its animation associations, that read is what faulted in the field",
             CastEntryModel(noClump), CastEntryName(noClump).c_str());
        End(CutsceneReportKind::kAborted, CutsceneStatus::kLoadFaulted, true);
        return;
      }
    }
    BindCsplayCastSlot();
  }
  // While pumpUpdate_ is false the game is expected to run its own update, and the call is
  // skipped. Once it is true, a faulting update ends the scene.
  if (pumpUpdate_ && !routines::kCutsceneUpdate.CallGuarded<void>(nullptr)) {
    LogInternals("the game's cutscene update FAULTED");
    End(CutsceneReportKind::kAborted, CutsceneStatus::kLoadFaulted, true);
    return;
  }
  if (state_ == CutsceneState::kPlaying) {
    ++frameCount_;
    RunProbes();
    AutoScreenshot();
  }
  const uint32_t now = Os().TickCount();
  // The else matters: a tick on which TickLoading starts the scene does not also run TickPlaying,
  // so the end conditions are first read one tick later.
  if (state_ == CutsceneState::kLoading) TickLoading(now);
  else if (state_ == CutsceneState::kPlaying) TickPlaying(now);
}

// Asks for a shot at frames 45, 90 and so on up to 540, at most 12 for a scene. The frame test
// comes first, so the setting is looked up only on those frames.
void CutsceneManager::AutoScreenshot() {
  if (frameCount_ < 45 || frameCount_ > 540 || frameCount_ % 45 != 0) return;
  if (!Setting("cutscene_auto_shot", false)) return;
  if (!deps_.screenshotsEnabled || !deps_.screenshotsEnabled()) return;
  if (deps_.requestScreenshot) deps_.requestScreenshot();
  LogF(kLogInf, "CutsceneManager: auto screenshot at frame %d of '%s'%s", static_cast<int>(frameCount_),
       sceneName_.c_str(), CastDraw().skipActorModel >= 0 ? " (an actor is being HIDDEN this run)" : "");
}

void CutsceneManager::StartPlaying(uint32_t now) {
  // The script is read on the first scene that gets this far, not at startup. A scene with no
  // entry keeps interior -1.
  if (!mainScmTried_) ReadMainScm();
  const auto it = sceneInteriors_.find(sceneName_);
  interior_ = it == sceneInteriors_.end() ? -1 : it->second;
  if (interior_ >= 0)
    LogF(kLogInf, "CutsceneManager: '%s' belongs in interior %d (main.scm switches to it before this cutscene) - "
                  "reported to the server, which owns the player's interior",
         sceneName_.c_str(), interior_);
  float own[3] = {};
  // Read before the override below replaces it, so the log can show the scene's own position.
  Mem().Read(C::kSceneOffset, own, sizeof(own));
  // One axis other than 0 is enough to override all three. With (0, 0, 5) the scene moves to x 0,
  // y 0, z 5.
  const bool overridden = offsetX_ != 0.f || offsetY_ != 0.f || offsetZ_ != 0.f;
  if (overridden) {
    const float want[3] = {offsetX_, offsetY_, offsetZ_};
    Mem().Write(C::kSceneOffset, want, sizeof(want));
  }
  LogF(kLogInf, "CutsceneManager: '%s' offset - the cutscene asks for (%.1f %.1f %.1f)%s", sceneName_.c_str(), own[0],
       own[1], own[2], overridden ? "" : " and that is where it plays");
  if (overridden)
    LogF(kLogInf, "CutsceneManager:   ...overridden by the script to (%.1f %.1f %.1f)", offsetX_, offsetY_, offsetZ_);
  if (Setting("cutscene_vanilla_render", true)) {
    // Runs before the wrapper is installed, so the wrapper goes over the restored callbacks.
    const int n = RestoreVanillaRenderCallbacks();
    LogF(n >= 1 ? kLogWrn : kLogInf,
         "CutsceneManager: restored the VANILLA atomic render callback on %d cast atomic(s) - CPedModelInfo::SetClump "
         "had installed the in-world ped one (0x7335B0), which culls by camera distance and rewrites material colours; "
         "a stock cast never gets it",
         n);
  }
  if (Setting("cutscene_fog_fix", true)) {
    const size_t n = InstallCastDrawWrapper();
    LogF(kLogInf, "CutsceneManager: draw probe armed on %d cast atomic(s) - each reports ONCE, from inside its own draw, "
                  "which texture the device ended up with and how stage 0 was configured. The cutscene VEHICLES go "
                  "through the same thunk and are drawn correctly, so their line is the control",
         static_cast<int>(n));
  }
  routines::kCutsceneStart.CallGuarded<void>(nullptr);
  state_ = CutsceneState::kPlaying;
  wrapperRearmed_ = false;
  stateSince_ = now;
  playStart_ = now;
  // Sent after playStart_ and interior_ are set, as the report carries both the played time and
  // the interior.
  SendStatusReport(CutsceneReportKind::kPlaying, CutsceneStatus::kFinished);
  LogF(kLogInf, "CutsceneManager: playing '%s'", sceneName_.c_str());
}

void CutsceneManager::TickLoading(uint32_t now) {
  if (Mem().ReadOr<int32_t>(C::kLoadStatus, 0) == 2) {
    // Without a camera path TickPlaying never asks the game whether the scene is over, so a time
    // limit from the server is the only planned end. With neither, the scene is not started.
    if (Mem().ReadOr<uint8_t>(C::kHasCameraPath, 0) == 0 && maxMs_ == 0) {
      LogF(kLogWrn, "CutsceneManager: no .DAT camera path and no maxMs - aborting");
      End(CutsceneReportKind::kAborted, CutsceneStatus::kNoCameraPath, true);
      return;
    }
    StartPlaying(now);
    return;
  }
  if (now - lastStatusLog_ >= kStatusLogEveryMs) {
    lastStatusLog_ = now;
    LogLoadingStatus(now - stateSince_);
    LogInternals("still loading");
  }
  // Takes the update over only when the wait is long and the whole cast is streamed in, which
  // shows that streaming is not what holds the load back. An empty cast does not count as loaded.
  // The first pumped update comes on the next tick, and End leaves the flag set for later scenes.
  if (!pumpUpdate_ && now - stateSince_ > kPumpTakeoverMs) {
    const int32_t n = CastCount();
    bool all = n >= 1;
    for (int32_t i = 0; i < n && all; ++i) all = StreamingLoadState(CastEntryModel(i)) == 1;
    if (all) {
      pumpUpdate_ = true;
      LogF(kLogWrn, "CutsceneManager: the cast is fully loaded but the status is still LOADING - the game is not running "
                    "CCutsceneMgr::Update after all, taking the pumping over");
    }
  }
  if (now - stateSince_ > kLoadTimeoutMs) {
    LogF(kLogWrn, "CutsceneManager: load timed out - tearing down");
    End(CutsceneReportKind::kAborted, CutsceneStatus::kLoadTimeout, true);
  }
}

// The tests run in order of meaning: the game's skip flag, the end of the camera path, the
// server's limit, then the watchdog. The first that holds sets the reported status, so a skipped
// scene is not reported as finished.
void CutsceneManager::TickPlaying(uint32_t now) {
  // Done once for each scene, since StartPlaying clears the flag.
  if (!wrapperRearmed_ && now - playStart_ > kWrapperRearmMs && Setting("cutscene_fog_fix", true)) {
    wrapperRearmed_ = true;
    InstallCastDrawWrapper();
  }
  const char* kSkippedText = "SKIPPED (ENTER/SPACE/LMB, or the game window lost focus)";
  if (Mem().ReadOr<uint8_t>(C::kSkipped, 0) != 0) {
    LogF(kLogInf, "CutsceneManager: '%s' ended after %u ms - %s", sceneName_.c_str(), now - playStart_, kSkippedText);
    End(CutsceneReportKind::kEnded, CutsceneStatus::kSkipped, true);
    return;
  }
  if (Mem().ReadOr<uint8_t>(C::kHasCameraPath, 0) != 0) {
    uint8_t finished = 1;  // a fault counts as finished
    routines::kCutsceneFinished.CallGuarded(&finished);
    if (finished) {
      LogF(kLogInf, "CutsceneManager: '%s' ended after %u ms - %s", sceneName_.c_str(), now - playStart_,
           "its camera path reached the end");
      End(CutsceneReportKind::kEnded, CutsceneStatus::kFinished, true);
      return;
    }
  }
  // A limit of 0 means none. With a camera path as well, whichever ends first wins: at 30000 the
  // scene stops on the first tick 30000 ms or more after the start, unless the path ended earlier.
  if (maxMs_ != 0 && now - playStart_ >= maxMs_) {
    routines::kCutsceneFinish.CallGuarded<void>(nullptr);
    End(CutsceneReportKind::kEnded, CutsceneStatus::kStopped, true);
    return;
  }
  // The last bound, for a scene whose path never reports its end or whose limit is longer than
  // this.
  if (now - playStart_ > kPlayWatchdogMs) {
    LogF(kLogWrn, "CutsceneManager: play watchdog fired - tearing down");
    routines::kCutsceneFinish.CallGuarded<void>(nullptr);
    End(CutsceneReportKind::kEnded, CutsceneStatus::kStopped, true);
  }
}

void CutsceneManager::Shutdown() {
  // Cleared first, so messages and ticks that still arrive are ignored.
  ready_ = false;
  if (state_ != CutsceneState::kIdle) End(CutsceneReportKind::kEnded, CutsceneStatus::kStopped, false);
  // After End these two have nothing left to undo; they cover a shutdown while idle. The body
  // model and loader patches outlive single scenes and are given back only here, after the scene
  // itself has been released.
  RevertSkipCheckPatch();
  RestoreWorkingDirectory();
  ReleaseBodyModel();
  RestoreLoaderPatches();
}

}  // namespace qv::gta
