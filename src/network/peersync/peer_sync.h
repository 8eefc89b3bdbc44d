#pragma once
// Clients of the private protocol tell each other, through the server, where
// their player is and how it moves. PeerSync sends the local player's self
// report and the screen size on RPC 204; PeerSyncManager keeps the last report
// heard from every other player, hands each to lag compensation, keeps the
// server's network statistics and drops players that fell silent. Game thread
// only.
#include <cstdint>
#include <memory>
#include <string>

#include "wire/ingest_checks.h"

namespace RakNet {
class BitStream;
}

namespace qv::network {

class LagCompClient;

inline constexpr uint32_t kPeerTableSize = ingest::kPlayerIdCount;
inline constexpr uint32_t kPeerNameMax = 24;
// A record silent for longer is not live and is dropped by the next tick.
inline constexpr uint32_t kPeerLiveMs = 3000;
inline constexpr uint32_t kPeerMaxLiveCopies = 64;
inline constexpr uint16_t kPeerUnknown16 = 0xFFFF;
inline constexpr uint8_t kPeerValueMax = 100;

// PeerRecord::flags.
inline constexpr uint8_t kPeerFlagInVehicle = 1u << 0;
inline constexpr uint8_t kPeerFlagDriver = 1u << 1;
inline constexpr uint8_t kPeerFlagOrientation = 1u << 2;

// Self-report pacing: the interval from the rate setting, and the unchanged skip.
inline constexpr uint32_t kSelfReportMinMs = 15;
inline constexpr uint32_t kSelfReportMaxMs = 100;
inline constexpr int kDownloadingDefaultMs = 200;
inline constexpr uint32_t kSelfReportRestMs = 500;
inline constexpr uint8_t kSelfReportVersion = 3;
inline constexpr uint8_t kPeerReportVersionMin = 2;
inline constexpr uint8_t kPeerReportVersionMax = 11;
// Move speed (units per 1/50 s frame) to the report's speed and velocity units.
inline constexpr float kSpeedScale = 179.28625f;
inline constexpr float kVelocityScale = 49.8f;

struct PeerRecord {
  bool used = false;
  float x = 0, y = 0, z = 0, heading = 0, speed = 0;
  uint16_t health = 0;
  uint8_t flags = 0;
  uint32_t senderTick = 0;
  uint32_t receiveTick = 0;
  uint16_t relayMs = kPeerUnknown16;
  char name[kPeerNameMax + 1] = {};
  uint8_t value = 0;
  float vx = 0, vy = 0, vz = 0;
  float orientation[6] = {1, 0, 0, 0, 0, 1};  // forward x, y, z, up x, y, z
  uint16_t peerDelayMs = 0;
  bool hasVelocity = false, hasOrientation = false;
};

// One decoded peer report, every value checked (see DecodePeerReport).
struct PeerReport {
  uint16_t playerId = 0;
  uint8_t version = 0;
  float x = 0, y = 0, z = 0, heading = 0, speed = 0;
  uint16_t health = 0;
  uint8_t flags = 0;
  uint32_t senderTick = 0;
  uint16_t relayMs = kPeerUnknown16;
  bool hasName = false;
  char name[kPeerNameMax + 1] = {};
  bool hasValue = false;
  uint8_t value = 0;
  bool hasVelocity = false;
  float vx = 0, vy = 0, vz = 0;
  uint16_t peerDelayMs = 0;
  bool hasOrientation = false;
  float orientation[6] = {1, 0, 0, 0, 0, 1};
};

enum class PeerDecode : uint8_t { Ok, Ignored, Rejected };

// The report behind the command byte. Ignored: short where the fields are
// required, an id or version out of range (quietly, as a newer server may
// send them). Rejected: a value failing the ingest checks; `reason` says
// which. The optional tail may be short: what is missing keeps its default.
PeerDecode DecodePeerReport(RakNet::BitStream& stream, PeerReport& out, const char** reason);

// What the self report carries.
struct SelfReport {
  float x = 0, y = 0, z = 0, heading = 0, speed = 0;
  uint16_t health = 0;
  uint8_t flags = 0;
  uint32_t tick = 0;
  float vx = 0, vy = 0, vz = 0;
  uint16_t delayMs = 0;
  float orientation[6] = {1, 0, 0, 0, 0, 1};
};

// Appends the PeerCmd byte and the body to `out`.
void EncodeSelfReport(const SelfReport& r, RakNet::BitStream& out);

struct PeerSyncDeps {
  uint32_t (*tickMs)();
  int (*rateSetting)();               // peer_sync_rate_hz, default 0
  int (*downloadingMsSetting)();      // peer_sync_downloading_ms, default 200
  uint32_t (*activeTransfers)();      // the asset owner's running transfers
  bool (*helloSent)();                // the handshake's hello went out
  // The back buffer's size as the Direct3D hook recorded it; 0 x 0 while unknown.
  void (*backBufferSize)(uint32_t* width, uint32_t* height);
  // RPC 204 with the command byte already in the payload; `command` feeds the
  // sender's statistics.
  bool (*send)(RakNet::BitStream* payload, uint8_t command);
  LagCompClient& (*lagComp)();
};
const PeerSyncDeps& ProductionPeerSyncDeps();
// Where production's backBufferSize reads the back buffer's size from.
void BindBackBufferSize(void (*size)(uint32_t* width, uint32_t* height));

class PeerSyncManager {
 public:
  static PeerSyncManager& Instance();

