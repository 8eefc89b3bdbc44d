/*
 * Runs web pages on model textures: a server command is parsed, checked and turned into a surface
 * slot that pairs an off-screen browser with a raster bound to one texture of a model. Init must
 * come first, since commands and ticks are ignored until it has set the ready flag. A tick then
 * lets the browser work, adjusts its volume by the listener's distance, rebuilds a raster dropped
 * by a device reset and copies a frame into the raster. Stops, restarts and shutdown go through
 * StopSurface, which closes the browser before the raster is dropped and leaves the slot as new.
 */
#include "ui/world_screens/world_screen_manager.h"

#include <algorithm>
#include <cmath>

#include "assets/rw/texture_access.h"
#include "core/log/log.h"
#include "platform/file_system.h"
#include "platform/os_env.h"
#include "ui/cef/local_file_scheme.h"
#include "ui/cef/local_host.h"
#include "ui/world_screens/world_screen_page.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::ui {

using qv::core::kLogInf;
using qv::core::kLogWrn;
using qv::core::LogF;

namespace {

// Both bounds are powers of two, so rounding down after the clamp cannot fall below the minimum.
constexpr int kMinSide = 64, kMaxSide = 1024;
constexpr int kDefaultWidth = 512, kDefaultHeight = 256;
constexpr int kMaxFps = 60;
// Must equal the length of kVideoScreenPrefix (8 + 3 + 7 + 1 characters), because ResolveScreenUrl
// cuts the id off at this position.
constexpr size_t kVideoPrefixLength = 19;

const void* AsPtr(uint32_t addr) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(addr)); }

// None of these characters needs escaping in a query string, so an accepted id can be appended to
// a URL as it stands and cannot start another parameter or a fragment.
bool IsVideoIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// compare() stops at the end of a shorter string, so an input shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string FileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

int ScreenSide(int asked, int zeroGives) {
  int side = asked == 0 ? zeroGives : asked;
  side = std::clamp(side, kMinSide, kMaxSide);
  // Asked for 300, the loop goes 64, 128, 256 and stops because 512 is too large. A side of 20
  // gives 64, and 5000 gives 1024.
  int pow2 = kMinSide;
  while (pow2 * 2 <= side) pow2 *= 2;
  return pow2;
}

float ScreenGain(float d, float fullRadius, float silentRadius) {
  if (d <= fullRadius) return 1.0f;
  if (d >= silentRadius) return 0.0f;
  // The two returns above leave fullRadius < d < silentRadius, so the divisor is positive. With
  // radii 3 and 23 and d = 13, t is 10 / 20 = 0.5 and the gain 0.25.
  const float t = (silentRadius - d) / (silentRadius - fullRadius);
  return t * t;
}

void WorldScreenManager::Init(const std::string& dataDir) {
  // Without a data folder no wrapper page is written and the web root stays as it was, but the
  // manager still becomes ready and can show ordinary URLs.
  if (!dataDir.empty()) {
    std::string web = dataDir;
    if (web.back() != '\\' && web.back() != '/') web += '\\';
    web += "web";
    platform::FileSystem& files = platform::Os().Files();
    files.CreateFolder(web);  // an existing folder is fine
    wrapperPagePath_ = web + "\\" + std::string(kWrapperPageFileName);
    const std::string& page = WorldScreenPageText();
    if (!files.WriteDurable(wrapperPagePath_, page.data(), page.size())) {
      LogF(kLogWrn, "WorldScreen: could not write the wrapper page to '%.128s' - qvscreen://youtube/ screens will fail to load",
           wrapperPagePath_.c_str());
      // An empty path is the mark ResolveScreenUrl tests before it builds a wrapper URL.
      wrapperPagePath_.clear();
    }
    while (!web.empty() && (web.back() == '\\' || web.back() == '/')) web.pop_back();
    LocalWebRoot = web;
  }
  ready_ = true;
  LogF(kLogInf, "WorldScreenManager: ready (idle until the server sends a WorldScreen cmd)");
}

