// The preview's RenderWare calls. Every call into the game runs under the
// fault guard; scene, bounds and drawing faults latch the preview off.
#include "assets/rw/preview_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/rw/dff_strip.h"
#include "assets/rw/game_addresses.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"
#include "game/game_access.h"
#include "platform/fault_guard.h"
#include "platform/file_system.h"
#include "platform/game_call.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::assets::rw {

namespace A = GameAddresses;
namespace R = routines;
using qv::core::kLogErr;
using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;
using qv::gta::ReadGame;
using qv::gta::WriteGame;
using qv::platform::CallConv;
using qv::platform::GameRoutine;
using qv::platform::Mem;
using qv::platform::RunGuarded;

namespace {

using GetViewportCall = GameRoutine<CallConv::kStdcall, int32_t(uint32_t, PreviewViewport*)>;
using SetViewportCall = GameRoutine<CallConv::kStdcall, int32_t(uint32_t, const PreviewViewport*)>;
using ClearCall =
    GameRoutine<CallConv::kStdcall, int32_t(uint32_t, uint32_t, const void*, uint32_t, uint32_t, float, uint32_t)>;

constexpr uint32_t kMaxPreviewAtomics = 4096;  // bounds the walk of a clump's atomic list

// A COM object starts with the pointer to its method table, whose entries are 4 bytes here: entry
// 43 lies at table + 172.
uint32_t PreviewDeviceEntry(uint32_t device, uint32_t entry) {
  const uint32_t table = ReadGame<uint32_t>(device);
  return ReadGame<uint32_t>(table + 4 * entry);
}

// Rows lie 16 bytes apart with three floats used in each, so the position starts at byte 48; the
// fourth word is skipped.
PreviewMatrix ReadPreviewMatrix(uint32_t at) {
  PreviewMatrix m{};
  for (int row = 0; row < 4; ++row) {
    float* dst = row == 0 ? m.right : row == 1 ? m.up : row == 2 ? m.at : m.pos;
    for (int j = 0; j < 3; ++j) dst[j] = ReadGame<float>(at + 16 * row + 4 * j);
  }
  return m;
}

// The fourth word of each row goes out as zero. In RenderWare the first of them holds the matrix
// flags, and a stale identity or orthonormal flag would be untrue of a matrix stretched to the
// aspect. A failed write throws, so the surrounding guard sees it.
void WritePreviewMatrix(uint32_t at, const PreviewMatrix& m) {
  uint8_t raw[A::kMatrixBytes] = {};
  const float* rows[4] = {m.right, m.up, m.at, m.pos};
  for (int row = 0; row < 4; ++row) std::memcpy(raw + 16 * row, rows[row], 12);
  if (!Mem().Write(at, raw, sizeof raw)) throw qv::gta::GameAccessFault{};
}

// Calls `fn` with each atomic of the clump, in list order.
template <class F>
void ForEachPreviewAtomic(uint32_t clump, F&& fn) {
  const uint32_t head = clump + A::kClumpAtomicList;
  uint32_t link = ReadGame<uint32_t>(head + A::kLinkNext);
  // The list is circular and its head sits inside the clump, so coming back to the head ends the
  // walk. The next link is read after `fn` returns, so `fn` must not unlink or free the atomic it
  // is given.
  for (uint32_t i = 0; link != 0 && link != head && i < kMaxPreviewAtomics; ++i) {
    // The link is embedded in the atomic; taking off its offset gives the atomic's own address.
    fn(link - A::kAtomicClumpLink);
    link = ReadGame<uint32_t>(link + A::kLinkNext);
  }
}

// Gives an empty string for a null address, and stops at `limit` characters if no terminator comes
// first.
std::string ReadGameString(uint32_t at, size_t limit) {
  std::string out;
  for (size_t i = 0; at != 0 && i < limit; ++i) {
    const char c = static_cast<char>(ReadGame<uint8_t>(at + static_cast<uint32_t>(i)));
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

PreviewRenderer& PreviewRenderer::Instance() {
  static PreviewRenderer instance;
  return instance;
}

// Logs the first fault only. Bounds, hiding, drawing and EnsureScene test the flag; loading and
// releasing do not, so resources can still be given back afterwards.
void PreviewRenderer::Latch(const char* label) {
  if (disabled_) return;
  disabled_ = true;
  LogF(kLogErr, "RW preview: FAULT in %s - 3D preview disabled for this session", label);
}

// The dictionary has to be current before the DFF is read, because RenderWare looks up material
// textures by name while it builds the clump. Returns 0 on any failure; a fault here rejects this
// preview without latching.
uint32_t PreviewRenderer::PreviewLoadClump(const char* dffPath, const char* txdPath, bool vehicle) {
  uint32_t clump = 0;
  const bool ran = RunGuarded([&] {
    RwLayer& rw = RwLayer::Instance();
    if (txdPath != nullptr && *txdPath != '\0') {
      // Read before the old dictionary is touched, so a bad TXD leaves the previous one in place.
      const uint32_t dict = rw.ReadTXD(txdPath);
      if (dict == 0) {
        LogF(kLogWrn, "RW preview: TXD read failed");
        return;
      }
      // The slot is made once and reused by later loads, so previews take a single entry of the
      // TXD pool.
      if (slot_ < 0) {
        static const char kSlotName[] = "qv_prev";
        int32_t slot = -1;
        if (!R::kAddTxdSlot.CallGuarded(&slot, kSlotName)) slot = -1;
        if (slot < 0) {
          LogF(kLogWrn, "RW preview: AddTxdSlot failed (TXD pool full?)");
          // No field owns the new dictionary yet, so it has to be destroyed here or it would leak.
          RunGuarded([&] { R::kRwTexDictionaryDestroy(dict); });
          return;
        }
        slot_ = slot;
      }
      if (dictionary_ != 0) {
        const uint32_t old = dictionary_;
        // Has its own guard so that a fault in destroying the old dictionary still lets the new
        // one be stored and used.
        RunGuarded([&] { R::kRwTexDictionaryDestroy(old); });
      }
      dictionary_ = dict;
      RwLayer::SetTxdDictionary(slot_, dict);
      R::kSetCurrentTxd(slot_);
    } else if (dictionary_ != 0) {
      const uint32_t old = dictionary_;
      // Cleared before the destroy, so a fault cannot leave a handle that is destroyed again
      // later.
      dictionary_ = 0;
      RunGuarded([&] { R::kRwTexDictionaryDestroy(old); });
      if (slot_ >= 0) RwLayer::SetTxdDictionary(slot_, 0);
    }
    clump = PreviewReadClump(dffPath, vehicle);
  });
  if (!ran) {
    LogF(kLogWrn, "RW preview: PreviewLoadClump faulted - preview rejected");
    return 0;
  }
  return clump;
}

// Tries the stripped bytes first and falls back to the plain file read when the bounded read does
// not succeed or the stripped data yields no clump.
uint32_t PreviewRenderer::PreviewReadClump(const char* path, bool vehicle) {
  RwLayer& rw = RwLayer::Instance();
  if (path == nullptr || *path == '\0') return 0;
  std::vector<uint8_t> bytes;
  // The model id is always -1: an embedded collision never reaches the game.
  if (qv::platform::Os().Files().ReadAll(path, 1, kMaxPreviewDffBytes, bytes) != qv::platform::BoundedRead::Ok)
    return rw.ReadDffFile(path, -1, vehicle);
  const int64_t dropped = StripDffPluginData(bytes);
  // With nothing dropped there is no altered copy to fall back from, so this result is final even
  // when it is 0.
  if (dropped <= 0) return rw.ReadDffBytes(bytes, path, -1, vehicle);
  LogF(kLogInf,
       "RW preview: dropped %d byte(s) of plugin data (embedded collision, custom-pipeline and material-effect "
       "chunks) - the bin mesh is kept, so RenderWare draws the geometry as authored",
       static_cast<int>(dropped));
  const uint32_t clump = rw.ReadDffBytes(bytes, path, -1, vehicle);
  if (clump != 0) return clump;
  LogF(kLogWrn, "RW preview: stripped read produced no clump - retrying the file as-is");
  // Goes back to the disk because the buffer was changed by the stripping.
  return rw.ReadDffFile(path, -1, vehicle);
}

void PreviewRenderer::PreviewDestroyClump(uint32_t clump) {
  if (clump == 0) return;
  if (!RunGuarded([&] { R::kRpClumpDestroy(clump); })) LogF(kLogWrn, "RW preview: clump destroy faulted");
  // A later clump may get the same address, and would then miss its first-render line.
  if (clump == lastClump_) lastClump_ = 0;
}

void PreviewRenderer::PreviewReleaseTxd() {
  if (dictionary_ != 0) {
    const uint32_t dict = dictionary_;
    dictionary_ = 0;
    RunGuarded([&] {
      // RenderWare would otherwise keep a destroyed dictionary as its current one.
      if (R::kRwTexDictionaryGetCurrent() == dict) R::kRwTexDictionarySetCurrent(0);
      R::kRwTexDictionaryDestroy(dict);
    });
  }
  // The slot itself is kept for the next load. A separate guard empties it even if the destroy
  // above faulted.
  if (slot_ >= 0) RunGuarded([&] { RwLayer::SetTxdDictionary(slot_, 0); });
}

// Cheap to call repeatedly: an existing pair returns at once. Draw takes its view from the game's
// main camera, not from the one made here.
bool PreviewRenderer::EnsureScene() {
  if (disabled_) return false;
  bool ready = false;
  const bool ran = RunGuarded([&] {
    if (camera_ != 0 && frame_ != 0) {
      ready = true;
      return;
    }
    if (camera_ != 0) R::kRwCameraDestroy(camera_);
    if (frame_ != 0) R::kRwFrameDestroy(frame_);
    camera_ = R::kRwCameraCreate();
    frame_ = R::kRwFrameCreate();
    // A failed creation is not a fault: whichever half exists is destroyed, both handles go back
    // to 0, and a later call may try again.
    if (camera_ == 0 || frame_ == 0) {
      if (camera_ != 0) R::kRwCameraDestroy(camera_);
      if (frame_ != 0) R::kRwFrameDestroy(frame_);
      camera_ = frame_ = 0;
      LogF(kLogWrn, "RW preview: could not create the camera/frame");
      return;
    }
    WriteGame<uint32_t>(camera_ + A::kCameraFrame, frame_);
    R::kRwCameraSetNearClipPlane(camera_, 0.1f);
    R::kRwCameraSetFarClipPlane(camera_, 300.0f);
    static const float kViewWindow[2] = {0.4f, 0.4f};
    R::kRwCameraSetViewWindow(camera_, kViewWindow);
    LogF(kLogInf, "RW preview: camera ready (no render target of ours - the model draws straight into the frame)");
    ready = true;
  });
  if (!ran) {
    Latch("EnsureScene");
    return false;
  }
  return ready;
}

// Merges the boxes around the atomics' spheres and returns the sphere around the result. Unit
// spheres at x = 0 and x = 4 give x from -1 to 5, so centre x is 2, the half sizes are 3, 1, 1 and
// the radius is about 3.32. On false, the outputs are untouched.
bool PreviewRenderer::ComputeBounds(uint32_t clump, float centre[3], float* radius) {
  if (disabled_ || clump == 0) return false;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  int atomics = 0;
  const bool ran = RunGuarded([&] {
    ForEachPreviewAtomic(clump, [&](uint32_t atomic) {
      const uint32_t frame = ReadGame<uint32_t>(atomic + A::kObjectParent);
      const uint32_t ltm = frame != 0 ? R::kRwFrameGetLTM(frame) : 0;
      float s[4];
      for (int i = 0; i < 4; ++i) s[i] = ReadGame<float>(atomic + A::kAtomicBoundingSphere + 4 * i);
      // Without a world matrix the local centre is used as it stands. The sphere's radius is taken
      // unscaled in both cases.
      float w[3] = {s[0], s[1], s[2]};
      if (ltm != 0) {
        const PreviewMatrix m = ReadPreviewMatrix(ltm);
        for (int j = 0; j < 3; ++j) w[j] = s[0] * m.right[j] + s[1] * m.up[j] + s[2] * m.at[j] + m.pos[j];
      }
      for (int j = 0; j < 3; ++j) {
        lo[j] = std::min(lo[j], w[j] - s[3]);
        hi[j] = std::max(hi[j], w[j] + s[3]);
      }
      ++atomics;
    });
  });
  if (!ran) {
    Latch("ComputeBounds");
    return false;
  }
  // lo and hi are still infinite here, and their sum would make the centre NaN.
  if (atomics == 0) return false;
  float half[3];
  for (int j = 0; j < 3; ++j) {
    centre[j] = (lo[j] + hi[j]) * 0.5f;
    half[j] = (hi[j] - lo[j]) * 0.5f;
  }
  *radius = std::max(0.25f, std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]));
  return true;
}

// The change stays on the clump, so one call after loading is enough. A fault only leaves some
// parts visible and does not latch.
void PreviewRenderer::HideDamageAtomics(uint32_t clump) {
  if (disabled_ || clump == 0) return;
  const bool ran = RunGuarded([&] {
    ForEachPreviewAtomic(clump, [&](uint32_t atomic) {
      const uint32_t frame = ReadGame<uint32_t>(atomic + A::kObjectParent);
      if (frame == 0) return;
      // The match is anywhere in the name: "door_lf_dam" is hidden, "door_lf_ok" is kept. Leaving
      // the lambda moves on to the next atomic.
      if (ReadGameString(R::kGetFrameNodeName(frame), 64).find("_dam") == std::string::npos) return;
      const uint8_t flags = ReadGame<uint8_t>(atomic + A::kObjectFlags);
      WriteGame<uint8_t>(atomic + A::kObjectFlags, static_cast<uint8_t>(flags & ~A::kAtomicRenderFlag));
    });
  });
  if (!ran) LogF(kLogWrn, "RW preview: HideDamageAtomics faulted (ignored - cosmetic)");
}

// False has two meanings: Draw declined for missing or unusable input and may succeed next time,
// or it faulted and the preview is now off.
bool PreviewRenderer::RenderInFrame(uint32_t clump, const float centre[3], float radius, float yaw, float pitch,
                                    float zoom, int32_t x, int32_t y, int32_t width, int32_t height, bool clearDepth,
                                    bool drawModel) {
  if (disabled_ || clump == 0) return false;
  bool drawn = false;
  if (!RunGuarded(
          [&] { drawn = Draw(clump, centre, radius, yaw, pitch, zoom, x, y, width, height, clearDepth, drawModel); })) {
    Latch("RenderInFrame");
    return false;
  }
  return drawn;
}

// Everything that can decline the draw is checked before the device's viewport is changed, so a
// false return leaves nothing to restore.
bool PreviewRenderer::Draw(uint32_t clump, const float centre[3], float radius, float yaw, float pitch, float zoom,
                           int32_t x, int32_t y, int32_t width, int32_t height, bool clearDepth, bool drawModel) {
  const uint32_t camera = ReadGame<uint32_t>(A::kMainCamera);
  const uint32_t device = ReadGame<uint32_t>(A::kRwD3d9Device);
  if (camera == 0 || device == 0) return false;
  const uint32_t cameraFrame = ReadGame<uint32_t>(camera + A::kCameraFrame);
  const uint32_t ltm = cameraFrame != 0 ? R::kRwFrameGetLTM(cameraFrame) : 0;
  const uint32_t clumpFrame = ReadGame<uint32_t>(clump + A::kObjectParent);
  if (ltm == 0 || clumpFrame == 0) return false;
  const float vwX = ReadGame<float>(camera + A::kCameraViewWindow);
  const float vwY = ReadGame<float>(camera + A::kCameraViewWindow + 4);
  // Written as a negated comparison so that NaN is rejected too.
  if (!(vwX > 0.0001f) || !(vwY > 0.0001f)) return false;

  const PreviewPlacement p = BuildPreviewMatrix(centre, radius, yaw, pitch, zoom, vwX, vwY, ReadPreviewMatrix(ltm));
  if (!p.finite) return false;
  WritePreviewMatrix(clumpFrame + A::kFrameModelling, p.matrix);
  // Marks the frame as changed; without it RenderWare could draw with the world matrix computed
  // from the previous placement.
  R::kRwFrameUpdateObjects(clumpFrame);

  // Limits the log to one line per clump instead of one per frame.
  if (clump != lastClump_) {
    lastClump_ = clump;
    int atomics = 0, flagged = 0;
    ForEachPreviewAtomic(clump, [&](uint32_t atomic) {
      ++atomics;
      if ((ReadGame<uint8_t>(atomic + A::kObjectFlags) & A::kAtomicRenderFlag) != 0) ++flagged;
    });
    LogF(kLogInf,
         "RW preview: first render - %d atomic(s), %d flagged to draw; r=%.2f dist=%.2f vw=(%.3f %.3f) at (%.1f %.1f "
         "%.1f) into rect %d,%d %dx%d [clear=%d model=%d]",
         atomics, flagged, radius, p.dist, vwX, vwY, p.matrix.pos[0], p.matrix.pos[1], p.matrix.pos[2], x, y, width,
         height, clearDepth ? 1 : 0, drawModel ? 1 : 0);
  }

  PreviewViewport saved{};
  int32_t hr = -1;
  // Both the call and its result must succeed, otherwise `saved` holds only zeros and must not be
  // put back.
  const bool wasSaved =
      GetViewportCall{PreviewDeviceEntry(device, PreviewDeviceEntries::kGetViewport), "IDirect3DDevice9::GetViewport"}
          .CallGuarded(&hr, device, &saved) &&
      hr >= 0;
  const SetViewportCall setViewport{PreviewDeviceEntry(device, PreviewDeviceEntries::kSetViewport),
                                    "IDirect3DDevice9::SetViewport"};
  // Clamped before the cast, since -1 would become 4294967295. Width is not reduced to match: x =
  // -10 with width 100 gives 0 and 100.
  const PreviewViewport view{static_cast<uint32_t>(std::max(x, 0)), static_cast<uint32_t>(std::max(y, 0)),
                             static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)),
                             0.0f, 1.0f};
  setViewport(device, &view);
  // Must follow SetViewport: Clear without rectangles covers just the current viewport, so depth
  // outside the preview survives. 1.0 is the farthest depth, so the scene already drawn cannot
  // hide the model.
  if (clearDepth)
    ClearCall{PreviewDeviceEntry(device, PreviewDeviceEntries::kClear), "IDirect3DDevice9::Clear"}(
        device, 0, nullptr, kClearDepth, 0, 1.0f, 0);
  // Restored even when the game's drawing faults inside.
  const bool ok = !drawModel || RunGuarded([&] {
    R::kPreviewLightsOn();
    R::kPreviewLightLevel(1.0f);
    R::kRpClumpRender(clump);
    R::kPreviewLightsOff();
  });
  if (wasSaved) setViewport(device, &saved);
  if (!ok) throw qv::gta::GameAccessFault{};  // on to the latch
  return true;
}

// The fields are zeroed first, so after a fault the old handles are not used again and EnsureScene
// can build a new pair.
void PreviewRenderer::TeardownScene() {
  const uint32_t camera = camera_, frame = frame_;
  camera_ = frame_ = 0;
  lastClump_ = 0;
  const bool ran = RunGuarded([&] {
    if (camera != 0) {
      // Detaches the frame before the camera goes, undoing EnsureScene's direct write; the frame
      // is then destroyed on its own.
      WriteGame<uint32_t>(camera + A::kCameraFrame, 0);
      R::kRwCameraDestroy(camera);
    }
    if (frame != 0) R::kRwFrameDestroy(frame);
  });
  if (!ran) LogF(kLogWrn, "RW preview: camera teardown faulted - leaked instead");
}

}  // namespace qv::assets::rw
