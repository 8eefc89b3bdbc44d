// The RakNet hooks on real 32-bit code: a fake RakNet client inside a samp.dll
// image of build R5, hooked by InitRakNetHooks, driven through the wrapper and
// SA:MP's own entry points with hand-pushed thiscall frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_rak_client.h"
#include "samp/rak_callbacks.h"
#include "samp/rak_client.h"
#include "samp/rak_hooks.h"
#include "samp/rak_interface.h"
#include "wire/bitstream.h"
#include "samp/sdk_log.h"
#include "support/sdk_log_capture.h"
#include "support/raw_call_x86.h"

namespace kx::sdk {
namespace {

using qv::test::CallRaw;
using qv::test::SimRakClient;
using qv::test::RawCallFrame;
using Bytes = std::vector<uint8_t>;

// Raw call frames carry 32-bit words, so pointers go in as numbers; nothing is lost, because this
// test runs as 32-bit code.
uint32_t W(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint8_t FirstByte(uint32_t at) { return *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(at)); }

// The lists only grow: one forwarder per kind, switched per test.
std::function<bool(const RpcContext&)> g_rpc[2];
// In both arrays index 0 is the outgoing direction and index 1 the incoming one. An empty slot
// answers true, which lets the traffic through.
std::function<bool(const PacketContext&)> g_packet[2];

// What the single installation left behind, kept so that each test can assert on it without
// installing again.
struct Installed {
  std::unique_ptr<qv::test::SdkLogCapture> capture;
  bool mapped = false;
  bool first = false;
  bool second = false;
  std::string log;
};

// Once per process: hooks cannot be taken off again.
Installed& Hooked() {
  // The static runs the lambda on first use and the object is never deleted, so the log capture
  // outlives all tests. If mapping fails, it returns before any callback or hook is set, with
  // first still false.
  static Installed* s = [] {
    auto* in = new Installed;
    in->capture = std::make_unique<qv::test::SdkLogCapture>();
    in->mapped = SimRakClient::Install(SampVersion::R5);
    if (!in->mapped) return in;
    // The forwarders look up the current function at call time, so a test changes behaviour by
    // assigning g_rpc or g_packet and never registers anything itself.
    RegisterRpcCallback(kOutgoingRpc, [](const RpcContext& c) { return g_rpc[0] ? g_rpc[0](c) : true; });
    RegisterRpcCallback(kIncomingRpc, [](const RpcContext& c) { return g_rpc[1] ? g_rpc[1](c) : true; });
    RegisterPacketCallback(kOutgoingPacket, [](const PacketContext& c) { return g_packet[0] ? g_packet[0](c) : true; });
    RegisterPacketCallback(kIncomingPacket, [](const PacketContext& c) { return g_packet[1] ? g_packet[1](c) : true; });
    in->first = InitRakNetHooks();
    // The repeated call is deliberate: its false result and its log line are checked by the first
    // test.
    in->second = InitRakNetHooks();
    // A snapshot of the text up to here; the capture itself keeps growing as later tests log.
    in->log = in->capture->Text();
    return in;
  }();
  return *s;
}

// Tests share one hooked image and one client, so each must start with no callbacks, no recorded
// calls and no pending packets.
class RakHooksX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls into an image that
    // was not mapped or hooked.
    ASSERT_TRUE(Hooked().mapped) << "samp.dll's range could not be mapped";
    ASSERT_TRUE(Hooked().first);
    client_ = GetKXRakClient();
    ASSERT_NE(client_, nullptr);
    for (auto& f : g_rpc) f = nullptr;
    for (auto& f : g_packet) f = nullptr;
    SimRakClient::Calls().clear();
    SimRakClient::PendingPackets().clear();
  }
  void TearDown() override {
    // Test callbacks capture locals by reference; one left installed would point into a dead stack
    // frame.
    for (auto& f : g_rpc) f = nullptr;
    for (auto& f : g_packet) f = nullptr;
  }