// The order on the wire is op, model id and texture name, where a stop (op 0) ends. A start (op 1)
// goes on with width, height, flags, fps and URL, and may end with five floats: x, y, z, full
// radius and silent radius.
void WorldScreenManager::OnWorldScreenCommand(RakNet::BitStream* stream) {
  if (!ready_ || stream == nullptr) return;
  uint8_t op = 0;
  uint32_t modelId = 0;
  std::string texName;
  if (!stream->Read(op)) {
    LogF(kLogWrn, "WorldScreen: truncated command (op)");
    return;
  }
  if (!stream->Read(modelId)) {
    LogF(kLogWrn, "WorldScreen: truncated command (modelId)");
    return;
  }
  if (!network::ReadString8(stream, texName, kScreenTexNameMax) || texName.empty()) {
    LogF(kLogWrn, "WorldScreen: truncated/empty target texture name");
    return;
  }
  if (op == 0) {
    // One match is enough: StartSurface restarts a screen with the same model and texture in its
    // own slot, so two active slots do not share a target.
    for (int i = 0; i < kWorldScreenSlots; ++i) {
      const WorldScreenSurface& s = surfaces_[i];
      if (s.active && s.modelId == modelId && assets::rw::TextureNameEquals(s.texName, texName)) {
        StopSurface(i, "server stop");
        return;
      }
    }
    LogF(kLogWrn, "WorldScreen: stop ignored - no screen on model %u tex '%.32s'", modelId, texName.c_str());
    return;
  }
  if (op != 1) {
    LogF(kLogWrn, "WorldScreen: unknown op %u", static_cast<unsigned>(op));
    return;
  }
  uint16_t width = 0, height = 0;
  uint8_t flags = 0, fps = 0;
  if (!stream->Read(width) || !stream->Read(height) || !stream->Read(flags) || !stream->Read(fps)) {
    LogF(kLogWrn, "WorldScreen: truncated start command (geometry)");
    return;
  }
  std::string url;
  if (!network::ReadString8(stream, url, kScreenUrlMax) || url.empty()) {
    LogF(kLogWrn, "WorldScreen: truncated/empty URL");
    return;
  }
  float f[5] = {};
  bool all = true;
  // The floats are optional. After the first failed read the && skips the rest, and a partly sent
  // tail counts as no position, so the screen still starts.
  for (float& v : f) all = all && stream->Read(v);
  bool positional = false;
  float x = 0, y = 0, z = 0, fullRadius = kScreenDefaultFullRadius, silentRadius = 0;
  if (all) {
    // A negative full radius is clamped to 0 by the start; a negative silent one has no meaning.
    const bool sane =
        std::all_of(std::begin(f), std::end(f), [](float v) { return std::isfinite(v); }) && f[4] >= 0;
    // A silent radius of exactly 0 passes this test but fails the next one, which gives a screen
    // without a position and without a warning.
    if (!sane) {
      LogF(kLogWrn, "WorldScreen: position or radii not finite or negative - the screen is not positional");
    } else if (f[4] > 0) {
      positional = true;
      x = f[0], y = f[1], z = f[2], fullRadius = f[3], silentRadius = f[4];
    }
  }
  StartSurface(modelId, texName, url, width, height, flags, fps, positional, x, y, z, fullRadius, silentRadius);
}

// Gives the URL the browser is to open. Ordinary URLs pass unchanged, video ones become a wrapper
// page URL carrying the id, and an empty result tells StartSurface to refuse the screen.
std::string WorldScreenManager::ResolveScreenUrl(const std::string& url) {
  if (!StartsWith(url, kVideoScreenPrefix)) return url;
  const std::string id = url.substr(kVideoPrefixLength);
  if (id.empty()) {
    LogF(kLogWrn, "WorldScreen: qvscreen://youtube/ with no video id");
    return {};
  }
  if (!std::all_of(id.begin(), id.end(), IsVideoIdChar)) {
    LogF(kLogWrn, "WorldScreen: refusing a video id with unexpected characters");
    return {};
  }
  if (wrapperPagePath_.empty()) {
    LogF(kLogWrn,
         "WorldScreen: qvscreen://youtube/ requested but the wrapper page is not available (see the Init warning) - "
         "cannot start this screen");
    return {};
  }
  const std::string wrapper = deps_.wrapperUrlSetting ? deps_.wrapperUrlSetting() : std::string();
  // A setting with another scheme, or an empty one, falls through to the local page. If the
  // setting already has a query, the id is joined to it with '&' instead of '?'.
  if (StartsWith(wrapper, "https://") || StartsWith(wrapper, "http://"))
    return wrapper + (wrapper.find('?') == std::string::npos ? "?v=" : "&v=") + id;
  return std::string("https://") + kLocalHost + "/" + FileNameOf(wrapperPagePath_) + "?v=" + id;
}

