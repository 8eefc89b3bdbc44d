/*
 * Samples path nodes around the local player at a fixed interval and sends them as one event. Tick
 * finds the ped, makes sure the node cache is loaded, draws both samples with one shared random
 * state, replaces their heights with ground heights and writes two counted lists, pedestrian nodes
 * first.
 */
#include "network/pathreport/nearby_path_report.h"

#include "game/entity.h"
#include "game/game_services.h"
#include "game/world_queries.h"
#include "wire/protocol.h"
#include "network/rpc/rpc_sender.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/os_env.h"

namespace qv::network {
namespace {

void WriteNodes(RakNet::BitStream& body, const PathNodePosition* nodes, uint32_t count) {
  body.Write(static_cast<uint8_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    body.Write(nodes[i].x);
    body.Write(nodes[i].y);
    body.Write(nodes[i].z);
  }
}

}  // namespace

void NearbyPathReport::Tick() {
  const uint32_t now = platform::Os().TickCount();
  // Unsigned subtraction stays right when the tick counter wraps: a last tick of 0xFFFFFF00 and a
  // now of 0x100 give 512 ms, so it still waits.
  if (lastSent_ != 0 && now - lastSent_ < kPathReportIntervalMs) return;

  uint32_t ped = 0;
  if (!platform::RunGuarded([&] { ped = gta::FindLocalPlayerPed(); }) || ped == 0) return;
  if (!cache_.Load()) return;  // the timer starts only once there are nodes

  // Set before the position read and the empty check, so a fault there or a ring without nodes
  // also waits a full interval instead of repeating the work every frame.
  lastSent_ = now;
  gta::GameVector pos;
  if (!platform::RunGuarded([&] { pos = gta::ReadEntityPosition(ped); })) return;

  PathNodePosition pedNodes[kPedNodeRing.max];
  PathNodePosition vehicleNodes[kVehicleNodeRing.max];
  const uint32_t n = PathNodeCache::Query(cache_.PedNodes(), pos.x, pos.y, kPedNodeRing.rMin, kPedNodeRing.rMax,
                                          pedNodes, kPedNodeRing.max, rngState_);
  const uint32_t m = PathNodeCache::Query(cache_.VehicleNodes(), pos.x, pos.y, kVehicleNodeRing.rMin,
                                          kVehicleNodeRing.rMax, vehicleNodes, kVehicleNodeRing.max, rngState_);
  if (n == 0 && m == 0) return;

  for (uint32_t i = 0; i < n; ++i) pedNodes[i].z = gta::FindGroundZ(pedNodes[i].x, pedNodes[i].y, pedNodes[i].z);
  for (uint32_t i = 0; i < m; ++i)
    vehicleNodes[i].z = gta::FindGroundZ(vehicleNodes[i].x, vehicleNodes[i].y, vehicleNodes[i].z);

  RakNet::BitStream body;
  WriteNodes(body, pedNodes, n);
  WriteNodes(body, vehicleNodes, m);
  // The result is ignored: a failed send is not repeated, and the next interval draws a new
  // sample.
  deps_.sendEvent(WireByte(ClientEvent::NearbyPathNodes), &body);
}

const NearbyPathReportDeps& ProductionNearbyPathReportDeps() {
  static const NearbyPathReportDeps deps{.sendEvent = &SendChannelRpc};
  return deps;
}

NearbyPathReport& NearbyPathReport::Instance() {
  static NearbyPathReport instance(PathNodeCache::Instance(), ProductionNearbyPathReportDeps());
  return instance;
}

}  // namespace qv::network