  // A thiscall through the wrapper's slot with hand-pushed arguments.
  qv::test::RawCallResult CallSlot(uint32_t slot, std::vector<uint32_t> args) {
    RawCallFrame f{};
    f.target = W(client_->wrapper.vtable[slot]);
    // Under thiscall the object pointer travels in ecx and the rest on the stack. It is the
    // wrapper's address here, and the wrapper has to swap in SA:MP's own object.
    f.ecx = W(&client_->wrapper);
    f.argCount = static_cast<uint32_t>(args.size());
    for (size_t i = 0; i < args.size(); ++i) f.args[i] = args[i];
    return CallRaw(f);
  }
  // Calls the hooked incoming routine the way SA:MP would: packet bytes, length in bytes, then two
  // words that must arrive unchanged. The double records the packet as bytes, so args[2] and
  // args[3] here come back as args[1] and args[2] of the recorded call.
  qv::test::RawCallResult Deliver(const Bytes& packet, uint32_t receiver = SimRakClient::kInterface) {
    RawCallFrame f{};
    f.target = SimRakClient::HandleRpcStub();
    f.ecx = receiver;
    f.argCount = 4;
    f.args[0] = W(packet.data());
    f.args[1] = static_cast<uint32_t>(packet.size());
    f.args[2] = 0x0100007F;
    f.args[3] = 7777;
    return CallRaw(f);
  }

  KXRakClient* client_ = nullptr;
};

TEST_F(RakHooksX86, InitHooksTheEightFunctionsAndTheIncomingRoutineOnce) {
  EXPECT_EQ(client_->originalInterface, SimRakClient::kInterface);
  EXPECT_EQ(client_->originalVtable, SimRakClient::kTable);
  for (uint32_t slot = 0; slot < kRakClientSlotCount; ++slot) {
    const bool hooked = slot == 1 || slot == 2 || slot == 6 || slot == 7 || slot == 8 || slot == 25 || slot == 26 ||
                        slot == 27;
    // 0xE9 is the x86 relative jump a hook writes over the entry. An untouched stub still starts
    // with 0xB8, a move of a constant into eax.
    EXPECT_EQ(FirstByte(SimRakClient::StubOf(slot)), hooked ? 0xE9 : 0xB8) << "slot " << slot;
  }
  EXPECT_EQ(FirstByte(SimRakClient::HandleRpcStub()), 0xE9);
  EXPECT_FALSE(Hooked().second);
  const std::string& log = Hooked().log;
  EXPECT_NE(log.find("[kx::sdk] Detected SAMP version: 0.3.7-R5"), std::string::npos) << log;
  EXPECT_NE(log.find("[kx::sdk] All RakNet function hooks attached successfully"), std::string::npos) << log;
  EXPECT_NE(log.find("[kx::sdk] RakNet hooks initialized successfully. Incoming RPC support: YES"), std::string::npos);
  EXPECT_NE(log.find("[kx::sdk] RakNet hooks already initialized."), std::string::npos) << log;
}

