/*
 * Takes incoming RPC packets apart and puts them together again at bit level. A packet is a
 * header, a one-byte id, a compressed payload length in bits, then the payload. Parsing also
 * reports where the header ends, which is the offset rebuilding needs to keep the header and
 * replace the rest. An empty vector from either builder means failure.
 */
#include "samp/rak_wire.h"

#include "wire/bitstream.h"

namespace kx::sdk {

IncomingRpc ParseIncomingRpc(const uint8_t* bytes, uint32_t length) {
  IncomingRpc rpc;
  if (bytes == nullptr || length == 0 || length > RakNet::BitStream::kMaxBytes) return rpc;
  // Over the caller's bytes: only read here.
  RakNet::BitStream in(bytes, length, false);
  in.IgnoreBits(8);
  // The id starts at bit 8 in a plain packet and at bit 48 behind a timestamp.
  if (bytes[0] == kTimestampPacketId) in.IgnoreBits(40);
  rpc.headerEndBits = in.GetReadOffset();
  if (!in.Read(rpc.id)) {
    rpc.outcome = IncomingRpc::Outcome::kNoId;
    return rpc;
  }
  if (!in.ReadCompressed(rpc.payloadBits)) {
    rpc.outcome = IncomingRpc::Outcome::kNoLength;
    return rpc;
  }
  // Checked against what the packet holds before anything is sized by it.
  if (rpc.payloadBits > in.GetNumberOfUnreadBits()) {
    rpc.outcome = IncomingRpc::Outcome::kTruncated;
    return rpc;
  }
  // Rounds up to whole bytes, so 12 bits take 2. The check above also keeps the addition from
  // overflowing.
  rpc.payload.assign((rpc.payloadBits + 7u) / 8u, 0);
  if (rpc.payloadBits > 0 && !in.ReadBits(rpc.payload.data(), rpc.payloadBits, false)) {
    rpc.outcome = IncomingRpc::Outcome::kTruncated;
    rpc.payload.clear();
    return rpc;
  }
  rpc.outcome = IncomingRpc::Outcome::kParsed;
  return rpc;
}

std::vector<uint8_t> RebuildIncomingRpc(const uint8_t* bytes, uint32_t length, uint32_t headerEndBits, uint8_t id,
                                        const uint8_t* payload, uint32_t payloadBits) {
  if (bytes == nullptr || length > RakNet::BitStream::kMaxBytes || headerEndBits > length * 8u) return {};
  // Dividing before rounding avoids the wrap that adding 7 would cause near the top of the range.
  // The length is then written in whole bytes, so 12 payload bits go out as 16.
  const uint32_t payloadBytes = payloadBits / 8u + (payloadBits % 8u != 0 ? 1u : 0u);
  if (payloadBytes > RakNet::BitStream::kMaxBytes / 8u || (payloadBytes > 0 && payload == nullptr)) return {};
  RakNet::BitStream out(bytes, length, true);
  if (!out.SetWriteOffset(headerEndBits) || !out.Write(id) || !out.WriteCompressed(payloadBytes * 8u) ||
      !out.WriteBits(payload, payloadBytes * 8u, false)) {
    return {};
  }
  return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

std::vector<uint8_t> BuildReplayRpc(uint8_t id, const uint8_t* bytes, int32_t size) {
  if (size < 0 || static_cast<uint32_t>(size) > RakNet::BitStream::kMaxBytes / 8u) return {};
  if (size > 0 && bytes == nullptr) return {};
  RakNet::BitStream out;
  const uint32_t n = static_cast<uint32_t>(size);
  // The leading zero stands where ParseIncomingRpc skips its first 8 bits. Even a size of 0 yields
  // a non-empty packet, so the caller can take empty as failure.
  if (!out.Write(uint8_t{0}) || !out.Write(id) || !out.WriteCompressed(n * 8u) ||
      (n > 0 && !out.WriteBits(bytes, n * 8u, false))) {
    return {};
  }
  return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

}  // namespace kx::sdk
