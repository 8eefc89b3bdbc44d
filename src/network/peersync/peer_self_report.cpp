// PeerSync's two messages to the server: the local player's self report and
// the screen size.
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "game/entity.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_services.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"

namespace qv::network {

namespace L = gta::layout;
using gta::GameVector;
using gta::ReadGame;
using gta::ReadGameInline;

namespace {

// The unchanged skip: a report this close to the last one sent, within 500 ms
// of it, is not sent.
constexpr float kSamePositionSq = 0.0004f;
constexpr float kSameHeading = 0.01f;
constexpr float kSameSpeed = 0.5f;

uint16_t HealthWord(float health) {
  if (!(health > 0.f)) return 0;  // NaN too
  if (health >= 65535.f) return 65535;
  return static_cast<uint16_t>(std::lround(health));
}

// Heading of the forward row, the forward and up rows; false without a matrix.
bool ReadRows(uint32_t entity, float& heading, float (&orientation)[6]) {
  const uint32_t matrix = ReadGameInline<uint32_t>(entity + L::kEntityMatrix);
  if (matrix == 0) return false;
  const GameVector f = ReadGameInline<GameVector>(matrix + L::kMatrixForward);
  const GameVector u = ReadGameInline<GameVector>(matrix + L::kMatrixUp);
  heading = std::atan2(f.y, f.x);
  const float rows[6] = {f.x, f.y, f.z, u.x, u.y, u.z};
  std::memcpy(orientation, rows, sizeof rows);
  return true;
}

// The local player's state read from the game; false when there is no
// usable player ped.
bool ReadLocalPlayer(SelfReport& r) {
  bool ok = false;
  platform::RunGuarded([&] {
    const uint32_t ped = gta::FindLocalPlayerPed();
    if (!gta::IsValidEntity(ped)) return;
    const GameVector pos = gta::ReadEntityPosition(ped);
    r.x = pos.x;
    r.y = pos.y;
    r.z = pos.z;
    r.health = HealthWord(ReadGameInline<float>(ped + L::kPedHealth));
    GameVector move{};
    const uint32_t vehicle = gta::IsPedInVehicleSeat(ped) ? ReadGameInline<uint32_t>(ped + L::kPedVehicle) : 0;
    if (vehicle != 0) {
      move = ReadGameInline<GameVector>(vehicle + L::kPhysicalMoveSpeed);
      const bool driver = ReadGameInline<uint32_t>(vehicle + L::kVehicleDriver) == ped;
      r.flags = kPeerFlagInVehicle | kPeerFlagOrientation | (driver ? kPeerFlagDriver : 0);
      if (!ReadRows(vehicle, r.heading, r.orientation)) {
        r.heading = 0;
        const float unit[6] = {1, 0, 0, 0, 0, 1};
        std::memcpy(r.orientation, unit, sizeof unit);
      }
    } else {
      move = ReadGameInline<GameVector>(ped + L::kPhysicalMoveSpeed);
      r.flags = 0;
      float unused[6];
      if (!ReadRows(ped, r.heading, unused)) r.heading = 0;
    }
    r.speed = std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z) * kSpeedScale;
    r.vx = move.x * kVelocityScale;
    r.vy = move.y * kVelocityScale;
    r.vz = move.z * kVelocityScale;
    ok = true;
  });
  return ok;
}

bool Unchanged(const SelfReport& a, const SelfReport& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz <= kSamePositionSq && std::fabs(a.heading - b.heading) <= kSameHeading &&
         std::fabs(a.speed - b.speed) <= kSameSpeed && a.health == b.health && a.flags == b.flags;
}

}  // namespace

bool PeerSyncManager::SendSelfReport() {
  SelfReport r;
  if (!ReadLocalPlayer(r)) return false;
  LagCompClient& lag = deps_.lagComp();
  r.delayMs = lag.smoothing() ? static_cast<uint16_t>(lag.interpolationDelayMs()) : 0;
  const uint32_t now = deps_.tickMs();
  if (sentOnce_ && now - lastSentTick_ < kSelfReportRestMs && Unchanged(r, lastSent_)) return false;
  r.tick = now;

  RakNet::BitStream payload;
  EncodeSelfReport(r, payload);
  if (!deps_.send(&payload, WireByte(PeerCmd::SelfReport))) return false;
  // Only a report that went out counts for the unchanged skip, so a failed
  // send is tried again at the next interval.
  lastSent_ = r;
  lastSentTick_ = now;
  sentOnce_ = true;
  return true;
}

uint32_t PeerSyncManager::SendScreenSize(uint16_t lastWidth, uint16_t lastHeight) {
  uint32_t w = 0, h = 0;
  deps_.backBufferSize(&w, &h);
  if (w == 0 || h == 0) return 0;
  const uint16_t width = static_cast<uint16_t>(w > 0xFFFF ? 0xFFFF : w);
  const uint16_t height = static_cast<uint16_t>(h > 0xFFFF ? 0xFFFF : h);
  const uint32_t packed = static_cast<uint32_t>(height) << 16 | width;
  if (width == lastWidth && height == lastHeight) return packed;
  RakNet::BitStream payload;
  payload.Write(WireByte(PeerCmd::ScreenSize));
  payload.Write(width);
  payload.Write(height);
  if (!deps_.send(&payload, WireByte(PeerCmd::ScreenSize))) return 0;
  core::LogF(core::kLogInf, "PeerSync: reported screen resolution %ux%u", width, height);
  return packed;
}

}  // namespace qv::network
