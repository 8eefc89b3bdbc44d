#pragma once
// Bounds for values other clients send us through the server. They end up in
// game peds, vehicles and our own tables, so each handler checks them where
// they enter: a message failing any check is dropped whole, with a
// rate-limited line, before any state changes.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/rate_limit.h"

namespace RakNet {
class BitStream;
}

namespace qv::network::ingest {

// The playable world with a wide margin: far enough for any map mod, close
// enough that the game's sector arithmetic never sees a wild value.
inline constexpr float kWorldXYLimit = 20000.f;  // |x|, |y|
inline constexpr float kWorldZMin = -2000.f;
inline constexpr float kWorldZMax = 20000.f;
// Game units per second on each axis; the fastest vehicles stay far below.
inline constexpr float kMaxAxisVelocity = 1000.f;
// Forward and up vectors are unit vectors; the margin allows sender rounding.
inline constexpr float kMaxOrientationComponent = 1.5f;
// The self report's speed figure (move-speed length x 179.29).
inline constexpr float kMinSpeed = 0.f;
inline constexpr float kMaxSpeed = 10000.f;
// SA:MP's player ids; every per-player table here has this many rows.
inline constexpr uint32_t kPlayerIdCount = 1024;
inline constexpr uint32_t kMaxPlayerId = kPlayerIdCount - 1;

inline constexpr float kPi = 3.14159265358979323846f;

// Written so that NaN fails every comparison and with it the check.
constexpr bool IsSaneWorldPos(float x, float y, float z) {
  return x >= -kWorldXYLimit && x <= kWorldXYLimit && y >= -kWorldXYLimit && y <= kWorldXYLimit && z >= kWorldZMin &&
         z <= kWorldZMax;
}

constexpr bool IsSaneAxisVelocity(float v) { return v >= -kMaxAxisVelocity && v <= kMaxAxisVelocity; }
constexpr bool IsSaneVelocity(float vx, float vy, float vz) {
  return IsSaneAxisVelocity(vx) && IsSaneAxisVelocity(vy) && IsSaneAxisVelocity(vz);
}

constexpr bool IsSaneOrientationComponent(float v) {
  return v >= -kMaxOrientationComponent && v <= kMaxOrientationComponent;
}
// Forward x, y, z then up x, y, z.
constexpr bool IsSaneOrientation(const float (&v)[6]) {
  for (float c : v)
    if (!IsSaneOrientationComponent(c)) return false;
  return true;
}

constexpr bool IsSaneSpeed(float s) { return s >= kMinSpeed && s <= kMaxSpeed; }

constexpr bool IsValidPlayerId(uint32_t id) { return id <= kMaxPlayerId; }

// Any finite angle brought into [-pi, pi]; a non-finite one becomes 0 (the
// readers below never hand one on).
inline float WrapHeading(float h) {
  if (!std::isfinite(h)) return 0.f;
  float r = std::remainder(h, 2.f * kPi);
  if (r > kPi) r = kPi;
  if (r < -kPi) r = -kPi;
  return r;
}

// One optional wire float: a short stream and a non-finite value are told
// apart, because a missing tail keeps defaults while a bad value drops the
// message.
enum class FieldRead : uint8_t { Ok, Short, NotFinite };

// Through ReadFiniteFloat; `value` is left alone unless Ok.
FieldRead ReadFloatField(RakNet::BitStream* stream, float& value);

// A run of optional floats, all-or-nothing for Ok: Short when any is missing
// (the values read before stay in `out`), NotFinite at the first bad value.
FieldRead ReadFloatFields(RakNet::BitStream* stream, float* out, size_t count);

// "<what> dropped: <reason>" as a warning, for the first 5 drops and then
// every 100th (with its number), so a flood of bad reports cannot flood the
// log.
class DropLog {
 public:
  constexpr explicit DropLog(const char* what) : what_(what) {}
  void Dropped(const char* reason, uint32_t playerId);
  uint64_t Count() const { return limit_.Count(); }

 private:
  const char* what_;
  platform::RateLimiter limit_{5, 100};
};

}  // namespace qv::network::ingest
