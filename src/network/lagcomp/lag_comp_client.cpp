// LagCompClient: start-up, the snapshot rings, sampling, and the two server
// messages that switch or report smoothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "wire/ingest_checks.h"
#include "network/lagcomp/lag_comp.h"
#include "network/lagcomp/lag_comp_math.h"
#include "wire/bitstream.h"

namespace qv::network {

using core::kLogInf;
using core::kLogWrn;
using core::LogF;

namespace {

using lagmath::Diff;
using lagmath::WrapDelta;

// The InitGame fields ahead of lagcompmode: positive = bits read as a value,
// negative = bits skipped.
constexpr int16_t kInitGameLead[] = {-1, -1, -1, -1, 32, -1, 32, -1, -1, -1, 32, 16, -1,
                                     32, 8,  8,  32, -1, 32, -1, 32, 32, 32, 32};

}  // namespace

// Keeps a reference to deps, which must outlive the client. Snapshots are refused until Init has
// run.
LagCompClient::LagCompClient(const LagCompDeps& deps) : deps_(deps) {}

LagPlayer* LagCompClient::GetPlayers() {
  if (!players_) players_ = std::make_unique<LagPlayer[]>(kLagPlayerCount);
  return players_.get();
}

// The record and its filled_ bit are cleared together: Tick reads the newest snapshot of every id
// in filled_ without checking the count.
void LagCompClient::ResetPlayer(uint16_t playerId) {
  if (playerId >= kLagPlayerCount) return;
  GetPlayers()[playerId] = LagPlayer{};
  filled_.reset(playerId);
}

void LagCompClient::Init() {
  LagPlayer* players = GetPlayers();
  std::fill(players, players + kLagPlayerCount, LagPlayer{});
  filled_.reset();
  serverLagCompMode_ = -1;
  interpolationDelayMs_ = kLagDelayMinMs;
  maxJitterMs_ = 0;
  const uint32_t now = deps_.tickMs();
  lastTickTime_ = now;
  lastDelayUpdate_ = now;
  smoothing_ = deps_.smoothingSetting();
  // Refused means the key is present but the setting reads false; an absent key leaves the server
  // free to enable smoothing in OnLagCompMode.
  smoothingRefused_ = !smoothing_ && deps_.smoothingSettingPresent();
  suppressNative_ = deps_.suppressNativeSetting();
  ready_ = true;
  LogF(kLogInf, smoothing_ ? "LagCompClient: ready (snapshot interpolation ENABLED)"
                           : "LagCompClient: ready (InitGame observer only; smoothing off)");
}

void LagCompClient::Shutdown() {
  ready_ = false;
  LagPlayer* players = GetPlayers();
  std::fill(players, players + kLagPlayerCount, LagPlayer{});
  filled_.reset();
}

// Maps the sender's tick to local time, updates the interval and jitter averages, then stores the
// snapshot. Rejected reports leave the ring untouched.
PushResult LagCompClient::PushSnapshot(uint16_t playerId, const LagSnapshotInput& s) {
  if (!ready_) return PushResult::NotReady;
  if (playerId >= kLagPlayerCount) return PushResult::BadId;
  LagPlayer& p = GetPlayers()[playerId];
  const uint32_t now = deps_.tickMs();

  uint32_t t = now;
  if (s.senderTick != 0) {
    const int32_t sample = Diff(now, s.senderTick);
    // The smallest offset belongs to the fastest delivery, so late arrivals do not shift the
    // timeline. Sent at 4000 and received at 10000 gives 6000; the next, sent at 4050 and received
    // at 10080, gives 6030, so 6000 stays and its time becomes 10050. Relearning lets the offset
    // rise again when the clocks drift.
    if (!p.hasClock || sample < p.clockOffset || Diff(now, p.clockOffsetSetAt) > static_cast<int32_t>(kLagClockRelearnMs)) {
      p.clockOffset = sample;
      p.clockOffsetSetAt = now;
      p.hasClock = true;
    }
    t = s.senderTick + static_cast<uint32_t>(p.clockOffset);
    if (Diff(t, now) > 0) t = now;
  }

  if (p.count > 0) {
    const uint32_t newest = p.Newest().time;
    // Sample needs strictly rising times in the ring. Reports sent at 4000 and 4010 that both
    // arrive at 10000 map to the same time, so the second is stored at 10001. A repeated or older
    // sender tick is dropped.
    if (Diff(t, newest) <= 0) {
      if (s.senderTick == 0 || Diff(s.senderTick, p.lastSenderTick) <= 0) return PushResult::NotAdvancing;
      t = newest + 1;
    }
    const int32_t d = Diff(t, newest);
    // Gaps of a second or more are pauses and stay out of the averages. The first gap seeds the
    // interval; later ones move it by a tenth, and jitter uses the updated value: interval 50,
    // jitter 0 and a gap of 100 give 55 and 4.5.
    if (d > 0 && d < 1000) {
      const float df = static_cast<float>(d);
      p.avgIntervalMs = p.avgIntervalMs <= 0 ? df : p.avgIntervalMs + (df - p.avgIntervalMs) * 0.1f;
      p.jitterMs += (std::fabs(df - p.avgIntervalMs) - p.jitterMs) * 0.1f;
    }
  }

  // The head moves before the write, so a full ring overwrites its oldest entry.
  p.head = (p.head + 1) % kLagRingSize;
  p.count = std::min(p.count + 1, kLagRingSize);
  filled_.set(playerId);
  LagSnapshot& slot = p.ring[p.head];
  slot.x = s.x;
  slot.y = s.y;
  slot.z = s.z;
  slot.heading = s.heading;
  slot.vx = s.vx;
  slot.vy = s.vy;
  slot.vz = s.vz;
  std::memcpy(slot.orientation, s.orientation, sizeof slot.orientation);
  slot.hasVelocity = s.hasVelocity;
  slot.hasOrientation = s.hasOrientation;
  slot.inVehicle = s.inVehicle;
  slot.driver = s.driver;
  slot.time = t;
  p.lastSenderTick = s.senderTick;
  return PushResult::Stored;
}

// Past the newest snapshot it extrapolates; otherwise it finds the two snapshots around r and
// blends them. It changes no state.
bool LagCompClient::Sample(const LagPlayer& player, uint32_t r, LagSnapshot& out) const {
  if (player.count == 0) return false;
  const LagSnapshot& n = player.Newest();
  if (Diff(r, n.time) >= 0) {
    out = n;
    if (n.hasVelocity && Diff(r, n.time) > 0) {
      // Damped extrapolation: at most 0.3 s of travel however old the snapshot.
      const float dt = static_cast<float>(Diff(r, n.time)) / 1000.f;
      // 100 ms past the newest gives k of about 0.085 s, so a speed of 10 moves the player 0.85
      // units.
      const float k = (1.f - std::exp(-dt / 0.3f)) * 0.3f;
      out.x += k * n.vx;
      out.y += k * n.vy;
      out.z += k * n.vz;
    }
    return true;
  }

  // Walks back from the newest until b is the latest snapshot at or before r and a is the one just
  // after it.
  const LagSnapshot* a = &n;
  const LagSnapshot* b = nullptr;
  uint32_t index = player.head;
  for (uint32_t i = 1; i < player.count; ++i) {
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: 0
    // becomes 47.
    index = (index + kLagRingSize - 1) % kLagRingSize;
    const LagSnapshot& older = player.ring[index];
    if (Diff(older.time, r) <= 0) {
      b = &older;
      break;
    }
    a = &older;
  }
  if (b == nullptr) {
    out = *a;  // the oldest looked at
    return true;
  }
  const int32_t span = Diff(a->time, b->time);
  // Also keeps the division below from meeting a zero span. Across too long a gap the later
  // snapshot is used unblended.
  if (span < 1 || span > static_cast<int32_t>(kLagMaxSpanMs)) {
    out = *a;
    return true;
  }
  // With b at 1000, a at 1100 and r at 1025, u is 0.25.
  const float u = static_cast<float>(Diff(r, b->time)) / static_cast<float>(span);
  const float lx = b->x + (a->x - b->x) * u;
  const float ly = b->y + (a->y - b->y) * u;
  const float lz = b->z + (a->z - b->z) * u;
  // Copying a first takes the vehicle and driver flags from the later snapshot; the blended fields
  // then replace the rest.
  out = *a;
  out.x = lx;
  out.y = ly;
  out.z = lz;
  if (a->hasVelocity && b->hasVelocity) {
    const float s = static_cast<float>(span) / 1000.f;
    const float u2 = u * u, u3 = u2 * u;
    // Cubic Hermite weights. Velocities are per second, so they are scaled by the span in seconds.
    // At u = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
    const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = 3 * u2 - 2 * u3, h11 = u3 - u2;
    const float px = h00 * b->x + h10 * s * b->vx + h01 * a->x + h11 * s * a->vx;
    const float py = h00 * b->y + h10 * s * b->vy + h01 * a->y + h11 * s * a->vy;
    const float pz = h00 * b->z + h10 * s * b->vz + h01 * a->z + h11 * s * a->vz;
    const float dx = px - lx, dy = py - ly, dz = pz - lz;
    // A curve that strays more than 2 units from the straight line is not trusted.
    if (dx * dx + dy * dy + dz * dz <= 4.f) {
      out.x = px;
      out.y = py;
      out.z = pz;
    }
  }
  // Turns the short way round: from 3.0 to -3.0 the wrapped step is about 0.28 rather than -6.
  out.heading = b->heading + WrapDelta(a->heading - b->heading) * u;
  out.hasOrientation = a->hasOrientation && b->hasOrientation;
  if (out.hasOrientation) {
    // Blending by component does not keep unit length; RowsFromOrientation normalises the axes
    // before they are written.
    for (int i = 0; i < 6; ++i) out.orientation[i] = b->orientation[i] + (a->orientation[i] - b->orientation[i]) * u;
  }
  out.vx = b->vx + (a->vx - b->vx) * u;
  out.vy = b->vy + (a->vy - b->vy) * u;
  out.vz = b->vz + (a->vz - b->vz) * u;
  out.hasVelocity = a->hasVelocity && b->hasVelocity;
  out.time = a->time;
  return true;
}

// The neediest fresh player sets one delay for all. Jitter 10 with interval 50 asks for 25 + 80 =
// 105 ms. With no fresh player the target is 0, and the delay eases back to the minimum.
void LagCompClient::AdaptDelay(uint32_t now) {
  float maxJitter = 0;
  float target = 0;
  const LagPlayer* players = GetPlayers();
  // _Find_first and _Find_next are libstdc++ extensions that return the bitset's size when no bit
  // is left, which ends the loop.
  for (uint32_t id = filled_._Find_first(); id < kLagPlayerCount; id = filled_._Find_next(id)) {
    const LagPlayer& p = players[id];
    if (p.count < 2 || Diff(now, p.Newest().time) > static_cast<int32_t>(kLagStaleMs)) continue;
    maxJitter = std::max(maxJitter, p.jitterMs);
    target = std::max(target, p.jitterMs * 2.5f + p.avgIntervalMs * 1.6f);
  }
  maxJitterMs_ = maxJitter;
  const int wanted = std::clamp(static_cast<int>(std::floor(target + 0.5f)), kLagDelayMinMs, kLagDelayMaxMs);
  const int delta = wanted - interpolationDelayMs_;
  // A quarter of the way, rounded away from zero: at least 1 ms while apart.
  interpolationDelayMs_ += delta > 0 ? (delta + 3) / 4 : (delta - 3) / 4;
  interpolationDelayMs_ = std::clamp(interpolationDelayMs_, kLagDelayMinMs, kLagDelayMaxMs);
}

// Only records the server's mode; smoothing_ is not touched. A stream that ends early or a mode
// outside 0 to 2 leaves the recorded value as it was.
void LagCompClient::OnInitGame(RakNet::BitStream& stream) {
  for (int16_t field : kInitGameLead) {
    if (field < 0) {
      if (!stream.IgnoreBits(static_cast<uint32_t>(-field))) return;
    } else {
      uint32_t value = 0;
      if (stream.GetNumberOfUnreadBits() < static_cast<uint32_t>(field) ||
          !stream.ReadBits(reinterpret_cast<unsigned char*>(&value), static_cast<uint32_t>(field)))
        return;
    }
  }
  int32_t mode = 0;
  if (!stream.Read(mode)) return;
  if (mode >= 0 && mode <= 2) {
    serverLagCompMode_ = mode;
    LogF(kLogInf, "LagCompClient: server lagcompmode=%d", mode);
  } else {
    LogF(kLogWrn, "LagCompClient: InitGame lagcompmode parse looked off - left unknown");
  }
}

// Zero turns smoothing off even if the setting had enabled it; any other value turns it on unless
// the setting refuses.
void LagCompClient::OnLagCompMode(RakNet::BitStream& stream) {
  uint8_t mode = 0;
  if (!stream.Read(mode)) return;
  if (smoothingRefused_ && mode != 0) {
    if (refusedLogged_.First()) {
      LogF(kLogInf,
           "LagCompClient: the server asked for client-side smoothing, but this client has lagcomp_smoothing = 0 - "
           "keeping it OFF. Smoothing writes remote entity memory here, so an explicit 0 wins over the server.");
    }
    return;
  }
  smoothing_ = mode != 0;
  LogF(kLogInf, smoothing_ ? "LagCompClient: server enabled client-side lagcompmode 4 (smoothing)"
                           : "LagCompClient: server disabled client-side smoothing");
}

LagCompSyncView LagCompClient::ViewOf(uint16_t playerId) {
  LagCompSyncView v;
  v.ready = ready_;
  v.smoothing = smoothing_;
  v.suppressNative = suppressNative_;
  // Tests players_ directly, so asking for a view never allocates the table.
  if (playerId < kLagPlayerCount && players_) {
    const LagPlayer& p = players_[playerId];
    v.snapshotCount = p.count;
    v.newestSnapshotTick = p.count > 0 ? p.Newest().time : 0;
  }
  return v;
}

}  // namespace qv::network