TEST_F(RakHooksX86, EveryWrapperSlotReachesItsDoubleWithTheOriginalObjectArgumentsAndStack) {
  RakNet::BitStream stream;
  stream.Write(uint8_t{0x42});
  // Eight bytes before the terminator, which is why the calls below pass 8 where bytes are counted
  // and 64 where bits are.
  const char data[] = "\x42payload";
  int32_t id = 0x33;
  // A null packet ends Receive after one call of the double, as the count of one below requires.
  SimRakClient::PendingPackets().push_back(nullptr);
  for (uint32_t slot = 1; slot < kRakClientSlotCount; ++slot) {
    std::vector<uint32_t> args;
    switch (slot) {
      case kSlotConnect: args = {W("host.example"), 7777, 8888, 5, 6}; break;
      case kSlotDisconnect: args = {300, 2}; break;
      case kSlotSendStream: args = {W(&stream), 1, 8, 3}; break;
      case kSlotSendData: args = {W(data), 8, 1, 8, 3}; break;
      case kSlotReceive: args = {}; break;
      case kSlotDeallocatePacket: args = {0xDEAD0}; break;
      case kSlotRpcStream:
      case kSlotRpcStreamAlt: args = {W(&id), W(&stream), 1, 8, 3, 1}; break;
      case kSlotRpcData: args = {W(&id), W(data), 64, 1, 8, 3, 1}; break;
      // The words differ from each other and from slot to slot (slot 10 gets 30 and 50), so
      // swapped or stale arguments would show.
      default: args = {slot * 3, slot * 5}; break;
    }
    SimRakClient::Calls().clear();
    const auto r = CallSlot(slot, args);
    // Zero means the callee popped exactly what was pushed; a wrong pop count would shift the
    // caller's stack.
    EXPECT_EQ(r.espDelta, 0) << "slot " << slot;
    ASSERT_EQ(SimRakClient::Calls().size(), 1u) << "slot " << slot;
    const auto& call = SimRakClient::Calls()[0];
    EXPECT_EQ(call.slot, slot);
    EXPECT_EQ(call.self, SimRakClient::kInterface) << "slot " << slot;
    // The double may record more than was pushed: for a stream RPC it adds the id it read through
    // the pointer as a seventh word.
    ASSERT_GE(call.args.size(), args.size()) << "slot " << slot;
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(call.args[i], args[i]) << "slot " << slot << " arg " << i;
    if (args.size() == 2 && slot != kSlotDisconnect) {
      // The double's result must survive the forwarding in eax, for instance 0x100A for slot 10.
      EXPECT_EQ(r.eax, 0x1000 + slot);
    }
  }
  // Slot 0 is the wrapper's own: it reaches nothing of SA:MP's.
  SimRakClient::Calls().clear();
  const auto r = CallSlot(0, {1});
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(r.eax, W(&client_->wrapper));
  EXPECT_TRUE(SimRakClient::Calls().empty());
}

TEST_F(RakHooksX86, ClientRpcRunsOutgoingCallbacksThenSaMpWithTheIdWidened) {
  RakNet::BitStream stream;
  stream.Write(uint32_t{0xCAFEF00D});
  std::vector<int> seen;
  g_rpc[0] = [&](const RpcContext& c) {
    seen.push_back(c.id);
    EXPECT_EQ(c.stream, &stream);
    EXPECT_EQ(W(c.client), SimRakClient::kInterface);
    uint32_t v = 0;
    c.stream->Read(v);  // the send rewinds it
    return c.id != 0x99;
  };
  EXPECT_TRUE(client_->RPC(0xF7, &stream, 1, 9, 4, true));
  ASSERT_EQ(SimRakClient::Calls().size(), 1u);
  const auto& call = SimRakClient::Calls()[0];
  EXPECT_EQ(call.slot, kSlotRpcStream);
  EXPECT_EQ(call.args[1], W(&stream));
  // SA:MP takes the id by pointer and reads four bytes, so the upper three must be zero. Sign
  // extension of 0xF7 would give 0xFFFFFFF7 here.
  EXPECT_EQ(call.args[6], 0xF7u);  // all four bytes the double read
  EXPECT_EQ(stream.GetReadOffset(), 0u);
  EXPECT_FALSE(client_->RPC(0x99, &stream, 1, 9, 4, true));
  // Still one call: the callback saw 0x99 and answered false, so the send stopped before SA:MP.
  EXPECT_EQ(SimRakClient::Calls().size(), 1u);
  EXPECT_EQ(seen, (std::vector<int>{0xF7, 0x99}));
  EXPECT_FALSE(client_->RPC(0x10, nullptr, 1, 9, 4, true));
}