  // Public so tests can run a private instance; the plug-in uses Instance().
  explicit PeerSyncManager(const PeerSyncDeps& deps);
  PeerSyncManager(const PeerSyncManager&) = delete;
  PeerSyncManager& operator=(const PeerSyncManager&) = delete;

  void Init();
  void SetRate(int hz);
  // The 1024 records, allocated on first use.
  PeerRecord* GetPeerTable();
  // Used records heard within 3000 ms; 0 when not ready.
  int CountLivePeers();
  // Up to 64 live records in id order with their ids; 0 when not ready or an
  // output is null.
  int CopyLivePeers(PeerRecord* outRecords, uint16_t* outIds);
  // The name of a used record for `id` heard within `withinMs`.
  bool LivePeerName(int id, uint32_t withinMs, std::string* name);

  // PeerCmd::PeerReport and PeerCmd::NetStats, on their first field.
  void OnPeerReport(RakNet::BitStream& stream);
  void OnNetStats(RakNet::BitStream& stream);

  // The frame step (PeerSync::Tick) and its two senders.
  void Tick();
  bool SendSelfReport();
  uint32_t SendScreenSize(uint16_t lastWidth, uint16_t lastHeight);

  // Shutdown: not ready, every record back to its default.
  void Shutdown();

  bool ready() const { return ready_; }
  uint32_t selfReportInterval() const { return selfReportInterval_; }
  uint16_t serverPingMs() const { return serverPingMs_; }
  uint16_t serverLossTenths() const { return serverLossTenths_; }
  uint64_t selfReportsSent() const { return selfReportsSent_; }
  uint64_t peerReportsReceived() const { return peerReportsReceived_; }
  uint16_t lastReportedWidth() const { return lastReportedWidth_; }
  uint16_t lastReportedHeight() const { return lastReportedHeight_; }

 private:
  const PeerSyncDeps& deps_;
  bool ready_ = false;
  uint16_t serverPingMs_ = kPeerUnknown16;
  uint16_t serverLossTenths_ = kPeerUnknown16;
  std::unique_ptr<PeerRecord[]> table_;
  uint32_t lastSelfReportTick_ = 0;
  uint64_t selfReportsSent_ = 0;
  uint16_t lastReportedWidth_ = 0, lastReportedHeight_ = 0;
  uint64_t peerReportsReceived_ = 0;
  uint32_t selfReportInterval_ = 0;
  // The last report actually sent, for the unchanged skip.
  bool sentOnce_ = false;
  SelfReport lastSent_{};
  uint32_t lastSentTick_ = 0;
  ingest::DropLog drops_{"PeerSyncManager: peer report"};
};

// The interval for a rate in Hz: below 1 -> 15 ms, else 1000 / hz within 15..100.
uint32_t SelfReportIntervalForRate(int hz);

namespace PeerSync {
void Tick();
bool SendSelfReport();
uint32_t SendScreenSize(uint16_t lastWidth, uint16_t lastHeight);
}  // namespace PeerSync

// The bound handlers and the core's rows.
void HandlePeerReport(RakNet::BitStream& stream);
void HandleNetStats(RakNet::BitStream& stream);
void PeerSyncInit();
void PeerSyncShutdown();
// SampPool's view of the peer table.
bool LivePeerNameOf(int id, uint32_t withinMs, std::string* name);

}  // namespace qv::network
