// PeerSyncManager: the peer table, the incoming reports and statistics, the
// live-peer queries and the frame step.
#include <algorithm>
#include <cstring>

#include "core/log/log.h"
#include "network/lagcomp/lag_comp.h"
#include "network/peersync/peer_sync.h"
#include "wire/bitstream.h"

namespace qv::network {

using core::kLogInf;
using core::LogF;

namespace {

// Unsigned subtraction keeps the age right when the tick counter wraps: received at 0xFFFFFF00 and
// asked at 0x64, a record is 0x164 = 356 ms old. A record exactly `withinMs` old still counts.
bool HeardWithin(const PeerRecord& r, uint32_t now, uint32_t withinMs) {
  return r.used && now - r.receiveTick <= withinMs;
}

}  // namespace

uint32_t SelfReportIntervalForRate(int hz) {
  // Catches 0 before the division and negative rates before the cast. For the rest, 60 Hz gives 16
  // ms, 5 Hz gives 200 and is cut to 100, and 2000 Hz divides to 0 and is raised to 15.
  if (hz < 1) return kSelfReportMinMs;
  return std::clamp(static_cast<uint32_t>(1000 / hz), kSelfReportMinMs, kSelfReportMaxMs);
}

PeerSyncManager::PeerSyncManager(const PeerSyncDeps& deps) : deps_(deps) {}

PeerRecord* PeerSyncManager::GetPeerTable() {
  // The array is made once and never replaced, so the pointer stays good for the manager's life;
  // Init and Shutdown overwrite the records in place.
  if (!table_) table_ = std::make_unique<PeerRecord[]>(kPeerTableSize);
  return table_.get();
}

void PeerSyncManager::Init() {
  PeerRecord* table = GetPeerTable();
  std::fill(table, table + kPeerTableSize, PeerRecord{});
  lastSelfReportTick_ = 0;
  selfReportsSent_ = 0;
  peerReportsReceived_ = 0;
  lastReportedWidth_ = 0;
  lastReportedHeight_ = 0;
  sentOnce_ = false;
  selfReportInterval_ = SelfReportIntervalForRate(deps_.rateSetting());
  ready_ = true;
  LogF(kLogInf, "PeerSyncManager: ready (self-report every %u ms)", selfReportInterval_);
}

void PeerSyncManager::SetRate(int hz) {
  const uint32_t interval = SelfReportIntervalForRate(hz);
  // Compares intervals, not rates, so two rates that round to the same one change and log nothing:
  // 70 Hz and 90 Hz both end at 15 ms.
  if (interval == selfReportInterval_) return;
  selfReportInterval_ = interval;
  LogF(kLogInf, "PeerSyncManager: self-report rate now %u ms (~%u Hz)", interval, 1000u / interval);
}

void PeerSyncManager::Shutdown() {
  ready_ = false;
  PeerRecord* table = GetPeerTable();
  std::fill(table, table + kPeerTableSize, PeerRecord{});
}

int PeerSyncManager::CountLivePeers() {
  if (!ready_) return 0;
  const uint32_t now = deps_.tickMs();
  const PeerRecord* table = GetPeerTable();
  int count = 0;
  for (uint32_t id = 0; id < kPeerTableSize; ++id) count += HeardWithin(table[id], now, kPeerLiveMs) ? 1 : 0;
  return count;
}

int PeerSyncManager::CopyLivePeers(PeerRecord* outRecords, uint16_t* outIds) {
  if (!ready_ || outRecords == nullptr || outIds == nullptr) return 0;
  const uint32_t now = deps_.tickMs();
  const PeerRecord* table = GetPeerTable();
  int count = 0;
  // Stops at 64 copies, so with more live peers the lowest ids win. Both output arrays need room
  // for 64 entries.
  for (uint32_t id = 0; id < kPeerTableSize && count < static_cast<int>(kPeerMaxLiveCopies); ++id) {
    if (!HeardWithin(table[id], now, kPeerLiveMs)) continue;
    outRecords[count] = table[id];
    outIds[count] = static_cast<uint16_t>(id);
    ++count;
  }
  return count;
}

bool PeerSyncManager::LivePeerName(int id, uint32_t withinMs, std::string* name) {
  // The sign is tested before the cast, and both bounds before the table is indexed.
  if (!ready_ || !table_ || id < 0 || static_cast<uint32_t>(id) >= kPeerTableSize) return false;
  const PeerRecord& r = table_[id];
  if (!HeardWithin(r, deps_.tickMs(), withinMs)) return false;
  // A null `name` turns the call into a plain check that the player was heard in time.
  if (name != nullptr) name->assign(r.name);
  return true;
}

void PeerSyncManager::OnPeerReport(RakNet::BitStream& stream) {
  if (!ready_) return;
  PeerReport rep;
  const char* reason = "";
  const PeerDecode decoded = DecodePeerReport(stream, rep, &reason);
  if (decoded != PeerDecode::Ok) {
    // What a newer server may send is left without a line; bad values are not.
    if (decoded == PeerDecode::Rejected) drops_.Dropped(reason, rep.playerId);
    return;
  }
  // The id indexes the table with no further check here, so it relies on DecodePeerReport
  // answering Ok only for ids below kPeerTableSize.
  PeerRecord& r = GetPeerTable()[rep.playerId];
  r.used = true;
  r.x = rep.x;
  r.y = rep.y;
  r.z = rep.z;
  r.heading = rep.heading;
  r.speed = rep.speed;
  r.health = rep.health;
  r.flags = rep.flags;
  r.senderTick = rep.senderTick;
  r.relayMs = rep.relayMs;
  // Name and value survive a report that leaves them out, while velocity, orientation and delay
  // below are overwritten each time, falling back to their defaults. A stale movement vector would
  // mislead; an earlier name does not.
  if (rep.hasName) std::memcpy(r.name, rep.name, sizeof r.name);
  if (rep.hasValue) r.value = rep.value;
  r.vx = rep.vx;
  r.vy = rep.vy;
  r.vz = rep.vz;
  std::memcpy(r.orientation, rep.orientation, sizeof r.orientation);
  r.peerDelayMs = rep.peerDelayMs;
  r.hasVelocity = rep.hasVelocity;
  r.hasOrientation = rep.hasOrientation;
  // Stamped with the local clock. Age is judged by this tick alone, never by senderTick, which
  // comes from another machine's clock.
  r.receiveTick = deps_.tickMs();
  ++peerReportsReceived_;

  LagSnapshotInput snap;
  snap.x = rep.x;
  snap.y = rep.y;
  snap.z = rep.z;
  snap.heading = rep.heading;
  snap.vx = rep.vx;
  snap.vy = rep.vy;
  snap.vz = rep.vz;
  std::memcpy(snap.orientation, rep.orientation, sizeof snap.orientation);
  snap.senderTick = rep.senderTick;
  snap.hasVelocity = rep.hasVelocity;
  snap.hasOrientation = rep.hasOrientation;
  snap.inVehicle = (rep.flags & kPeerFlagInVehicle) != 0;
  snap.driver = (rep.flags & kPeerFlagDriver) != 0;
  deps_.lagComp().PushSnapshot(rep.playerId, snap);
}

void PeerSyncManager::OnNetStats(RakNet::BitStream& stream) {
  if (!ready_) return;
  uint16_t ping = 0;
  if (!stream.Read(ping)) return;
  uint16_t loss = kPeerUnknown16;
  // The loss is optional. A message with only the ping sets it back to unknown instead of keeping
  // a figure from an earlier message.
  if (!stream.Read(loss)) loss = kPeerUnknown16;
  serverPingMs_ = ping;
  serverLossTenths_ = loss;
}

void PeerSyncManager::Tick() {
  if (!ready_) return;
  const uint32_t now = deps_.tickMs();
  PeerRecord* table = GetPeerTable();
  for (uint32_t id = 0; id < kPeerTableSize; ++id) {
    PeerRecord& r = table[id];
    // This pass comes before the pacing check below, so silent peers are dropped on every tick,
    // whether or not a report is due. Clearing `used` also makes ResetPlayer run once per silence.
    if (!r.used || now - r.receiveTick <= kPeerLiveMs) continue;
    r.used = false;
    deps_.lagComp().ResetPlayer(static_cast<uint16_t>(id));
  }

  uint32_t interval = selfReportInterval_;
  if (deps_.activeTransfers() > 0) {
    const int downloading = deps_.downloadingMsSetting();
    // Transfers can only slow the reports: with a 16 ms interval, a setting of 200 gives 200,
    // while a setting of 10 leaves 16.
    if (downloading > 0) interval = std::max(interval, static_cast<uint32_t>(downloading));
  }
  if (now - lastSelfReportTick_ < interval) return;
  // Stamped before the hello check and the send, so a missing hello or a failed send waits a full
  // interval instead of being tried again every frame.
  lastSelfReportTick_ = now;
  if (!deps_.helloSent()) return;
  if (SendSelfReport()) ++selfReportsSent_;
  const uint32_t size = SendScreenSize(lastReportedWidth_, lastReportedHeight_);
  // The size comes packed, width in the low half and height in the high half: 1920 x 1080 is
  // 0x04380780. On 0 the last reported size stays and is passed in again next time.
  if (size != 0) {
    lastReportedWidth_ = static_cast<uint16_t>(size & 0xFFFF);
    lastReportedHeight_ = static_cast<uint16_t>(size >> 16);
  }
}

}  // namespace qv::network