TEST_F(RakHooksX86, OutgoingCallbacksRewriteTheCallersBytesButOnlyACopyOfRpcData) {
  char data[] = "\x10\x20\x30";
  g_packet[0] = [](const PacketContext& c) {
    EXPECT_EQ(c.id, 0x10);
    c.stream->GetData()[1] = 0x77;
    return true;
  };
  g_rpc[0] = [](const RpcContext& c) {
    c.stream->GetData()[0] = 0x66;
    return true;
  };
  int32_t id = 0x21;
  CallSlot(kSlotSendData, {W(data), 3, 1, 8, 0});
  CallSlot(kSlotRpcData, {W(&id), W(data), 24, 1, 8, 0, 0});
  ASSERT_EQ(SimRakClient::Calls().size(), 2u);
  EXPECT_EQ(SimRakClient::Calls()[0].bytes, (Bytes{0x10, 0x77, 0x30}));
  // 0x77 is still in data from the packet send before, since that callback wrote into the caller's
  // buffer. The RPC callback's 0x66 is absent, because it went into a copy that is not sent.
  EXPECT_EQ(SimRakClient::Calls()[1].bytes, (Bytes{0x10, 0x77, 0x30}));

  g_packet[0] = [](const PacketContext&) { return false; };
  SimRakClient::Calls().clear();
  RakNet::BitStream stream;
  stream.Write(uint8_t{0x10});
  // A bool comes back in the low byte of eax; the other three bytes carry no meaning and are
  // masked off.
  EXPECT_EQ(CallSlot(kSlotSendStream, {W(&stream), 1, 8, 0}).eax & 0xFF, 0u);
  EXPECT_EQ(CallSlot(kSlotSendData, {W(data), 3, 1, 8, 0}).eax & 0xFF, 0u);
  EXPECT_TRUE(SimRakClient::Calls().empty());
}

// A packet record in our memory, as SA:MP's Receive hands it out.
struct PacketRecord {
  // Field order and types fix the offsets the hook reads. In 32-bit code two padding bytes follow
  // both index and port, putting address at 4, length at 12 and data at 20.
  uint16_t index = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t length = 0;
  uint32_t bitSize = 0;
  uint8_t* data = nullptr;
  bool deleteData = false;
};

TEST_F(RakHooksX86, AWithheldPacketIsReleasedAndTheNextOfferedInTheSameReceive) {
  uint8_t a[] = {0xAA, 1}, b[] = {0xAA, 2}, c[] = {0xBB, 3};
  PacketRecord pa{0, 0, 0, 2, 16, a}, pb{0, 0, 0, 2, 16, b}, pc{0, 0, 0, 2, 16, c}, empty{};
  g_packet[1] = [](const PacketContext& ctx) {
    // Each packet offered must come with its stream at the start, also after an earlier one was
    // withheld.
    EXPECT_EQ(ctx.stream->GetReadOffset(), 0u);
    return ctx.id != 0xAA;
  };
  for (void* p : {static_cast<void*>(&pa), static_cast<void*>(&pb), static_cast<void*>(&pc)}) {
    SimRakClient::PendingPackets().push_back(p);
  }
  auto r = CallSlot(kSlotReceive, {});
  EXPECT_EQ(r.eax, W(&pc));
  EXPECT_EQ(r.espDelta, 0);
  std::vector<uint32_t> released;
  for (const auto& call : SimRakClient::Calls()) {
    if (call.slot == kSlotDeallocatePacket) released.push_back(call.args[0]);
  }
  // The caller never sees a withheld packet and so cannot free it; the hook hands each back
  // through DeallocatePacket, in the order received.
  EXPECT_EQ(released, (std::vector<uint32_t>{W(&pa), W(&pb)}));

  // All withheld: nothing; an empty packet is handed on without callbacks.
  SimRakClient::PendingPackets().push_back(&pa);
  EXPECT_EQ(CallSlot(kSlotReceive, {}).eax, 0u);
  SimRakClient::PendingPackets().push_back(&empty);
  EXPECT_EQ(CallSlot(kSlotReceive, {}).eax, W(&empty));
}

