#include "wire/bitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using RakNet::BitStream;

std::vector<uint8_t> Bytes(const BitStream& bs) {
  return std::vector<uint8_t>(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
}

// By reference: on 32-bit x87 a float passed or returned by value goes
// through an FPU register, which quiets a signalling NaN.
uint32_t FloatBits(const float& f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

struct WireCase {
  const char* name;
  std::function<void(BitStream&)> write;
  std::vector<uint8_t> bytes;
  uint32_t bits;
  std::function<void(BitStream&)> readBack;  // asserts the values come back
};

std::vector<WireCase> WireCases() {
  return {
      {"u16 aligned", [](BitStream& s) { s.Write(uint16_t{0x1234}); }, {0x34, 0x12}, 16,
       [](BitStream& s) { uint16_t v = 0; ASSERT_TRUE(s.Read(v)); EXPECT_EQ(v, 0x1234); }},
      {"bool then u8 straddles", [](BitStream& s) { s.Write(true); s.Write(uint8_t{0x81}); }, {0xC0, 0x80}, 9,
       [](BitStream& s) {
         bool b = false; uint8_t v = 0;
         ASSERT_TRUE(s.Read(b)); ASSERT_TRUE(s.Read(v));
         EXPECT_TRUE(b); EXPECT_EQ(v, 0x81);
       }},
      {"false bit then u16", [](BitStream& s) { s.Write(false); s.Write(uint16_t{0xFFFF}); }, {0x7F, 0xFF, 0x80}, 17,
       [](BitStream& s) {
         bool b = true; uint16_t v = 0;
         ASSERT_TRUE(s.Read(b)); ASSERT_TRUE(s.Read(v));
         EXPECT_FALSE(b); EXPECT_EQ(v, 0xFFFF);
       }},
      {"u32 little-endian", [](BitStream& s) { s.Write(uint32_t{0xA1B2C3D4}); }, {0xD4, 0xC3, 0xB2, 0xA1}, 32,
       [](BitStream& s) { uint32_t v = 0; ASSERT_TRUE(s.Read(v)); EXPECT_EQ(v, 0xA1B2C3D4u); }},
      {"i16 -2", [](BitStream& s) { s.Write(int16_t{-2}); }, {0xFE, 0xFF}, 16,
       [](BitStream& s) {
         int16_t v = 0; ASSERT_TRUE(s.Read(v));
         const int32_t widened = v;  // sign-extends
         EXPECT_EQ(widened, -2);
       }},
      {"i32 -1 after 3 bits", [](BitStream& s) { s.Write(true); s.Write(false); s.Write(true); s.Write(int32_t{-1}); },
       {0xBF, 0xFF, 0xFF, 0xFF, 0xE0}, 35,
       [](BitStream& s) {
         bool a, b, c; int32_t v = 0;
         ASSERT_TRUE(s.Read(a) && s.Read(b) && s.Read(c) && s.Read(v));
         EXPECT_TRUE(a); EXPECT_FALSE(b); EXPECT_TRUE(c); EXPECT_EQ(v, -1);
       }},
      {"f32 1.0", [](BitStream& s) { s.Write(1.0f); }, {0x00, 0x00, 0x80, 0x3F}, 32,
       [](BitStream& s) { float f = 0; ASSERT_TRUE(s.Read(f)); EXPECT_EQ(FloatBits(f), 0x3F800000u); }},
      {"f32 quiet NaN payload", [](BitStream& s) { s.Write(BitsFloat(0x7FC00001u)); }, {0x01, 0x00, 0xC0, 0x7F}, 32,
       [](BitStream& s) { float f = 0; ASSERT_TRUE(s.Read(f)); EXPECT_EQ(FloatBits(f), 0x7FC00001u); }},
      // Written as raw bits: the read side must keep the signalling bit.
      {"f32 signalling NaN read", [](BitStream& s) { s.Write(uint32_t{0x7FA00001u}); }, {0x01, 0x00, 0xA0, 0x7F}, 32,
       [](BitStream& s) { float f = 0; ASSERT_TRUE(s.Read(f)); EXPECT_EQ(FloatBits(f), 0x7FA00001u); }},
      {"f32 negative quiet NaN unaligned", [](BitStream& s) { s.Write(true); s.Write(BitsFloat(0xFFC12345u)); },
       {0xA2, 0x91, 0xE0, 0xFF, 0x80}, 33,
       [](BitStream& s) {
         bool b; float f = 0;
         ASSERT_TRUE(s.Read(b) && s.Read(f));
         EXPECT_EQ(FloatBits(f), 0xFFC12345u);
       }},
      {"bytes aligned", [](BitStream& s) { s.Write("\x01\x02\xFE", 3); }, {0x01, 0x02, 0xFE}, 24,
       [](BitStream& s) { char b[3]; ASSERT_TRUE(s.Read(b, 3)); EXPECT_EQ(std::string(b, 3), "\x01\x02\xFE"); }},
      {"bytes unaligned", [](BitStream& s) { s.Write(true); s.Write("\x01\x02\xFE", 3); }, {0x80, 0x81, 0x7F, 0x00}, 25,
       [](BitStream& s) {
         bool b; char out[3];
         ASSERT_TRUE(s.Read(b) && s.Read(out, 3));
         EXPECT_EQ(std::string(out, 3), "\x01\x02\xFE");
       }},
      {"i8 and u8", [](BitStream& s) { s.Write(int8_t{-128}); s.Write(uint8_t{0x7F}); }, {0x80, 0x7F}, 16,
       [](BitStream& s) {
         int8_t a = 0; uint8_t b = 0;
         ASSERT_TRUE(s.Read(a) && s.Read(b));
         EXPECT_EQ(a, -128); EXPECT_EQ(b, 0x7F);
       }},
      {"right-aligned 4 bits", [](BitStream& s) { const uint8_t n = 0x0B; s.WriteBits(&n, 4); }, {0xB0}, 4,
       [](BitStream& s) { uint8_t n = 0; ASSERT_TRUE(s.ReadBits(&n, 4)); EXPECT_EQ(n, 0x0B); }},
      {"left-aligned 12 bits", [](BitStream& s) { const uint8_t b[2] = {0xAB, 0xC0}; s.WriteBits(b, 12, false); },
       {0xAB, 0xC0}, 12,
       [](BitStream& s) {
         uint8_t b[2] = {0, 0xFF};
         ASSERT_TRUE(s.ReadBits(b, 12, false));
         EXPECT_EQ(b[0], 0xAB); EXPECT_EQ(b[1], 0xC0);
       }},
  };
}

TEST(BitStreamWire, VectorsWriteAndReadBack) {
  for (const WireCase& c : WireCases()) {
    SCOPED_TRACE(c.name);
    BitStream out;
    c.write(out);
    EXPECT_EQ(Bytes(out), c.bytes);
    EXPECT_EQ(out.GetNumberOfBitsUsed(), c.bits);
    EXPECT_EQ(out.GetNumberOfBytesUsed(), (c.bits + 7) / 8);

    BitStream in(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), true);
    ASSERT_TRUE(in.SetWriteOffset(c.bits));  // the bytes carry only c.bits bits
    c.readBack(in);
    EXPECT_EQ(in.GetNumberOfUnreadBits(), 0u);
  }
}

// Every read kind, each at every bit offset 0..7, against a stream one bit
// short of what it needs: the read fails, the target and position stay.
TEST(BitStreamWire, ReadOneBitShortFailsAndLeavesEverything) {
  struct Kind {
    const char* name;
    uint32_t bits;
    std::function<bool(BitStream&)> readUnchanged;  // true when it failed and left the target alone
  };
  const std::vector<Kind> kinds = {
      {"bool", 1, [](BitStream& s) { bool v = true; return !s.Read(v) && v; }},
      {"u8", 8, [](BitStream& s) { uint8_t v = 0x5A; return !s.Read(v) && v == 0x5A; }},
      {"i8", 8, [](BitStream& s) { int8_t v = 7; return !s.Read(v) && v == 7; }},
      {"u16", 16, [](BitStream& s) { uint16_t v = 0x5A5A; return !s.Read(v) && v == 0x5A5A; }},
      {"i16", 16, [](BitStream& s) { int16_t v = -7; return !s.Read(v) && v == -7; }},
      {"u32", 32, [](BitStream& s) { uint32_t v = 0xDEADBEEF; return !s.Read(v) && v == 0xDEADBEEF; }},
      {"i32", 32, [](BitStream& s) { int32_t v = -7; return !s.Read(v) && v == -7; }},
      {"f32", 32, [](BitStream& s) { float v = 2.5f; return !s.Read(v) && FloatBits(v) == FloatBits(2.5f); }},
      {"bytes", 40, [](BitStream& s) {
         char v[5] = {'a', 'b', 'c', 'd', 'e'};
         return !s.Read(v, 5) && std::memcmp(v, "abcde", 5) == 0;
       }},
      {"bits", 13, [](BitStream& s) {
         uint8_t v[2] = {0x11, 0x22};
         return !s.ReadBits(v, 13) && v[0] == 0x11 && v[1] == 0x22;
       }},
      {"compressed", 8, [](BitStream& s) { uint32_t v = 99; return !s.ReadCompressed(v) && v == 99; }},
  };
  for (const Kind& k : kinds) {
    for (uint32_t lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(std::string(k.name) + " after " + std::to_string(lead) + " bits");
      BitStream s;
      for (uint32_t i = 0; i < lead + k.bits - 1; ++i) s.Write(true);  // ones: a compressed value is then 8 bits
      ASSERT_TRUE(s.IgnoreBits(lead));
      EXPECT_TRUE(k.readUnchanged(s));
      EXPECT_EQ(s.GetReadOffset(), lead);
    }
  }
}

// Special values travel as their bits, at every alignment: each float is an
// object in memory handed over by reference, so no FPU load touches it on the
// way out, and the read copies bytes back.
TEST(BitStreamWire, SpecialFloatsGoOutAndComeBackBitForBit) {
  const uint32_t patterns[] = {
      0x7F800001u,  // signalling NaN, lowest payload
      0x7FA00001u,  // signalling NaN
      0xFFBFFFFFu,  // negative signalling NaN, full payload
      0x7FC00000u,  // quiet NaN
      0x7FC12345u,  // quiet NaN with payload
      0xFFFFFFFFu,  // negative quiet NaN, all payload bits
      0x00000000u,  // +0
      0x80000000u,  // -0
      0x7F800000u,  // +inf
      0xFF800000u,  // -inf
      0x00000001u,  // smallest denormal
      0x807FFFFFu,  // largest negative denormal
      0x00800000u,  // smallest normal
      0x7F7FFFFFu,  // largest finite
  };
  for (uint32_t lead = 0; lead < 8; ++lead) {
    BitStream s;
    for (uint32_t i = 0; i < lead; ++i) ASSERT_TRUE(s.Write(false));
    for (uint32_t bits : patterns) {
      float f;
      std::memcpy(&f, &bits, sizeof f);
      ASSERT_TRUE(s.Write(f));
    }
    ASSERT_TRUE(s.IgnoreBits(lead));
    for (uint32_t bits : patterns) {
      SCOPED_TRACE(::testing::Message() << std::hex << bits << " after " << lead << " bits");
      uint32_t wire = 0;
      ASSERT_TRUE(s.Read(wire));
      EXPECT_EQ(wire, bits);
      ASSERT_TRUE(s.SetReadOffset(s.GetReadOffset() - 32));
      float back = 0;
      ASSERT_TRUE(s.Read(back));
      EXPECT_EQ(FloatBits(back), bits);
    }
  }
}

TEST(BitStreamCompressed, Vectors) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
    uint32_t bits;
  };
  const std::vector<Case> cases = {
      {0, {0xF0}, 8},
      {8, {0xF8}, 8},
      {15, {0xFF}, 8},
      {16, {0xE1, 0x00}, 12},
      {255, {0xEF, 0xF0}, 12},
      {256, {0xC0, 0x00, 0x20}, 19},
      {65535, {0xDF, 0xFF, 0xE0}, 19},
      {65536, {0x80, 0x00, 0x00, 0x40}, 26},
      {0xFFFFFF, {0xBF, 0xFF, 0xFF, 0xC0}, 26},
      {0x1000000, {0x00, 0x00, 0x00, 0x00, 0x80}, 33},
      {0x12345678, {0x3C, 0x2B, 0x1A, 0x09, 0x00}, 33},
      {0xFFFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF, 0x80}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    BitStream s;
    ASSERT_TRUE(s.WriteCompressed(c.value));
    EXPECT_EQ(Bytes(s), c.bytes);
    EXPECT_EQ(s.GetNumberOfBitsUsed(), c.bits);
    uint32_t back = ~c.value;
    ASSERT_TRUE(s.ReadCompressed(back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(s.GetNumberOfUnreadBits(), 0u);
  }
}

TEST(BitStreamCompressed, RandomRoundTripsAtEveryAlignment) {
  std::mt19937 rng(12345);
  BitStream s;
  std::vector<uint32_t> values;
  for (int i = 0; i < 2000; ++i) {
    // Spread over all four byte widths, nibble sized values included.
    const uint32_t width = rng() % 5;
    const uint32_t v = width == 0 ? rng() % 16 : rng() >> (8 * (4 - width));
    if (i % 3 == 0) s.Write(true);  // shift the alignment
    values.push_back(v);
    ASSERT_TRUE(s.WriteCompressed(v));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    bool skip;
    if (i % 3 == 0) {
      ASSERT_TRUE(s.Read(skip));
    }
    uint32_t v = 0;
    ASSERT_TRUE(s.ReadCompressed(v));
    ASSERT_EQ(v, values[i]) << i;
  }
}

TEST(BitStreamCompressed, TruncationAtEveryLengthFailsCleanly) {
  BitStream full;
  full.WriteCompressed(0x00ABCDEF);
  for (uint32_t bits = 0; bits < full.GetNumberOfBitsUsed(); ++bits) {
    BitStream s(full.GetData(), full.GetNumberOfBytesUsed(), true);
    s.SetWriteOffset(bits);
    uint32_t v = 7;
    EXPECT_FALSE(s.ReadCompressed(v)) << bits;
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(s.GetReadOffset(), 0u);
  }
}

TEST(BitStreamPositions, ReadAndWriteOffsetsAndSkips) {
  BitStream s;
  s.Write(uint32_t{0x11223344});
  EXPECT_FALSE(s.SetReadOffset(33));
  EXPECT_EQ(s.GetReadOffset(), 0u);
  ASSERT_TRUE(s.SetReadOffset(8));
  uint8_t b = 0;
  ASSERT_TRUE(s.Read(b));
  EXPECT_EQ(b, 0x33);

  // Skips stop at the end.
  EXPECT_FALSE(s.IgnoreBits(17));
  EXPECT_EQ(s.GetReadOffset(), 32u);
  EXPECT_EQ(s.GetNumberOfUnreadBits(), 0u);
  s.ResetReadPointer();
  EXPECT_TRUE(s.IgnoreBytes(4));
  EXPECT_FALSE(s.IgnoreBytes(0xFFFFFFFFu));
  EXPECT_EQ(s.GetReadOffset(), 32u);

  // Writing behind an earlier write position re-frames the stream there and
  // pulls back a read position that lay past the new end.
  ASSERT_TRUE(s.SetWriteOffset(8));
  EXPECT_EQ(s.GetReadOffset(), 8u);
  s.Write(uint16_t{0xBEEF});
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x44, 0xEF, 0xBE}));
  EXPECT_FALSE(s.SetWriteOffset(s.GetNumberOfBitsAllocated() + 1));
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 24u);
}

