// The detours' own logic on the host: SA:MP's functions are plain fakes set as
// trampolines (the 32-bit conventions and the real hooks are the x86 tier's).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "samp/rak_callbacks.h"
#include "samp/rak_connection.h"
#include "samp/rak_detours.h"
#include "samp/rak_hooks.h"
#include "wire/bitstream.h"
#include "samp/sdk_log.h"
#include "support/sim_memory.h"

namespace kx::sdk {
namespace {

using Bytes = std::vector<uint8_t>;

// One call as FakeHandle saw it. The port is kept as the full 32-bit argument, so a detour that
// narrowed it to 16 bits would show.
struct HandleCall {
  void* self;
  Bytes bytes;
  uint32_t address;
  uint32_t portWord;
};
std::vector<HandleCall> g_handled;
// Sits behind the detour as its trampoline, so an entry in g_handled means the packet was let
// through. The bytes are copied during the call, which keeps later checks independent of the
// caller's buffer. It returns true, so a false from the detour is the detour's own answer.
bool FakeHandle(void* self, const char* data, int32_t length, uint32_t address, uint32_t portWord) {
  g_handled.push_back({self, Bytes(data, data + length), address, portWord});
  return true;
}

struct ConnectCall {
  std::string host;
  uint16_t serverPort, clientPort;
  uint32_t a, b;
};
std::vector<ConnectCall> g_connects;
// SetUp does not reset this, so a test that sets it to false has to put it back.
bool g_connectResult = true;
bool FakeConnect(void*, const char* host, uint16_t serverPort, uint16_t clientPort, uint32_t a, uint32_t b) {
  g_connects.push_back({host, serverPort, clientPort, a, b});
  return g_connectResult;
}
// Runs on across tests; compare it with a value read beforehand.
int g_disconnects = 0;
void FakeDisconnect(void*, uint32_t, uint8_t) { ++g_disconnects; }

// The process-wide lists only grow: one forwarding callback, switched per test.
std::function<bool(const RpcContext&)> g_incoming;
// The static local's initialiser runs once per process however many tests call this, so one RPC
// does not reach g_incoming twice. An empty g_incoming answers true, which lets the RPC pass.
void RegisterForwarder() {
  static const bool once = [] {
    RegisterRpcCallback(kIncomingRpc, [](const RpcContext& c) { return g_incoming ? g_incoming(c) : true; });
    return true;
  }();
  (void)once;
}

class RakDetours : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogEnabled(false);  // the lines are the x86 test's to check
    RegisterForwarder();
    g_incoming = nullptr;
    g_handled.clear();
    g_connects.clear();
    // Copied before the fakes go in, so TearDown can put back the state found here.
    saved_ = HookState();
    HookState().handleRpcTrampoline = reinterpret_cast<void*>(&FakeHandle);
    HookState().incomingInstalled = true;
    HookState().trampoline[kSlotConnect] = reinterpret_cast<void*>(&FakeConnect);
    HookState().trampoline[kSlotDisconnect] = reinterpret_cast<void*>(&FakeDisconnect);
  }
  void TearDown() override {
    HookState() = saved_;
    // Test lambdas capture locals by reference. The forwarder stays registered, so a lambda left
    // here could be called after its locals are gone.
    g_incoming = nullptr;
  }
  bool Deliver(const Bytes& packet, uint32_t address = 0x0100007F, uint32_t portWord = 7777) {
    return HookHandleRpcPacket(&receiver_, reinterpret_cast<const char*>(packet.data()),
                               static_cast<int32_t>(packet.size()), address, portWord);
  }

  int receiver_ = 0;
  RakHookState saved_;
};

// Packet id 0x14, RPC 0x5A, 24 bits: AB CD EF.
const Bytes kPlain = {0x14, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0};

