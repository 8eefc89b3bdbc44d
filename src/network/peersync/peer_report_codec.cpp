// The peer report as it arrives and the self report as it leaves: pure
// decoding and encoding, every incoming value checked before it is kept.
#include <cstring>

#include "wire/ingest_checks.h"
#include "network/peersync/peer_sync.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace qv::network {

using ingest::FieldRead;

namespace {

PeerDecode Reject(const char** reason, const char* why) {
  if (reason != nullptr) *reason = why;
  return PeerDecode::Rejected;
}

PeerDecode Ignore(const char** reason, const char* why) {
  if (reason != nullptr) *reason = why;
  return PeerDecode::Ignored;
}

// The name: u8 length, then that many bytes. Only 24 are kept; the surplus is
// skipped so the fields after it are read from their own place. Taken only
// when the whole field was there.
void ReadName(RakNet::BitStream& s, PeerReport& out) {
  uint8_t length = 0;
  if (!s.Read(length)) return;
  const uint32_t kept = length > kPeerNameMax ? kPeerNameMax : length;
  char buf[kPeerNameMax + 1] = {};
  if (!s.Read(buf, kept)) return;
  if (length > kept && !s.IgnoreBytes(length - kept)) return;
  std::memcpy(out.name, buf, sizeof out.name);
  out.name[kept] = '\0';
  out.hasName = true;
}

}  // namespace

PeerDecode DecodePeerReport(RakNet::BitStream& s, PeerReport& out, const char** reason) {
  out = PeerReport{};
  uint16_t id = 0;
  if (!s.Read(id)) return Ignore(reason, "truncated");
  out.playerId = id;
  if (!ingest::IsValidPlayerId(id)) return Reject(reason, "player id out of range");
  if (!s.Read(out.version)) return Ignore(reason, "truncated");
  if (out.version < kPeerReportVersionMin || out.version > kPeerReportVersionMax)
    return Ignore(reason, "unknown report version");

  float pose[5] = {};  // x, y, z, heading, speed
  switch (ingest::ReadFloatFields(&s, pose, 5)) {
    case FieldRead::Ok: break;
    case FieldRead::Short: return Ignore(reason, "truncated");
    case FieldRead::NotFinite: return Reject(reason, "non-finite value");
  }
  if (!ingest::IsSaneWorldPos(pose[0], pose[1], pose[2])) return Reject(reason, "position out of world");
  if (!ingest::IsSaneSpeed(pose[4])) return Reject(reason, "speed out of range");
  out.x = pose[0];
  out.y = pose[1];
  out.z = pose[2];
  out.heading = ingest::WrapHeading(pose[3]);
  out.speed = pose[4];
  if (!s.Read(out.health) || !s.Read(out.flags) || !s.Read(out.senderTick)) return Ignore(reason, "truncated");

  // The optional tail: whatever is missing keeps its default.
  if (!s.Read(out.relayMs)) {
    out.relayMs = kPeerUnknown16;
    return PeerDecode::Ok;
  }
  ReadName(s, out);
  if (!out.hasName) return PeerDecode::Ok;
  uint8_t value = 0;
  if (!s.Read(value)) return PeerDecode::Ok;
  out.value = value > kPeerValueMax ? kPeerValueMax : value;
  out.hasValue = true;
  if (out.version < 3) return PeerDecode::Ok;

  float velocity[3] = {};
  switch (ingest::ReadFloatFields(&s, velocity, 3)) {
    case FieldRead::Ok: break;
    case FieldRead::Short: return PeerDecode::Ok;
    case FieldRead::NotFinite: return Reject(reason, "non-finite value");
  }
  if (!ingest::IsSaneVelocity(velocity[0], velocity[1], velocity[2])) return Reject(reason, "velocity out of range");
  out.vx = velocity[0];
  out.vy = velocity[1];
  out.vz = velocity[2];
  out.hasVelocity = true;
  if (!s.Read(out.peerDelayMs)) return PeerDecode::Ok;
  if ((out.flags & kPeerFlagOrientation) == 0) return PeerDecode::Ok;
  float orientation[6] = {};
  switch (ingest::ReadFloatFields(&s, orientation, 6)) {
    case FieldRead::Ok: break;
    case FieldRead::Short: return PeerDecode::Ok;
    case FieldRead::NotFinite: return Reject(reason, "non-finite value");
  }
  if (!ingest::IsSaneOrientation(orientation)) return Reject(reason, "orientation out of range");
  std::memcpy(out.orientation, orientation, sizeof orientation);
  out.hasOrientation = true;
  return PeerDecode::Ok;
}

void EncodeSelfReport(const SelfReport& r, RakNet::BitStream& out) {
  RakNet::BitStream body;
  body.Write(kSelfReportVersion);
  body.Write(r.x);
  body.Write(r.y);
  body.Write(r.z);
  body.Write(r.heading);
  body.Write(r.speed);
  body.Write(r.health);
  body.Write(r.flags);
  body.Write(r.tick);
  body.Write(r.vx);
  body.Write(r.vy);
  body.Write(r.vz);
  body.Write(r.delayMs);
  if ((r.flags & kPeerFlagOrientation) != 0) {
    for (const float& v : r.orientation) body.Write(v);
  }
  out.Write(WireByte(PeerCmd::SelfReport));
  // The body goes on as whole bytes, its bit length rounded up.
  out.WriteBits(body.GetData(), body.GetNumberOfBytesUsed() * 8);
}

}  // namespace qv::network