// An in-place rewrite at an odd bit position keeps the bits on both sides.
TEST(BitStreamPositions, UnalignedRewriteKeepsNeighbouringBits) {
  const uint8_t original[3] = {0xFF, 0xFF, 0xFF};
  BitStream s(original, 3, true);
  ASSERT_TRUE(s.SetWriteOffset(5));
  s.Write(uint8_t{0x00});
  ASSERT_TRUE(s.SetWriteOffset(24));
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0xF8, 0x07, 0xFF}));
}

TEST(BitStreamBuffers, EmptyStream) {
  BitStream s;
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 0u);
  EXPECT_EQ(s.GetNumberOfBytesUsed(), 0u);
  EXPECT_NE(s.GetData(), nullptr);
  EXPECT_TRUE(s.OwnsData());
  uint8_t v = 3;
  EXPECT_FALSE(s.Read(v));
  EXPECT_EQ(v, 3);

  const BitStream fromNull(nullptr, 10, false);
  EXPECT_EQ(fromNull.GetNumberOfBitsUsed(), 0u);
  EXPECT_TRUE(fromNull.OwnsData());
}

TEST(BitStreamBuffers, CopyIsIndependentOfTheSource) {
  uint8_t source[3] = {1, 2, 3};
  BitStream s(source, 3, true);
  source[0] = 9;
  uint8_t v = 0;
  ASSERT_TRUE(s.Read(v));
  EXPECT_EQ(v, 1);
  EXPECT_NE(s.GetData(), source);

  const BitStream twin(s);
  s.GetData()[1] = 7;
  EXPECT_EQ(twin.GetData()[1], 2);
  EXPECT_EQ(twin.GetReadOffset(), 8u);
}

