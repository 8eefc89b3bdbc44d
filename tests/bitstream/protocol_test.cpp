/*
 * Checks the wire helpers for length-prefixed strings, text repair, floats and message ids against
 * fixed tables of cases. The string and float tests share one rule: a refused call leaves the
 * output and the stream offsets as they were. They therefore preload outputs with known values and
 * compare offsets, which count bits, after each call. Several start one bit into the stream, so
 * that fields cross byte boundaries.
 */
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/bitstream.h"

namespace {

using qv::network::ReadString8;
using qv::network::RepairUtf8FromCp1250;
using RakNet::BitStream;

// The final true asks the stream for its own copy, so it does not depend on the caller's vector.
BitStream StreamOf(const std::vector<uint8_t>& bytes) {
  return BitStream(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
}

TEST(ReadString8, Cases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    uint8_t max;
    bool ok;
    std::string out;  // expected output; on failure the previous contents
    // In bits: 8 for the length byte plus 8 per body byte on success, so "abc" ends at 8 + 24 =
    // 32. A refusal goes back to 0, even when the length byte itself could be read.
    uint32_t readOffset;
  };
  const std::string previous = "previous";
  const std::vector<Case> cases = {
      {"empty with maximum 0", {0x00}, 0, true, "", 8},
      {"length equal to maximum", {0x03, 'a', 'b', 'c', 'x'}, 3, true, "abc", 32},
      {"length above maximum", {0x04, 'a', 'b', 'c', 'd'}, 3, false, previous, 0},
      {"short body", {0x05, 'a', 'b'}, 64, false, previous, 0},
      {"no length byte", {}, 64, false, previous, 0},
      {"full 255", [] { std::vector<uint8_t> w(256, 'z'); w[0] = 255; return w; }(), 255, true, std::string(255, 'z'), 2048},
      {"cp1250 body repaired", {0x02, 0x8A, 0xE8}, 31, true, "\xC5\xA0\xC4\x8D", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitStream s = StreamOf(c.wire);
    std::string out = previous;
    EXPECT_EQ(ReadString8(&s, out, c.max), c.ok);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(s.GetReadOffset(), c.readOffset);
  }
  std::string out;
  EXPECT_FALSE(ReadString8(nullptr, out, 10));
}

TEST(ReadString8, UnalignedAndRoundTripThroughWriter) {
  BitStream s;
  s.Write(true);
  ASSERT_TRUE(qv::network::WriteString8(&s, "Ahoj"));
  // 256 characters cannot be counted in a one-byte length. The refused write must add no bits,
  // which the total of 41 below confirms.
  EXPECT_FALSE(qv::network::WriteString8(&s, std::string(256, 'x')));
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 1u + 8u + 32u);
  bool b;
  ASSERT_TRUE(s.Read(b));
  std::string out;
  ASSERT_TRUE(ReadString8(&s, out, 4));
  EXPECT_EQ(out, "Ahoj");
}

TEST(WriteString8, ThatDoesNotFitLeavesTheCallersBytesAndBothOffsets) {
  // Room for the length byte and two text bytes, at a byte boundary and not.
  for (bool lead : {false, true}) {
    SCOPED_TRACE(lead ? "after one bit" : "aligned");
    unsigned char buffer[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    const std::vector<unsigned char> before(buffer, buffer + sizeof buffer);
    BitStream s(buffer, sizeof buffer, false);
    // A wrapped buffer starts out counted as fully used, so the write offset has to be moved back
    // before anything can be written.
    ASSERT_TRUE(s.SetWriteOffset(lead ? 1 : 0));
    const uint32_t writeAt = s.GetWriteOffset();
    const uint32_t readAt = s.GetReadOffset();
    // Four characters need 8 + 32 = 40 bits, but the buffer holds only 32.
    EXPECT_FALSE(qv::network::WriteString8(&s, "abcd"));
    // The nonzero fill makes a stray length byte or a cleared tail visible.
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + sizeof buffer), before);
    EXPECT_EQ(s.GetWriteOffset(), writeAt);
    EXPECT_EQ(s.GetReadOffset(), readAt);
    // What fits is written whole.
    EXPECT_TRUE(qv::network::WriteString8(&s, "ab"));
    EXPECT_EQ(s.GetWriteOffset(), writeAt + 24);
  }
}