TEST_F(RakHooksX86, IncomingRpcPassesCallbacksRewrittenAndAFalseKeepsSaMpsRoutineFromRunning) {
  // Packet id 0x14, RPC 0x5A, 24 bits: AB CD EF.
  const Bytes packet = {0x14, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0};
  g_rpc[1] = [](const RpcContext& c) {
    EXPECT_EQ(W(c.client), SimRakClient::kInterface);
    c.stream->GetData()[1] = 0x00;
    return true;
  };
  auto r = Deliver(packet);
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(r.eax & 0xFF, 1u);
  ASSERT_EQ(SimRakClient::Calls().size(), 1u);
  EXPECT_EQ(SimRakClient::Calls()[0].self, SimRakClient::kInterface);
  // The length ends in the middle of a byte, so the payload sits four bits off. Clearing its
  // second byte turns AB CD EF into AB 00 EF, and BC DE becomes B0 0E in the packet.
  EXPECT_EQ(SimRakClient::Calls()[0].bytes, (Bytes{0x14, 0x5A, 0xE1, 0x8A, 0xB0, 0x0E, 0xF0}));
  EXPECT_EQ(SimRakClient::Calls()[0].args[1], 0x0100007Fu);
  EXPECT_EQ(SimRakClient::Calls()[0].args[2], 7777u);

  g_rpc[1] = [](const RpcContext&) { return false; };
  SimRakClient::Calls().clear();
  r = Deliver(packet);
  EXPECT_EQ(r.espDelta, 0);
  EXPECT_EQ(r.eax & 0xFF, 0u);
  EXPECT_TRUE(SimRakClient::Calls().empty());
  EXPECT_NE(Hooked().capture->Text().find("[kx::sdk] RPC ID 90 blocked by callback"), std::string::npos);

  // What was withheld can be fed to SA:MP afterwards, past the callbacks.
  const Bytes payload = {0xAB, 0xCD, 0xEF};
  // The callback that answers false is still installed, so the recorded call proves the replay
  // does not pass through it.
  ReplayBlockedRpc(0x5A, payload.data(), 3);
  ASSERT_EQ(SimRakClient::Calls().size(), 1u);
  // Same framing as the delivered packet, except that a replay starts with 0x00 in place of the
  // packet id.
  EXPECT_EQ(SimRakClient::Calls()[0].bytes, (Bytes{0x00, 0x5A, 0xE1, 0x8A, 0xBC, 0xDE, 0xF0}));
}

TEST_F(RakHooksX86, TruncatedRpcLinesStopAfterTheFirstTen) {
  const std::string line = "[kx::sdk] Failed to read RPC data bits";
  auto lines = [&] {
    const std::string text = Hooked().capture->Text();
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  // The capture is shared by the whole process, so only the growth during this test counts.
  const size_t before = lines();
  // 24 bits declared, 12 there: dropped before SA:MP sees it.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Deliver({0x14, 0x5A, 0xE1, 0x8A, 0xBC}).eax & 0xFF, 0u);
  EXPECT_TRUE(SimRakClient::Calls().empty());
  // All twelve deliveries were refused, but only ten were logged: the limit applies to the lines,
  // not to the dropping.
  EXPECT_EQ(lines() - before, 10u);
}

TEST_F(RakHooksX86, RearmPutsTheJumpBackOnlyOverTheStockBytes) {
  uint8_t* entry = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(SimRakClient::HandleRpcStub()));
  // Five bytes are the whole jump: the opcode and a four-byte displacement.
  const Bytes hooked(entry, entry + 5);
  EXPECT_EQ(RearmIncomingRpcHook(), RearmResult::kArmed);

  // Someone put SA:MP's own bytes back: the jump returns and the hook works again.
  const Bytes stock = SimRakClient::HandleRpcStock();
  std::memcpy(entry, stock.data(), 5);
  EXPECT_EQ(RearmIncomingRpcHook(), RearmResult::kRearmed);
  EXPECT_EQ(Bytes(entry, entry + 5), hooked);
  int seen = 0;
  g_rpc[1] = [&seen](const RpcContext&) { ++seen; return true; };
  // RPC 0x21 with a compressed length of zero, the shortest packet that still reaches the
  // callbacks.
  Deliver({0x14, 0x21, 0xF0});
  EXPECT_EQ(seen, 1);

  // Anything else there is someone else's: left alone.
  const Bytes foreign = {0x55, 0x8B, 0xEC, 0x90, 0x90};
  std::memcpy(entry, foreign.data(), 5);
  EXPECT_EQ(RearmIncomingRpcHook(), RearmResult::kRefused);
  EXPECT_EQ(Bytes(entry, entry + 5), foreign);
  // Later tests use the same image, so the jump must be back before this one ends.
  std::memcpy(entry, hooked.data(), 5);
}

}  // namespace
}  // namespace kx::sdk
