// Arbitrary bytes through the incoming-RPC framing, as they come and behind a
// 0x28 time-stamp header: parsing never reads past the packet, and a rebuilt
// packet parses to the same header, id and payload bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "samp/rak_wire.h"

namespace {

using kx::sdk::IncomingRpc;

// A trap kills the process, which the fuzzer reports as a crash together with the input; unlike
// assert, it stays active in builds with NDEBUG.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void RoundTrip(const std::vector<uint8_t>& packet) {
  const IncomingRpc rpc = kx::sdk::ParseIncomingRpc(packet.data(), static_cast<uint32_t>(packet.size()));
  if (rpc.outcome != IncomingRpc::Outcome::kParsed) {
    // A refused packet must not leave a partly read payload behind.
    Check(rpc.payload.empty());
    return;
  }
  Check(rpc.payload.size() == (rpc.payloadBits + 7u) / 8u);
  // 48 bits are the 0x28 byte, four stamp bytes and the inner packet id; without a stamp the
  // header is the id alone.
  Check(rpc.headerEndBits == (packet[0] == kx::sdk::kTimestampPacketId ? 48u : 8u));
  const std::vector<uint8_t> rebuilt =
      kx::sdk::RebuildIncomingRpc(packet.data(), static_cast<uint32_t>(packet.size()), rpc.headerEndBits, rpc.id,
                                  rpc.payload.data(), rpc.payloadBits);
  Check(!rebuilt.empty());
  Check(std::memcmp(rebuilt.data(), packet.data(), rpc.headerEndBits / 8u) == 0);
  const IncomingRpc again = kx::sdk::ParseIncomingRpc(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()));
  Check(again.outcome == IncomingRpc::Outcome::kParsed);
  Check(again.headerEndBits == rpc.headerEndBits);
  Check(again.id == rpc.id);
  // Rebuilding rounds up to whole bytes, so 13 bits come back as 16 and the original bit count
  // cannot be compared.
  Check(again.payloadBits == rpc.payload.size() * 8u);
  Check(again.payload == rpc.payload);

  const std::vector<uint8_t> replay =
      kx::sdk::BuildReplayRpc(rpc.id, rpc.payload.data(), static_cast<int32_t>(rpc.payload.size()));
  const IncomingRpc replayed = kx::sdk::ParseIncomingRpc(replay.data(), static_cast<uint32_t>(replay.size()));
  // A replay has its own header, so only id and payload can match.
  Check(replayed.outcome == IncomingRpc::Outcome::kParsed && replayed.id == rpc.id);
  Check(replayed.payload == rpc.payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> packet(data, data + size);
  RoundTrip(packet);
  // A complete header in front makes each accepted input exercise the stamped path too, with the
  // fuzzer's bytes starting at the RPC id.
  std::vector<uint8_t> stamped = {kx::sdk::kTimestampPacketId, 0x11, 0x22, 0x33, 0x44, 0x14};
  stamped.insert(stamped.end(), data, data + size);
  RoundTrip(stamped);
  return 0;
}
