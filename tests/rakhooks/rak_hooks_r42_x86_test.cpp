// Build R4-2 has no incoming-RPC routine: the client hooks work, incoming-RPC
// callbacks never run, and the plug-in log says once that the private
// protocol cannot start. Its own program: hooks stay for the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/log/log.h"
#include "support/sim_rak_client.h"
#include "samp/rak_callbacks.h"
#include "samp/rak_client.h"
#include "samp/rak_hooks.h"
#include "wire/bitstream.h"
#include "samp/sdk_log.h"
#include "support/fake_os.h"
#include "support/sdk_log_capture.h"

namespace kx::sdk {
namespace {

using qv::test::SimRakClient;

// Counts matches of part in text, moving on one character after each, so overlapping matches count
// too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(RakHooksR42X86, ClientHooksOnlyAndTheSummarySaysNo) {
  qv::test::SdkLogCapture sdkLog;
  qv::test::TempFolder folder;
  const std::string plugLog = folder.File("qv-plugin.log");
  // Opened before the first attach, so the warning checked at the end lands in this file.
  qv::core::Log::Instance().Open(plugLog);
  ASSERT_TRUE(SimRakClient::Install(SampVersion::R4_2));

  int outgoing = 0, incoming = 0, packets = 0;
  RegisterRpcCallback(kOutgoingRpc, [&](const RpcContext&) { ++outgoing; return true; });
  RegisterRpcCallback(kIncomingRpc, [&](const RpcContext&) { ++incoming; return true; });
  RegisterPacketCallback(kIncomingPacket, [&](const PacketContext&) { ++packets; return true; });

  // A function that cannot be hooked fails the attach half-way; once it can
  // be, a retry keeps the hooks already made and completes.
  uint8_t* rpcData = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(SimRakClient::StubOf(kSlotRpcData)));
  // Seven bytes hold the whole stub: five for the mov with its 32-bit value and two for jmp eax.
  uint8_t stock[7];
  std::memcpy(stock, rpcData, sizeof(stock));
  // EB FE is a short jump by -2, back to its own first byte, which the hook engine is expected to
  // refuse.
  rpcData[0] = 0xEB;  // jmp to itself
  rpcData[1] = 0xFE;
  EXPECT_FALSE(InitRakNetHooks());
  // No client is handed out while the attach is incomplete, yet the Connect stub already starts
  // with E9, the jump of a hook made before the failure.
  EXPECT_EQ(GetKXRakClient(), nullptr);
  EXPECT_EQ(*reinterpret_cast<const uint8_t*>(SimRakClient::StubOf(kSlotConnect)), 0xE9);
  EXPECT_EQ(sdkLog.Count("[kx::sdk] Failed to hook RPC(char*)"), 1u) << sdkLog.Text();
  EXPECT_EQ(sdkLog.Count("[kx::sdk] Failed to attach RakNet hooks."), 1u);
  // The stub must be whole again before the retry, which hooks this same address.
  std::memcpy(rpcData, stock, sizeof(stock));

  ASSERT_TRUE(InitRakNetHooks());
  KXRakClient* client = GetKXRakClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(*reinterpret_cast<const uint8_t*>(SimRakClient::StubOf(kSlotRpcStream)), 0xE9);

  RakNet::BitStream stream;
  stream.Write(uint8_t{1});
  EXPECT_TRUE(client->RPC(0x20, &stream, 1, 8, 0, false));
  // Three bytes, matching length 3 and bitSize 24 below. The first is 0x14, the id of an RPC
  // packet, yet on this build it reaches only the packet callback.
  uint8_t bytes[] = {0x14, 0x20, 0xF0};
  // The field order and types must give the layout that the Receive hook reads, so do not reorder
  // them.
  struct {
    uint16_t index = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t length = 3;
    uint32_t bitSize = 24;
    uint8_t* data = nullptr;
    bool deleteData = false;
  } packet;
  packet.data = bytes;
  SimRakClient::PendingPackets().push_back(&packet);
  // Taken from the client's own slot and called on its wrapper. Getting the same pointer back
  // means that the packet was not withheld.
  auto receive = client->Slot<ReceiveFn>(kSlotReceive);
  EXPECT_EQ(receive(&client->wrapper), &packet);
  EXPECT_EQ(outgoing, 1);
  EXPECT_EQ(packets, 1);
  EXPECT_EQ(incoming, 0);
  EXPECT_EQ(RearmIncomingRpcHook(), RearmResult::kNotInstalled);

  // Once attached, another call returns false and adds no second warning: the count of 1 below
  // covers the failed attach, the retry and this call.
  EXPECT_FALSE(InitRakNetHooks());
  const std::string sdk = sdkLog.Text();
  EXPECT_NE(sdk.find("[kx::sdk] SAMP version 0.3.7-R4-2 does not support incoming RPC hooks. Only outgoing hooks "
                     "will be available."),
            std::string::npos)
      << sdk;
  EXPECT_NE(sdk.find("[kx::sdk] RakNet hooks initialized successfully. Incoming RPC support: NO"), std::string::npos);
  const std::string plug = qv::test::ReadWholeFile(plugLog);
  EXPECT_EQ(Count(plug, "the private protocol cannot start"), 1u) << plug;
  EXPECT_NE(plug.find("WRN"), std::string::npos);
}

}  // namespace
}  // namespace kx::sdk
