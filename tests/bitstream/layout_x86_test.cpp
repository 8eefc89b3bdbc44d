// What 32-bit code that knows only the kit's layout sees of our stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "wire/bitstream.h"

namespace {

struct Fields {
  int32_t bitsUsed, bitsAllocated, readOffset;
  uint32_t data;
  uint8_t copyData;
};

// Copies the fields out of the raw object bytes at fixed offsets, so the checks depend on the
// memory layout and not on accessors. The data pointer is read as four bytes, which holds a whole
// address only in a 32-bit build.
Fields Peek(const RakNet::BitStream& s) {
  const auto* raw = reinterpret_cast<const unsigned char*>(&s);
  Fields f{};
  std::memcpy(&f.bitsUsed, raw + 0, 4);
  std::memcpy(&f.bitsAllocated, raw + 4, 4);
  std::memcpy(&f.readOffset, raw + 8, 4);
  std::memcpy(&f.data, raw + 12, 4);
  f.copyData = raw[16];
  return f;
}

TEST(BitStreamLayout, KitFieldsAtTheirOffsets) {
  RakNet::BitStream s;
  s.Write(uint16_t{0x1234});
  s.Write(true);
  uint8_t skip;
  s.Read(skip);
  Fields f = Peek(s);
  const auto base = reinterpret_cast<uintptr_t>(&s);
  // 16 bits from the integer plus one from the bool.
  EXPECT_EQ(f.bitsUsed, 17);
  EXPECT_EQ(f.bitsAllocated, 256 * 8);
  EXPECT_EQ(f.readOffset, 8);
  EXPECT_EQ(f.data, base + 17);  // small streams live in the inline buffer
  EXPECT_EQ(f.copyData, 1);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&s)[17], 0x34);

  // 17 + 70 * 32 = 2257 bits, more than the inline 2048, so the data must move to another buffer.
  for (int i = 0; i < 70; ++i) s.Write(uint32_t{0});
  f = Peek(s);
  EXPECT_NE(f.data, base + 17);
  EXPECT_EQ(f.data, reinterpret_cast<uintptr_t>(s.GetData()));
  EXPECT_GT(f.bitsAllocated, 256 * 8);

  unsigned char packet[6] = {};
  // With false the stream points at the caller's array, and all 6 * 8 bits count as used at once.
  const RakNet::BitStream foreign(packet, sizeof packet, false);
  f = Peek(foreign);
  EXPECT_EQ(f.data, reinterpret_cast<uintptr_t>(packet));
  EXPECT_EQ(f.copyData, 0);
  EXPECT_EQ(f.bitsUsed, 48);
  EXPECT_EQ(f.bitsAllocated, 48);
}

}  // namespace
