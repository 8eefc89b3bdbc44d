#pragma once
// The framing of an incoming RPC packet, pure: [packet id] or [0x28, u32 time
// stamp, packet id], then the RPC id (8 bits), the payload's bit length (SA:MP's
// compressed u32) and the payload bits.
#include <cstdint>
#include <vector>

namespace kx::sdk {

// The packet id of a time-stamped packet; its 32-bit stamp and the real packet
// id follow it.
inline constexpr uint8_t kTimestampPacketId = 0x28;

struct IncomingRpc {
  enum class Outcome {
    kParsed,
    kNoId,       // the RPC id cannot be read: hand the packet on raw
    kNoLength,   // the payload length cannot be read: hand the packet on raw
    kTruncated,  // the payload is longer than the packet: drop it
  };
  Outcome outcome = Outcome::kNoId;
  uint32_t headerEndBits = 0;    // where the RPC id starts
  uint8_t id = 0;
  uint32_t payloadBits = 0;      // as declared
  std::vector<uint8_t> payload;  // (payloadBits + 7) / 8 bytes, first bit in the top of byte 0
};

IncomingRpc ParseIncomingRpc(const uint8_t* bytes, uint32_t length);

// The packet with everything from `headerEndBits` on replaced: the id, the
// payload's bit count rounded up to whole bytes, and those bytes. Empty when
// the header end lies past the packet.
std::vector<uint8_t> RebuildIncomingRpc(const uint8_t* bytes, uint32_t length, uint32_t headerEndBits, uint8_t id,
                                        const uint8_t* payload, uint32_t payloadBits);

// A packet as SA:MP's incoming-RPC routine takes it: {00, id, compressed(size x 8),
// the bytes}. Empty for a negative size or one whose bit count overflows.
std::vector<uint8_t> BuildReplayRpc(uint8_t id, const uint8_t* bytes, int32_t size);

}  // namespace kx::sdk
