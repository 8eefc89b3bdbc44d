// LagCompClient::Tick: the per-frame sampling and the writes into the game's
// peds and vehicles. Every game access goes through Mem() under the guard.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "wire/ingest_checks.h"
#include "network/lagcomp/lag_comp.h"
#include "network/lagcomp/lag_comp_math.h"
#include "samp/pools/samp_pool.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/write_batch.h"

namespace qv::network {

namespace L = gta::layout;
using gta::GameVector;
using gta::ReadGame;
using gta::ReadGameInline;

namespace {

// A position closer than this (squared, 8 units) is blended, a farther one snapped.
constexpr float kSnapDistanceSq = 64.f;
// A driver more than this far (per axis) from the vehicle's origin is not used
// to correct the vehicle's placement.
constexpr float kSeatOffsetLimit = 3.f;
constexpr float kMinAxisLength = 0.001f;

using lagmath::Diff;
using lagmath::WrapDelta;

struct Rows {
  GameVector right, forward, up;
};

Rows RowsFromHeading(float h) {
  const float s = std::sin(h), c = std::cos(h);
  return {{s, -c, 0.f}, {c, s, 0.f}, {0.f, 0.f, 1.f}};
}

// Squared in double: a large finite float squared overflows a float on SSE
// but not in the 32-bit build's x87 registers, so the answer for a large
// vector would depend on the build; in double every finite vector has one.
float Length(const GameVector& v) {
  const double x = v.x, y = v.y, z = v.z;
  return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

// A length the normalisation can divide by: finite and not tiny (a NaN passes
// a plain "< 0.001" test).
bool UsableLength(float len) { return std::isfinite(len) && len >= kMinAxisLength; }

// Rows from a forward and an up vector; false when the forward vector cannot
// be normalised (the rotation is then left as it is).
bool RowsFromOrientation(const float (&o)[6], Rows& rows) {
  GameVector f{o[0], o[1], o[2]};
  const float fl = Length(f);
  if (!UsableLength(fl)) return false;
  f = {f.x / fl, f.y / fl, f.z / fl};
  const float dot = o[3] * f.x + o[4] * f.y + o[5] * f.z;
  GameVector u{o[3] - dot * f.x, o[4] - dot * f.y, o[5] - dot * f.z};
  const float ul = Length(u);
  u = UsableLength(ul) ? GameVector{u.x / ul, u.y / ul, u.z / ul} : GameVector{0.f, 0.f, 1.f};
  rows.right = {f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
  rows.forward = f;
  rows.up = u;
  return true;
}

// The bytes of a ped and of a vehicle the step reads: up to the vehicle
// pointer, and up to the last passenger seat. The objects are 2 KB each; the
// step reads a few fields of them.
constexpr uint32_t kPedReadSpan = L::kPedVehicle + 4;
constexpr uint32_t kVehicleReadSpan = L::kVehicleDriver + 4 * (1 + L::kVehiclePassengerCount);
// Of those the step reads only the head (vtable, placement, matrix, type)
// and the end (a ped's vehicle, a vehicle's seats): the stretch between is
// left out of the batches' copies, a read there would be the game's.
constexpr platform::BlockGap kPedReadGap{L::kEntityType + 1, L::kPedVehicle};
constexpr platform::BlockGap kVehicleReadGap{L::kEntityType + 1, L::kVehicleDriver};
static_assert(L::kEntityMatrix + 4 <= L::kEntityType + 1 && L::kEntityPlacement + 12 <= L::kEntityType + 1);

// Matrix position (when the entity has a matrix) and placement position.
void WritePosition(platform::WriteBatch& out, uint32_t entity, uint32_t matrix, const GameVector& pos) {
  if (matrix != 0) out.Put(matrix + L::kMatrixPos, pos);
  out.Put(entity + L::kEntityPlacement, pos);
}

void WriteRows(platform::WriteBatch& out, uint32_t matrix, const Rows& rows) {
  if (matrix == 0) return;
  out.Put(matrix + L::kMatrixRight, rows.right);
  out.Put(matrix + L::kMatrixForward, rows.forward);
  out.Put(matrix + L::kMatrixUp, rows.up);
}

uint32_t PeekPointer(const uint8_t* block, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, block + offset, 4);
  return v;
}

}  // namespace

void LagCompClient::Tick() {
  if (!ready_ || !smoothing_) return;
  const uint32_t now = deps_.tickMs();
  float dt = static_cast<float>(Diff(now, lastTickTime_)) / 1000.f;
  if (dt <= 0.f) dt = 0.001f;
  dt = std::min(dt, 0.25f);
  lastTickTime_ = now;

  if (Diff(now, lastDelayUpdate_) >= static_cast<int32_t>(kLagAdaptEveryMs)) {
    lastDelayUpdate_ = now;
    AdaptDelay(now);
  }

  const uint32_t renderTime = now - static_cast<uint32_t>(interpolationDelayMs_);
  const uint16_t localId = deps_.localPlayerId();
  const float posBlend = 1.f - std::exp(-18.f * dt);
  const float rotBlend = 1.f - std::exp(-14.f * dt);

  SampPool& pool = deps_.pool();
  SampPool::FrameScope frame;
  LagPlayer* players = GetPlayers();
  pending_.clear();
  // The filled ids only, a word of the set at a time.
  for (uint32_t id = filled_._Find_first(); id < kLagPlayerCount; id = filled_._Find_next(id)) {
    if (id == localId) continue;
    LagPlayer& p = players[id];
    if (Diff(now, p.Newest().time) > static_cast<int32_t>(kLagStaleMs)) {
      p.smoothedValid = false;
      continue;
    }
    LagSnapshot sample;
    if (!Sample(p, renderTime, sample)) continue;
    // SampPool hands out only a ped whose vtable lies in the game image and
    // whose entity type is a ped: the game-object test is already passed.
    const uint32_t ped = pool.GetRemotePlayerPed(static_cast<uint16_t>(id));
    if (ped == 0) {
      p.smoothedValid = false;
      continue;
    }
    if (!p.smoothedValid) {
      p.sx = sample.x;
      p.sy = sample.y;
      p.sz = sample.z;
      p.sHeading = sample.heading;
      std::copy(std::begin(sample.orientation), std::end(sample.orientation), p.sOrientation);
      p.smoothedValid = true;
    } else {
      const float dx = sample.x - p.sx, dy = sample.y - p.sy, dz = sample.z - p.sz;
      if (dx * dx + dy * dy + dz * dz > kSnapDistanceSq) {
        p.sx = sample.x;
        p.sy = sample.y;
        p.sz = sample.z;
      } else {
        p.sx += posBlend * dx;
        p.sy += posBlend * dy;
        p.sz += posBlend * dz;
      }
      p.sHeading += rotBlend * WrapDelta(sample.heading - p.sHeading);
      for (int i = 0; i < 6; ++i) p.sOrientation[i] += rotBlend * (sample.orientation[i] - p.sOrientation[i]);
    }
    pending_.push_back(PendingApply{id, ped, sample});
  }
  if (pending_.empty()) return;
  // Reads come from the batches; a peer whose objects could not be read in
  // them reads the game on its own. Writes go out together at the end.
  const bool prefetched = prefetch_.Install();
  if (prefetched) PrefetchPending();
  for (const PendingApply& a : pending_) gta::AccessGame([&] { ApplyToGame(a.ped, players[a.id], a.sample); });
  if (prefetched) prefetch_.Uninstall();
  writes_.Flush();
}

void LagCompClient::PrefetchPending() {
  std::vector<platform::BlockPrefetch::Block>& blocks = blocks_;
  blocks.clear();
  for (const PendingApply& a : pending_) blocks.push_back({a.ped, kPedReadSpan, kPedReadGap});
  prefetch_.Fetch(blocks.data(), blocks.size());
  // What the peds point at (matrix, vehicle), then the vehicles' matrices,
  // from the bytes just read.
  blocks.clear();
  for (const PendingApply& a : pending_) {
    const uint8_t* ped = prefetch_.Peek(a.ped, kPedReadSpan, kPedReadGap);
    if (ped == nullptr) continue;
    blocks.push_back({PeekPointer(ped, L::kEntityMatrix), L::kMatrixSize});
    if (a.sample.driver) blocks.push_back({PeekPointer(ped, L::kPedVehicle), kVehicleReadSpan, kVehicleReadGap});
  }
  prefetch_.Fetch(blocks.data(), blocks.size());
  blocks.clear();
  for (const PendingApply& a : pending_) {
    const uint8_t* ped = a.sample.driver ? prefetch_.Peek(a.ped, kPedReadSpan, kPedReadGap) : nullptr;
    const uint8_t* vehicle = ped != nullptr ? prefetch_.Peek(PeekPointer(ped, L::kPedVehicle), kVehicleReadSpan, kVehicleReadGap) : nullptr;
    if (vehicle != nullptr) blocks.push_back({PeekPointer(vehicle, L::kEntityMatrix), L::kMatrixSize});
  }
  prefetch_.Fetch(blocks.data(), blocks.size());
}

void LagCompClient::ApplyToGame(uint32_t ped, const LagPlayer& p, const LagSnapshot& sample) {
  const GameVector smoothed{p.sx, p.sy, p.sz};
  if (gta::IsPedInVehicleSeat(ped)) {
    if (!sample.driver) return;  // a passenger rides along with the driver's vehicle
    const uint32_t vehicle = ReadGameInline<uint32_t>(ped + L::kPedVehicle);
    if (!gta::IsValidEntity(vehicle)) return;
    // The report's own driver flag is the peer's word; only the seat makes it so.
    if (ReadGameInline<uint32_t>(vehicle + L::kVehicleDriver) != ped) return;
    GameVector target = smoothed;
    // The vehicle goes where the driver's seat ends at the smoothed position.
    const GameVector pedPos = gta::ReadEntityPosition(ped);
    const GameVector vehPos = gta::ReadEntityPosition(vehicle);
    const GameVector off{pedPos.x - vehPos.x, pedPos.y - vehPos.y, pedPos.z - vehPos.z};
    if (std::fabs(off.x) <= kSeatOffsetLimit && std::fabs(off.y) <= kSeatOffsetLimit &&
        std::fabs(off.z) <= kSeatOffsetLimit) {
      target = {target.x - off.x, target.y - off.y, target.z - off.z};
    }
    const uint32_t matrix = ReadGameInline<uint32_t>(vehicle + L::kEntityMatrix);
    WritePosition(writes_, vehicle, matrix, target);
    Rows rows;
    if (sample.hasOrientation) {
      if (RowsFromOrientation(p.sOrientation, rows)) WriteRows(writes_, matrix, rows);
    } else {
      WriteRows(writes_, matrix, RowsFromHeading(p.sHeading));
    }
    if (sample.hasVelocity) {
      const GameVector speed{sample.vx * kLagMoveSpeedPerUnit, sample.vy * kLagMoveSpeedPerUnit,
                             sample.vz * kLagMoveSpeedPerUnit};
      writes_.Put(vehicle + L::kPhysicalMoveSpeed, speed);
    }
    return;
  }
  const uint32_t matrix = ReadGameInline<uint32_t>(ped + L::kEntityMatrix);
  WritePosition(writes_, ped, matrix, smoothed);
  WriteRows(writes_, matrix, RowsFromHeading(p.sHeading));
}

}  // namespace qv::network