// The length in kPlain is in RakNet's compressed form. 24 is 0x18: three 1 bits stand for the zero
// high bytes, a 0 bit says the low byte follows in full, then comes 00011000. Together that is
// 1110 0001 1000, or E1 8, so the payload starts in the middle of a byte.
TEST_F(RakDetours, IncomingRpcReachesSaMpRewrittenOrNotAtAll) {
  std::vector<int> ids;
  g_incoming = [&](const RpcContext& c) {
    ids.push_back(c.id);
    EXPECT_EQ(c.client, &receiver_);
    EXPECT_EQ(c.stream->GetNumberOfBitsUsed(), 24u);
    // The stream begins at the payload, so index 1 is CD even though CD lies across two bytes of
    // the packet.
    c.stream->GetData()[1] = 0x00;  // rewrite CD in place
    return true;
  };
  // The low half of the port word is 7777 (0x1E61); the upper half is filler that must survive.
  EXPECT_TRUE(Deliver(kPlain, 0x0A000001, 0xABCD1E61));
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(g_handled[0].self, &receiver_);
  // AB 00 EF written after the half byte 8 gives 8A B0 0E F0.
  EXPECT_EQ(g_handled[0].bytes, (Bytes{0x14, 0x5A, 0xE1, 0x8A, 0xB0, 0x0E, 0xF0}));
  EXPECT_EQ(g_handled[0].address, 0x0A000001u);
  EXPECT_EQ(g_handled[0].portWord, 0xABCD1E61u);  // the whole stack word, as it came
  EXPECT_EQ(ids, (std::vector<int>{0x5A}));

  g_incoming = [](const RpcContext&) { return false; };
  EXPECT_FALSE(Deliver(kPlain));
  EXPECT_EQ(g_handled.size(), 1u);
}

TEST_F(RakDetours, BadFramingIsDroppedOrPassedRawWithoutCallbacks) {
  int calls = 0;
  g_incoming = [&](const RpcContext&) { ++calls; return true; };
  // The length still says 24 bits, but after its own 12 bits only 12 are left.
  EXPECT_FALSE(Deliver({0x14, 0x5A, 0xE1, 0x8A, 0xBC}));  // truncated: dropped
  EXPECT_TRUE(g_handled.empty());
  // Ends right after the RPC id, so there is no length to hold the payload against.
  const Bytes noLength = {0x14, 0x5A};
  EXPECT_TRUE(Deliver(noLength));  // raw
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(g_handled[0].bytes, noLength);
  EXPECT_EQ(calls, 0);
  // Null data or a non-positive length go straight through.
  EXPECT_TRUE(HookHandleRpcPacket(&receiver_, "x", 0, 1, 2));
  EXPECT_EQ(g_handled.size(), 2u);
}

// The exception has to end inside the detour, and the packet still reaches the trampoline byte for
// byte.
TEST_F(RakDetours, AThrowingCallbackCountsAsPass) {
  g_incoming = [](const RpcContext&) -> bool { throw std::runtime_error("bug"); };
  EXPECT_TRUE(Deliver(kPlain));
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(g_handled[0].bytes, kPlain);
}

TEST_F(RakDetours, ReplayFeedsSaMpPastTheCallbacksWithTheLastSender) {
  // A replay needs a receiver to call. Clearing it gives the state before the first packet,
  // whatever the saved state held.
  HookState().lastReceiver = nullptr;
  ReplayBlockedRpc(0x3D, nullptr, 0);  // nothing seen yet
  EXPECT_TRUE(g_handled.empty());

  g_incoming = [](const RpcContext&) { return false; };
  // A withheld packet still leaves its receiver, address and port word behind; the replay below is
  // sent with them.
  EXPECT_FALSE(Deliver(kPlain, 0x11223344, 0x2222));
  const Bytes payload = {0xAB, 0xCD, 0xEF};
  ReplayBlockedRpc(0x5A, payload.data(), 3);
  ASSERT_EQ(g_handled.size(), 1u);
  EXPECT_EQ(g_handled[0].self, &receiver_);
  // The framing is built afresh from the 3 payload bytes (24 bits) and matches kPlain except for
  // the first byte, which is 0x00. The blocking callback is still set, so arriving here shows that
  // the replay goes round it.
  EXPECT_EQ(g_handled[0].bytes, (Bytes{0x00, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0}));
  EXPECT_EQ(g_handled[0].address, 0x11223344u);
  EXPECT_EQ(g_handled[0].portWord, 0x2222u);

  // The receiver is still known, but with the incoming hook marked as not installed the replay
  // must do nothing.
  HookState().incomingInstalled = false;
  ReplayBlockedRpc(0x5A, payload.data(), 3);
  EXPECT_EQ(g_handled.size(), 1u);
}

// Remembers the longest read, so a copy sized by an unchecked length shows.
class LongestReadMemory : public qv::test::SimMemory {
 public:
  // Notes the size before the read is tried, so a read that fails counts too.
  bool Read(uint32_t addr, void* out, size_t n) override {
    if (n > longest) longest = n;
    return SimMemory::Read(addr, out, n);
  }
  size_t longest = 0;
};

