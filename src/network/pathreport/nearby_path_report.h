#pragma once
// Every two seconds, a random sample of the pedestrian and vehicle path nodes
// in a ring around the local player, grounded and sent to the server as
// client event NearbyPathNodes. Called once per frame from the actor step.
#include <cstdint>

#include "network/pathreport/path_node_cache.h"

namespace RakNet {
class BitStream;
}

namespace qv::network {

inline constexpr uint32_t kPathReportIntervalMs = 2000;
inline constexpr uint32_t kPathReportRngSeed = 0x2545F491u;

struct PathReportRing {
  float rMin;
  float rMax;
  uint32_t max;  // nodes per message; the count goes on the wire as one byte
};
inline constexpr PathReportRing kPedNodeRing{5.0f, 120.0f, 12};
inline constexpr PathReportRing kVehicleNodeRing{10.0f, 150.0f, 6};
static_assert(kPedNodeRing.max <= 255 && kVehicleNodeRing.max <= 255, "node counts go out as one byte");

struct NearbyPathReportDeps {
  // One client event: the event byte, then the body's bytes.
  bool (*sendEvent)(uint8_t event, RakNet::BitStream* body);
};
const NearbyPathReportDeps& ProductionNearbyPathReportDeps();

class NearbyPathReport {
 public:
  static NearbyPathReport& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  NearbyPathReport(PathNodeCache& cache, const NearbyPathReportDeps& deps) : cache_(cache), deps_(deps) {}
  NearbyPathReport(const NearbyPathReport&) = delete;
  NearbyPathReport& operator=(const NearbyPathReport&) = delete;

  // Game thread, every frame.
  void Tick();

  uint32_t RngState() const { return rngState_; }
  uint32_t LastSent() const { return lastSent_; }

 private:
  PathNodeCache& cache_;
  const NearbyPathReportDeps& deps_;
  uint32_t rngState_ = kPathReportRngSeed;
  uint32_t lastSent_ = 0;  // tick of the last report, 0 = never
};

}  // namespace qv::network