// Checks of the request come before anything is stopped or created, so a refused model id or URL
// leaves a running screen on the same texture alone. Once the old screen is stopped, a failed
// creation leaves the slot empty.
bool WorldScreenManager::StartSurface(uint32_t modelId, const std::string& texName, const std::string& url,
                                      uint16_t width, uint16_t height, uint8_t flags, uint8_t fps, bool positional,
                                      float x, float y, float z, float fullRadius, float silentRadius) {
  if (modelId < 1 || modelId > kScreenModelMax) {
    LogF(kLogWrn, "WorldScreen: start refused - model id %u out of range", modelId);
    return false;
  }
  const int w = ScreenSide(width, kDefaultWidth), h = ScreenSide(height, kDefaultHeight);
  if (w != width || h != height)
    LogF(kLogInf, "WorldScreen: %dx%d rounded to power-of-two %dx%d", int{width}, int{height}, w, h);
  // At least 1, because the frame interval below divides by it; fps 0 becomes 1 and 200 becomes
  // 60.
  const int rate = std::clamp(int{fps}, 1, kMaxFps);

  const std::string page = ResolveScreenUrl(url);
  if (page.empty()) return false;
  // The policy judges the resolved page, which is what the browser will load, and not the URL as
  // it was sent.
  if (!deps_.checkServerUrl(page, "WorldScreen")) return false;

  // A direct caller's values meet the same rule as the command's.
  positional = positional && std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(fullRadius) &&
               std::isfinite(silentRadius) && silentRadius > 0;
  if (positional) {
    fullRadius = std::max(0.0f, fullRadius);
    // Keeps a band in which the sound can fade: radii of 10 and 8 become 4 and 8.
    if (fullRadius >= silentRadius) fullRadius = silentRadius / 2;
    if (!(flags & kScreenFlagAudio))
      LogF(kLogWrn,
           "WorldScreen: positional data given but the audio flag is off - the screen will stay silent (pass "
           "QV_SCREEN_AUDIO)");
  }

  // The matching screen is looked for first and its slot reused, so a restart works even when no
  // slot is free. The search for an idle slot runs only if there was no match.
  int slot = -1;
  for (int i = 0; i < kWorldScreenSlots && slot < 0; ++i)
    // One texture as the game finds it is one binding, so one screen.
    if (surfaces_[i].active && surfaces_[i].modelId == modelId &&
        assets::rw::TextureNameEquals(surfaces_[i].texName, texName)) {
      StopSurface(i, "restart");
      slot = i;
    }
  for (int i = 0; i < kWorldScreenSlots && slot < 0; ++i)
    if (!surfaces_[i].active) slot = i;
  if (slot < 0) {
    LogF(kLogWrn,
         "WorldScreen: start refused - all %u surfaces in use. Each one is a full Chromium renderer process; stop "
         "another screen first.",
         static_cast<unsigned>(kWorldScreenSlots));
    return false;
  }

  WorldScreenSurface& s = surfaces_[slot];
  s = WorldScreenSurface{};
  s.modelId = modelId;
  s.texName = texName;
  s.url = page;
  s.width = w;
  s.height = h;
  // Whole milliseconds, rounded down: 60 fps gives 16 and 30 fps gives 33.
  s.frameIntervalMs = 1000 / rate;
  s.audio = (flags & kScreenFlagAudio) != 0;
  // Without the audio flag UpdateAudio skips the screen, so nothing lifts the mute set below.
  s.positional = positional && s.audio;
  if (positional) {
    s.x = x, s.y = y, s.z = z, s.fullRadius = fullRadius, s.silentRadius = silentRadius;
  }

  if (!CreateRaster(s)) {
    LogF(kLogWrn, "WorldScreen: start failed - could not create the raster surface");
    s = WorldScreenSurface{};
    return false;
  }
  s.backend = deps_.makeBackend ? deps_.makeBackend() : nullptr;
  if (s.backend) {
    // The page was the server's choice: so is everything it navigates to.
    const auto check = deps_.checkServerUrl;  // by value: the policy may outlive this manager
    // Installed before Create, so the rule is in place by the time the first page is asked for.
    s.backend->RestrictNavigations([check](const std::string& to) { return check(to, "WorldScreen"); });
  }
  if (!s.backend || !s.backend->Create(w, h, page, nullptr)) {
    LogF(kLogWrn, "WorldScreen: start failed - browser Create failed");
    s.backend.reset();
    // The raster is already bound to the model here. It has to be dropped before the slot is
    // wiped, as the wipe would lose its address.
    DropRaster(s);
    s = WorldScreenSurface{};
    return false;
  }
  // Matches isFar = true: UpdateAudio calls SetMuted only when that flag changes, so the two must
  // start out in agreement. The screen is heard once the listener is found in range.
  s.backend->SetMuted(true);
  s.isFar = true;
  s.active = true;
  if (s.positional)
    LogF(kLogInf,
         "WorldScreen: model %u tex '%.32s' <- %dx%d @%dfps, positional audio at (%.1f, %.1f, %.1f) full<=%.1fm "
         "silent>=%.1fm, '%.80s'",
         modelId, texName.c_str(), w, h, rate, double{s.x}, double{s.y}, double{s.z}, double{s.fullRadius},
         double{s.silentRadius}, page.c_str());
  else
    LogF(kLogInf, "WorldScreen: model %u tex '%.32s' <- %dx%d @%dfps %s '%.96s'", modelId, texName.c_str(), w, h,
         rate, s.audio ? "AUDIO (no position - stays silent)" : "muted", page.c_str());
  return true;
}

