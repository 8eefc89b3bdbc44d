// The interface's slot numbers, the packet record and the slots' popped bytes,
// each against an independently typed copy.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "samp/rak_client.h"
#include "samp/rak_interface.h"

namespace kx::sdk {
namespace {

// The record as a 32-bit build declares it, the data pointer as its 32-bit word.
struct TypedPacket {
  uint16_t index;
  uint32_t address;
  uint16_t port;
  uint32_t length;
  uint32_t bitSize;
  uint32_t data;
  bool deleteData;
};

// The table as 55 words, named where a slot is used.
struct TypedTable {
  uint32_t destructor;
  uint32_t connect;
  uint32_t disconnect;
  uint32_t unused3to5[3];
  uint32_t sendStream;
  uint32_t sendData;
  uint32_t receive;
  uint32_t deallocatePacket;
  uint32_t unused10to17[8];
  uint32_t isConnected;
  uint32_t unused19to24[6];
  uint32_t rpcStream;
  uint32_t rpcData;
  uint32_t rpcStreamAlt;
  uint32_t unused28to50[23];
  uint32_t getStatistics;
  uint32_t unused52to54[3];
};

TEST(RakLayout, PacketOffsetsMatchATypedRecord) {
  EXPECT_EQ(kPacket.index, offsetof(TypedPacket, index));
  EXPECT_EQ(kPacket.address, offsetof(TypedPacket, address));
  EXPECT_EQ(kPacket.port, offsetof(TypedPacket, port));
  EXPECT_EQ(kPacket.length, offsetof(TypedPacket, length));
  EXPECT_EQ(kPacket.bitSize, offsetof(TypedPacket, bitSize));
  EXPECT_EQ(kPacket.data, offsetof(TypedPacket, data));
  EXPECT_EQ(kPacket.deleteData, offsetof(TypedPacket, deleteData));
  EXPECT_EQ(kPacket.size, sizeof(TypedPacket));
}

TEST(RakLayout, SlotNumbersMatchATypedTable) {
  EXPECT_EQ(sizeof(TypedTable) / 4, kRakClientSlotCount);
  const std::map<std::string, size_t> typed = {
      {"~Wrapper", offsetof(TypedTable, destructor)},
      {"Connect", offsetof(TypedTable, connect)},
      {"Disconnect", offsetof(TypedTable, disconnect)},
      {"Send(BitStream*)", offsetof(TypedTable, sendStream)},
      {"Send(char*)", offsetof(TypedTable, sendData)},
      {"Receive", offsetof(TypedTable, receive)},
      {"DeallocatePacket", offsetof(TypedTable, deallocatePacket)},
      {"IsConnected", offsetof(TypedTable, isConnected)},
      {"RPC(BitStream*)", offsetof(TypedTable, rpcStream)},
      {"RPC(char*)", offsetof(TypedTable, rpcData)},
      {"RPC_", offsetof(TypedTable, rpcStreamAlt)},
      {"GetStatistics", offsetof(TypedTable, getStatistics)},
  };
  // What each slot pops on a 32-bit stack, summed by hand from its arguments.
  const std::map<std::string, uint32_t> popped = {
      {"~Wrapper", 4},     {"Connect", 20},         {"Disconnect", 8},       {"Send(BitStream*)", 16},
      {"Send(char*)", 20}, {"Receive", 0},          {"DeallocatePacket", 4}, {"IsConnected", 0},
      {"RPC(BitStream*)", 24}, {"RPC(char*)", 28},  {"RPC_", 24},            {"GetStatistics", 0},
  };
  ASSERT_EQ(std::size(kUsedSlots), typed.size());
  for (const SlotSignature& s : kUsedSlots) {
    ASSERT_TRUE(typed.count(s.name)) << s.name;
    EXPECT_EQ(s.slot * 4, typed.at(s.name)) << s.name;
    EXPECT_EQ(s.poppedBytes, popped.at(s.name)) << s.name;
  }
}

TEST(RakLayout, TheWrapperPointsBackAtItsClient) {
  KXRakClient client(0x1234, 0x5678);
  EXPECT_EQ(client.wrapper.owner, &client);
  EXPECT_EQ(client.Interface()->vtable, WrapperTable());
  EXPECT_NE(WrapperTable()[0], nullptr);
#if defined(__i386__)
  // The forwarding code reads these words at fixed offsets.
  const auto* base = reinterpret_cast<const uint8_t*>(&client);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&client.originalInterface) - base, 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&client.originalVtable) - base, 4);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&client.wrapper) - base, 8);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&client.wrapper.owner) - base, 12);
  for (uint32_t slot = 1; slot < kRakClientSlotCount; ++slot) EXPECT_NE(WrapperTable()[slot], nullptr) << slot;
#else
  // No forwarding code in a 64-bit build: a send fails instead of jumping nowhere.
  RakNet::BitStream* stream = reinterpret_cast<RakNet::BitStream*>(&client);
  EXPECT_FALSE(client.RPC(1, stream, 1, 8, 0, false));
#endif
  EXPECT_FALSE(client.RPC(1, nullptr, 1, 8, 0, false));
}

}  // namespace
}  // namespace kx::sdk