// A copy's buffer past the copied bytes reads as zeros after a forward
// SetWriteOffset, whether the copy fits inline or not and whatever the stack
// held before.
TEST(BitStreamBuffers, BytesPastACopyAreZero) {
  for (const uint32_t length : {1u, 200u, 256u, 300u}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> source(length, 0xA5);
    alignas(BitStream) unsigned char storage[sizeof(BitStream)];
    std::memset(storage, 0xCC, sizeof storage);
    auto* s = new (storage) BitStream(source.data(), length, true);
    const uint32_t allocated = s->GetNumberOfBitsAllocated() / 8;
    ASSERT_GE(allocated, length);
    ASSERT_TRUE(s->SetWriteOffset(allocated * 8));
    const uint8_t* d = s->GetData();
    for (uint32_t i = 0; i < allocated; ++i) ASSERT_EQ(d[i], i < length ? 0xA5 : 0x00) << i;
    s->~BitStream();
  }
}

TEST(BitStreamBuffers, ForeignBytesAreRewrittenInPlaceAndNeverGrown) {
  uint8_t packet[4] = {0x20, 0x01, 0x00, 0x00};
  {
    BitStream s(packet, sizeof packet, false);
    EXPECT_FALSE(s.OwnsData());
    EXPECT_EQ(s.GetData(), packet);
    EXPECT_EQ(s.GetNumberOfBitsUsed(), 32u);

    // Observer-style rewrite of bytes 1..2, then the end restored.
    ASSERT_TRUE(s.SetWriteOffset(8));
    s.Write(uint16_t{0xCAFE});
    ASSERT_TRUE(s.SetWriteOffset(32));
    EXPECT_EQ(packet[1], 0xFE);
    EXPECT_EQ(packet[2], 0xCA);

    // Full: a write past the caller's bytes fails and changes nothing.
    EXPECT_FALSE(s.Write(true));
    EXPECT_FALSE(s.WriteCompressed(5));
    EXPECT_EQ(s.GetNumberOfBitsUsed(), 32u);
    EXPECT_EQ(s.GetData(), packet);

    // A reset stream refills the same bytes and fails only at their end.
    s.Reset();
    EXPECT_TRUE(s.Write(uint32_t{0x04030201}));
    EXPECT_FALSE(s.Write(uint8_t{5}));
    EXPECT_EQ(s.GetData(), packet);
  }  // the destructor must not free the caller's array (ASan would report it)
  EXPECT_EQ(packet[0], 0x01);
  EXPECT_EQ(packet[3], 0x04);
}