// Used by a start and by the retry in Tick. On failure needsRaster is left as it was, so a rebuild
// stays due.
bool WorldScreenManager::CreateRaster(WorldScreenSurface& s) {
  s.raster = deps_.createRaster(s.width, s.height);
  if (s.raster == 0) return false;
  // Keeps rebuilds after a device reset from logging the raster details again for the same screen.
  if (!s.rasterInfoLogged) {
    s.rasterInfoLogged = true;
    deps_.logRasterInfo(s.raster);
  }
  deps_.bindRaster(s.modelId, s.texName, s.raster);  // a model not loaded yet is bound by the reapply
  s.needsRaster = false;
  return true;
}

void WorldScreenManager::DropRaster(WorldScreenSurface& s) {
  if (s.raster == 0) return;
  // The order matters: the model may still draw with the raster until the unbind reports success,
  // so only then is it destroyed.
  if (deps_.unbindRaster(s.modelId, s.texName))
    deps_.destroyRaster(s.raster);
  else
    LogF(kLogWrn,
         "WorldScreen: LEAKING raster %p (model %d tex '%.32s') - could not prove it is un-installed; freeing it would "
         "dangle a live texture",
         AsPtr(s.raster), static_cast<int>(s.modelId), s.texName.c_str());
  // Cleared in both cases, so a later drop does nothing and a leaked raster is not locked or
  // destroyed afterwards.
  s.raster = 0;
}

void WorldScreenManager::StopSurface(int slot, const char* reason) {
  if (slot < 0 || slot >= kWorldScreenSlots) return;
  WorldScreenSurface& s = surfaces_[slot];
  // An idle slot returns without a log line, which lets Shutdown sweep over the slots without
  // checking them.
  if (!s.active && s.raster == 0 && !s.backend) return;
  LogF(kLogInf, "WorldScreen: stopping model %d tex '%.32s' (%s)", static_cast<int>(s.modelId), s.texName.c_str(),
       reason ? reason : "?");
  if (s.backend) {
    s.backend->SetMuted(true);
    s.backend->Close();
    s.backend.reset();
  }
  DropRaster(s);
  // Back to the defaults, including the inactive flag and the "no volume sent yet" gain; Reset
  // relies on this.
  s = WorldScreenSurface{};
}