std::vector<uint32_t> g_receiveQueue;
// Gives out the queued addresses front first, then null. They are simulated 32-bit addresses
// widened to pointers, so they must not be dereferenced directly.
void* FakeReceive(void*) {
  if (g_receiveQueue.empty()) return nullptr;
  const uint32_t next = g_receiveQueue.front();
  g_receiveQueue.erase(g_receiveQueue.begin());
  return reinterpret_cast<void*>(static_cast<uintptr_t>(next));
}

TEST_F(RakDetours, APacketLengthPastTheBitStreamLimitIsPassedOnUncopied) {
  // Static because the callback registered below stays for the process, longer than this test's
  // locals.
  static std::function<bool(const PacketContext&)> incomingPacket;
  static const bool once = [] {
    RegisterPacketCallback(kIncomingPacket, [](const PacketContext& c) { return incomingPacket ? incomingPacket(c) : true; });
    return true;
  }();
  (void)once;
  LongestReadMemory mem;
  qv::test::ScopedMemBinding bind(mem);
  mem.Map(0x5000, 0x100);
  mem.Object(0x5000, kPacket.size).U32(kPacket.data, 0x5080);
  mem.Poke(0x5080, {0xAA, 1, 2, 3});
  HookState().trampoline[kSlotReceive] = reinterpret_cast<void*>(&FakeReceive);
  int offered = 0;
  incomingPacket = [&](const PacketContext&) { ++offered; return false; };
  struct Case {
    uint32_t length;
    int offered;
  };
  // One byte past the limit must not be offered to the callback; the 4-byte packet is offered once
  // and withheld.
  for (const Case& c : {Case{RakNet::BitStream::kMaxBytes + 1u, 0}, Case{4, 1}}) {
    offered = 0;
    mem.longest = 0;
    mem.PokeValue<uint32_t>(0x5000 + kPacket.length, c.length);
    g_receiveQueue = {0x5000};
    const void* got = HookReceive(&receiver_);
    EXPECT_EQ(offered, c.offered) << c.length;
    EXPECT_LE(mem.longest, 4u) << c.length;
    // A refused length reaches SA:MP as it came; a withheld packet is released.
    EXPECT_EQ(got, c.offered == 0 ? reinterpret_cast<void*>(uintptr_t{0x5000}) : nullptr) << c.length;
  }
  // The lambda refers to the local offered, which is about to go.
  incomingPacket = nullptr;
}

TEST_F(RakDetours, ConnectKeepsAHostCutToSixtyThreeCharactersAndPassesTheCallersText) {
  // 63 characters just fit before the terminator at host[63], 64 is the first length to be cut,
  // and 200 doubles as the refused connect, which is recorded but not marked connected.
  for (size_t length : {size_t{63}, size_t{64}, size_t{200}}) {
    g_connects.clear();
    const std::string host(length, 'h');
    g_connectResult = length != 200;
    EXPECT_EQ(HookConnect(&receiver_, host.c_str(), 7777, 8888, 5, 6), g_connectResult);
    ASSERT_EQ(g_connects.size(), 1u);
    EXPECT_EQ(g_connects[0].host, host);
    const ConnectionInfo* info = GetConnectionInfo();
    EXPECT_EQ(std::string(info->host), host.substr(0, 63));
    EXPECT_EQ(info->host[63], '\0');
    EXPECT_EQ(info->serverPort, 7777);
    EXPECT_EQ(info->clientPort, 8888);
    EXPECT_EQ(info->depreciated, 5u);
    EXPECT_EQ(info->threadSleepTimer, 6u);
    EXPECT_EQ(info->connected, g_connectResult);
  }
  // The record still holds 63 h's from the loop, so a short host also shows that no old tail
  // remains.
  g_connectResult = true;
  HookConnect(&receiver_, "short.example", 1, 2, 0, 0);
  EXPECT_STREQ(GetConnectionInfo()->host, "short.example");
  EXPECT_TRUE(GetConnectionInfo()->connected);
  const int before = g_disconnects;
  HookDisconnect(&receiver_, 300, 0);
  EXPECT_EQ(g_disconnects, before + 1);
  EXPECT_FALSE(GetConnectionInfo()->connected);
}

}  // namespace
}  // namespace kx::sdk
