// The incoming-RPC framing: parse, rebuild, replay packets. The byte vectors
// are worked out by hand from the bit rules, not produced by the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "samp/rak_wire.h"
#include "wire/bitstream.h"

namespace kx::sdk {
namespace {

using Bytes = std::vector<uint8_t>;
using Outcome = IncomingRpc::Outcome;

// Packet id 0x14, RPC id 0x5A, length compressed(24) = 1110 00011000, payload AB CD EF.
const Bytes kPlain = {0x14, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0};
// The same behind 0x28 and a time stamp 11 22 33 44.
const Bytes kStamped = {0x28, 0x11, 0x22, 0x33, 0x44, 0x14, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0};
// RPC id 0x07, length compressed(13) = 1111 1101, 13 payload bits 10110011 10101.
const Bytes kThirteenBits = {0x14, 0x07, 0xFD, 0xB3, 0xA8};

IncomingRpc Parse(const Bytes& b) { return ParseIncomingRpc(b.data(), static_cast<uint32_t>(b.size())); }

Bytes Rebuild(const Bytes& packet, const IncomingRpc& rpc, const Bytes& payload, uint32_t bits) {
  return RebuildIncomingRpc(packet.data(), static_cast<uint32_t>(packet.size()), rpc.headerEndBits, rpc.id,
                            payload.data(), bits);
}

TEST(RakWire, PlainAndTimeStampedPacketsParseAndRebuildToTheSameBytes) {
  struct Case {
    const Bytes* packet;
    uint32_t headerEnd;
  };
  for (const Case& c : {Case{&kPlain, 8}, Case{&kStamped, 48}}) {
    const IncomingRpc rpc = Parse(*c.packet);
    ASSERT_EQ(rpc.outcome, Outcome::kParsed);
    EXPECT_EQ(rpc.headerEndBits, c.headerEnd);
    EXPECT_EQ(rpc.id, 0x5A);
    EXPECT_EQ(rpc.payloadBits, 24u);
    EXPECT_EQ(rpc.payload, (Bytes{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(Rebuild(*c.packet, rpc, rpc.payload, 24), *c.packet);
  }
}

TEST(RakWire, ARewrittenPayloadByteIsCarriedAndTheTimeStampHeaderKept) {
  IncomingRpc rpc = Parse(kStamped);
  ASSERT_EQ(rpc.outcome, Outcome::kParsed);
  Bytes payload = rpc.payload;
  payload[0] = 0x00;
  // 1110 00011000 00000000 11001101 11101111
  EXPECT_EQ(Rebuild(kStamped, rpc, payload, 24),
            (Bytes{0x28, 0x11, 0x22, 0x33, 0x44, 0x14, 0x5A, 0xE1, 0x80, 0x0C, 0xDE, 0xF0}));
}

TEST(RakWire, APartByteIsHandedOnRoundedUpToWholeBytes) {
  struct Case {
    Bytes packet;
    uint32_t bits;
    Bytes payload;
    Bytes rebuilt;  // compressed(whole bytes), then the payload bytes
  };
  const Case cases[] = {
      // 13 bits: compressed(16) = 1110 00010000, then B3 A8.
      {kThirteenBits, 13, {0xB3, 0xA8}, {0x14, 0x07, 0xE1, 0x0B, 0x3A, 0x80}},
      // compressed(5) = 1111 0101, 5 bits 10110; handed on as one byte: compressed(8) = 1111 1000.
      {{0x14, 0x07, 0xF5, 0xB0}, 5, {0xB0}, {0x14, 0x07, 0xF8, 0xB0}},
      // compressed(1) = 1111 0001, one bit set.
      {{0x14, 0x07, 0xF1, 0x80}, 1, {0x80}, {0x14, 0x07, 0xF8, 0x80}},
  };
  for (const Case& c : cases) {
    const IncomingRpc rpc = Parse(c.packet);
    ASSERT_EQ(rpc.outcome, Outcome::kParsed) << c.bits;
    EXPECT_EQ(rpc.payloadBits, c.bits);
    EXPECT_EQ(rpc.payload, c.payload) << c.bits;
    const uint32_t whole = static_cast<uint32_t>(c.payload.size()) * 8u;
    EXPECT_EQ(Rebuild(c.packet, rpc, rpc.payload, whole), c.rebuilt) << c.bits;
    // A bit count that is not whole bytes is rounded up the same way.
    EXPECT_EQ(Rebuild(c.packet, rpc, rpc.payload, c.bits), c.rebuilt) << c.bits;
  }
}

TEST(RakWire, BadFramingIsDroppedOrHandedOnRaw) {
  struct Case {
    Bytes packet;
    Outcome outcome;
  };
  const Case cases[] = {
      {{0x14}, Outcome::kNoId},                                 // nothing after the packet id
      {{0x28, 0x11, 0x22, 0x33, 0x44, 0x14}, Outcome::kNoId},    // time stamp, then nothing
      {{0x28, 0x11, 0x22}, Outcome::kNoId},                      // cut inside the time stamp
      {{0x14, 0x5A}, Outcome::kNoLength},                        // no length
      {{0x14, 0x5A, 0x00}, Outcome::kNoLength},                  // a length cut short
      {{0x14, 0x5A, 0xE1, 0x8A, 0xBC}, Outcome::kTruncated},     // 24 bits declared, 12 there
      {{0x14, 0x5A, 0xF9}, Outcome::kTruncated},                 // 9 bits declared, 8 there
      {{0x14, 0x5A, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, Outcome::kTruncated},  // 0xFFFFFFFF bits declared
  };
  for (const Case& c : cases) {
    const IncomingRpc rpc = Parse(c.packet);
    EXPECT_EQ(rpc.outcome, c.outcome) << "packet of " << c.packet.size();
    EXPECT_TRUE(rpc.payload.empty());
  }
  EXPECT_EQ(ParseIncomingRpc(nullptr, 4).outcome, Outcome::kNoId);
}

TEST(RakWire, APayloadEndingExactlyAtThePacketEndIsKept) {
  // compressed(8) = 1111 1000, then the last byte of the packet.
  const IncomingRpc rpc = Parse({0x14, 0x5A, 0xF8, 0xAB});
  ASSERT_EQ(rpc.outcome, Outcome::kParsed);
  EXPECT_EQ(rpc.payload, (Bytes{0xAB}));
}

TEST(RakWire, LengthZeroGivesAnEmptyPayload) {
  // compressed(0) = 1111 0000
  const Bytes packet = {0x14, 0x21, 0xF0};
  const IncomingRpc rpc = Parse(packet);
  ASSERT_EQ(rpc.outcome, Outcome::kParsed);
  EXPECT_EQ(rpc.payloadBits, 0u);
  EXPECT_TRUE(rpc.payload.empty());
  EXPECT_EQ(RebuildIncomingRpc(packet.data(), 3, rpc.headerEndBits, rpc.id, nullptr, 0), packet);
  // A header end past the packet cannot be rebuilt.
  EXPECT_TRUE(RebuildIncomingRpc(packet.data(), 3, 25, 0x21, nullptr, 0).empty());
}

TEST(RakWire, ReplayPacketIsZeroIdCompressedBitCountAndTheBytes) {
  const Bytes bytes = {0xAB, 0xCD, 0xEF};
  EXPECT_EQ(BuildReplayRpc(0x5A, bytes.data(), 3), (Bytes{0x00, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0}));
  EXPECT_EQ(BuildReplayRpc(0x5A, nullptr, 0), (Bytes{0x00, 0x5A, 0xF0}));
  EXPECT_TRUE(BuildReplayRpc(0x5A, bytes.data(), -1).empty());
  EXPECT_TRUE(BuildReplayRpc(0x5A, nullptr, 3).empty());
  // One byte past what a bit count can describe is refused before anything is read.
  const Bytes huge(RakNet::BitStream::kMaxBytes / 8u + 1u, 0x55);
  EXPECT_TRUE(BuildReplayRpc(0x5A, huge.data(), static_cast<int32_t>(huge.size())).empty());
  // A replayed packet parses back to what went in.
  const Bytes replay = BuildReplayRpc(0x5A, bytes.data(), 3);
  const IncomingRpc rpc = Parse(replay);
  ASSERT_EQ(rpc.outcome, Outcome::kParsed);
  EXPECT_EQ(rpc.id, 0x5A);
  EXPECT_EQ(rpc.payload, bytes);
}

}  // namespace
}  // namespace kx::sdk