void WorldScreenManager::UpdateAudio(WorldScreenSurface& s, uint32_t now) {
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x60 is 112 ms,
  // still under the 150 ms period.
  if (!s.positional || !s.backend || now - s.lastAudioTick < kScreenAudioPeriodMs) return;
  // Stamped before the listener is asked for, so with no player the question is repeated once a
  // period and not every frame.
  s.lastAudioTick = now;
  float lx = 0, ly = 0, lz = 0;
  if (!deps_.listenerPosition || !deps_.listenerPosition(&lx, &ly, &lz)) return;
  const float dx = lx - s.x, dy = ly - s.y, dz = lz - s.z;
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!std::isfinite(d)) return;  // a listener position we cannot measure changes nothing
  const float gain = ScreenGain(d, s.fullRadius, s.silentRadius);
  // With a silent radius of 100 the screen mutes at 100 and is heard again only at 97 or less, so
  // a listener standing on the edge does not toggle the mute.
  const bool isFar = s.isFar ? d > kScreenUnmuteShare * s.silentRadius : d >= s.silentRadius;
  if (isFar != s.isFar) {
    s.isFar = isFar;
    s.backend->SetMuted(isFar);
  }
  if (s.isFar) return;
  // A negative lastGain means no volume was sent yet, so the first one goes out. The comparison is
  // with the last gain sent, so a slow drift still adds up to a step.
  if (s.lastGain >= 0 && std::fabs(gain - s.lastGain) < kScreenGainStep) return;
  s.lastGain = gain;
  s.backend->ExecuteJs(VolumeScript(static_cast<int>(gain * 100 + 0.5f)));
}

void WorldScreenManager::Upload(WorldScreenSurface& s, uint32_t now) {
  if (s.raster == 0 || now - s.lastUploadTick < static_cast<uint32_t>(s.frameIntervalMs)) return;
  // Stamped before the lock, so a failed lock is tried again after a full frame interval.
  s.lastUploadTick = now;
  int pitch = 0;
  void* pixels = deps_.lockRaster(s.raster, &pitch);
  if (pixels == nullptr) return;
  const bool copied = s.backend->CopyFrame(pixels, s.width, s.height, pitch);
  // Has to follow a successful lock even when no frame was copied.
  deps_.unlockRaster(s.raster);
  if (copied && !s.firstFrameLogged) {
    s.firstFrameLogged = true;
    LogF(kLogInf, "WorldScreen: first frame uploaded to model %d tex '%.32s' (pitch=%d)", static_cast<int>(s.modelId),
         s.texName.c_str(), pitch);
  }
}

void WorldScreenManager::Tick() {
  if (!ready_) return;
  const uint32_t now = deps_.tickCount();
  for (WorldScreenSurface& s : surfaces_) {
    if (!s.active || !s.backend) continue;
    s.backend->Tick();
    UpdateAudio(s, now);
    // After a reset the rebuild normally happens on the next tick, because the last attempt lies
    // far back; failed attempts are then spaced one second apart.
    if (s.needsRaster && now - s.lastRasterAttemptTick >= kScreenRasterRetryMs) {
      s.lastRasterAttemptTick = now;
      CreateRaster(s);
    }
    Upload(s, now);
  }
}

// Only the raster goes. The browser keeps running and the slot stays active, so the page does not
// reload. A slot with no raster is skipped because its rebuild is already pending.
void WorldScreenManager::OnDeviceReset() {
  for (WorldScreenSurface& s : surfaces_) {
    if (!s.active || s.raster == 0) continue;
    LogF(kLogInf, "WorldScreen: device Reset - dropping surface, will rebuild next frame");
    DropRaster(s);
    s.needsRaster = true;
  }
}

void WorldScreenManager::Shutdown() {
  // Cleared first, so later ticks and commands are ignored until Init runs again.
  ready_ = false;
  for (int i = 0; i < kWorldScreenSlots; ++i) StopSurface(i, "shutdown");
}

}  // namespace qv::ui