// Repair is all or nothing: one malformed sequence makes every byte count as cp1250. In C4 8D C4
// the last lead has no continuation, so the valid pair before it is converted too. The passing
// cases show that only the lead and continuation pattern matters, not whether the code point is
// legal.
TEST(RepairUtf8FromCp1250, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ascii untouched", "hello", "hello"},
      {"cp1250 c caron", "\xE8", "\xC4\x8D"},
      {"valid utf-8 untouched", "\xC4\x8D", "\xC4\x8D"},
      {"C0 lead refused", "\xC0\x80", "\xC5\x94\xE2\x82\xAC"},  // U+0154 U+20AC
      {"C1 lead refused", std::string("\xC1\xBF"), "\xC3\x81\xC5\xBC"},
      {"trailing lead converts all", "\xC4\x8D\xC4", "\xC3\x84\xC5\xA4\xC3\x84"},
      {"bad continuation converts all", "a\xE1\x80x", "a\xC3\xA1\xE2\x82\xACx"},
      {"stray continuation", "\x80", "\xE2\x82\xAC"},
      {"F8 refused", "\xF8", "\xC5\x99"},
      {"four-byte form passes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"overlong three-byte passes", "\xE0\x80\x80", "\xE0\x80\x80"},
      {"surrogate passes", "\xED\xA0\x80", "\xED\xA0\x80"},
      {"above U+10FFFF passes", "\xF7\xBF\xBF\xBF", "\xF7\xBF\xBF\xBF"},
      {"empty", "", ""},
      {"embedded NUL kept", std::string("\0\xE8", 2), std::string("\0\xC4\x8D", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.in;
    RepairUtf8FromCp1250(text);
    EXPECT_EQ(text, c.out);
  }
}

// Bit patterns are written as integers so that each NaN reaches the reader exactly as listed.
// After the lead bit, a good read ends at 1 + 32 = 33 and a refused one returns to 1.
TEST(ReadFiniteFloat, RefusesNonFiniteAndShortFields) {
  struct Case {
    uint32_t bits;
    bool ok;
  };
  const std::vector<Case> cases = {
      {0x3F800000u, true},   // 1.0
      {0x80000000u, true},   // -0.0
      {0x7F7FFFFFu, true},   // largest finite
      {0x7F800000u, false},  // +inf
      {0xFF800000u, false},  // -inf
      {0x7FC00000u, false},  // quiet NaN
      {0x7F800001u, false},  // signalling NaN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BitStream s;
    s.Write(true);
    s.Write(c.bits);
    bool lead;
    ASSERT_TRUE(s.Read(lead));
    float value = 42.0f;
    EXPECT_EQ(qv::network::ReadFiniteFloat(&s, value), c.ok);
    EXPECT_EQ(s.GetReadOffset(), c.ok ? 33u : 1u);
    if (!c.ok) {
      EXPECT_EQ(value, 42.0f);
    }
  }
  BitStream shortStream;
  // 16 bits are too few for a 32-bit float.
  shortStream.Write(uint16_t{1});
  float value = 42.0f;
  EXPECT_FALSE(qv::network::ReadFiniteFloat(&shortStream, value));
  EXPECT_FALSE(qv::network::ReadFiniteFloat(nullptr, value));
  EXPECT_EQ(value, 42.0f);
}

// Ids 201 and 207 are dispatched before the handshake but may not be sent then. Ids 202 to 205 map
// to channels 0 to 3, and every other id gives -1.
TEST(ProtocolVocabulary, HandshakeGatingAndChannels) {
  using qv::network::CustomRpc;
  using qv::network::DispatchedBeforeHandshake;
  using qv::network::SendableBeforeHandshake;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int id = 0; id < 256; ++id) {
    const bool before = id <= 201 || id == 207;
    EXPECT_EQ(DispatchedBeforeHandshake(static_cast<uint8_t>(id)), before) << id;
    EXPECT_EQ(SendableBeforeHandshake(id), id <= 200) << id;
    const int channel = id >= 202 && id <= 205 ? id - 202 : -1;
    EXPECT_EQ(qv::network::ChannelIndexOfRpc(static_cast<uint8_t>(id)), channel) << id;
  }
  EXPECT_EQ(qv::network::ChannelIndexOfRpc(qv::network::WireByte(CustomRpc::AssetChannel)), 3);
}

}  // namespace