TEST(BitStreamBuffers, GrowsPastTheInlineBufferKeepingEveryBit) {
  BitStream s;
  s.Write(true);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(s.Write(i));
  EXPECT_EQ(s.GetNumberOfBitsUsed(), 1u + 32u * 1000u);
  EXPECT_GE(s.GetNumberOfBitsAllocated(), s.GetNumberOfBitsUsed());
  bool b;
  ASSERT_TRUE(s.Read(b));
  for (uint32_t i = 0; i < 1000; ++i) {
    uint32_t v = 0;
    ASSERT_TRUE(s.Read(v));
    ASSERT_EQ(v, i);
  }

  // A big copy and a reserved stream start on the heap.
  std::vector<uint8_t> big(300, 0xAB);
  BitStream copy(big.data(), 300, true);
  EXPECT_EQ(Bytes(copy), big);
  BitStream reserved(4096);
  EXPECT_GE(reserved.GetNumberOfBitsAllocated(), 4096u * 8u);
  EXPECT_EQ(reserved.GetNumberOfBitsUsed(), 0u);
}

TEST(BitStreamBuffers, AppendingAStreamCopiesItsBits) {
  BitStream payload;
  payload.Write(true);
  payload.Write(uint8_t{0x81});
  BitStream framed;
  framed.Write(uint8_t{3});
  framed.Write(payload);
  EXPECT_EQ(Bytes(framed), (std::vector<uint8_t>{0x03, 0xC0, 0x80}));
  EXPECT_EQ(framed.GetNumberOfBitsUsed(), 17u);

  framed.Write(framed);  // appending to itself doubles it
  EXPECT_EQ(framed.GetNumberOfBitsUsed(), 34u);
}

}  // namespace
