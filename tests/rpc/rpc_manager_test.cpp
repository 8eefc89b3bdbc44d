/*
 * Drives RpcManager through its life with the outside world faked: dispatching incoming RPCs,
 * registering and looking up channel commands, watching the detour, starting up and shutting down.
 * The fixtures build on each other: RpcManagerTest supplies the fake access layer, the log capture
 * and the manager, DetourTest adds simulated memory with the jump byte in it, and InitTest reuses
 * that because Init reports on the detour. Many checks count log lines by a piece of their text,
 * so rewording a message in the manager breaks them.
 */
#include "network/rpc/rpc_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "wire/bitstream.h"
#include "rpc/rpc_fakes.h"
#include "support/log_capture.h"
#include "support/no_access_page.h"
#include "support/sim_memory.h"

namespace {

using qv::network::HandshakeAccepted;
using qv::network::RpcManager;
using qv::test::FakeRpcAccess;
using qv::test::LogCapture;

class RpcManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { HandshakeAccepted.store(false); }
  void TearDown() override { HandshakeAccepted.store(false); }

  bool Dispatch(uint8_t id, RakNet::BitStream* stream) { return mgr->DispatchIncoming({id, stream, nullptr}); }

  // Declared before mgr, which calls into it through FakeRpcAccess::Current() and so has to be
  // destroyed first.
  FakeRpcAccess access;
  LogCapture log;
  std::unique_ptr<RpcManager> mgr = std::make_unique<RpcManager>(FakeRpcAccess::Deps());
};

enum class Slot { None, Observer, Swallow };
// What the handler does after it has read one byte. SuppressThenFault asks for suppression and
// then crashes, to show that the request does not survive the crash.
enum class Body { Ok, Suppress, Fault, SuppressThenFault, Throw };

// One incoming RPC and all its visible effects. Before the handshake a gated id never reaches its
// handler: the swallowing 202 is withheld without being counted as suppressed, and the observed
// 210 is passed on. The challenge 207 is let through early, since the handshake could not proceed
// otherwise.
struct DispatchCase {
  const char* name;
  uint8_t id;
  bool handshake;
  Slot slot;
  Body body;
  bool result;
  uint64_t suppressed;
  bool called;
  // Counted in bits. An observer's read is rewound to 0 so that the next reader starts at the
  // first byte; a swallowing handler's read stays at 8, as nobody reads after it.
  uint32_t readPosition;  // after the call; the handler reads one byte
};

// clang-format off
const DispatchCase kDispatchCases[] = {
  {"ObserverPasses",             171, false, Slot::Observer, Body::Ok,                true,  0, true,  0},
  {"ObserverSuppresses",         171, false, Slot::Observer, Body::Suppress,          false, 1, true,  0},
  {"ChannelBeforeHandshake",     202, false, Slot::Swallow,  Body::Ok,                false, 0, false, 0},
  {"ChallengeBeforeHandshake",   207, false, Slot::Swallow,  Body::Ok,                false, 1, true,  8},
  {"ChannelAfterHandshake",      203, true,  Slot::Swallow,  Body::Ok,                false, 1, true,  8},
  {"ObserverOfGatedIdWaits",     210, false, Slot::Observer, Body::Ok,                true,  0, false, 0},
  {"NoSlotPasses",               255, true,  Slot::None,     Body::Ok,                true,  0, false, 0},
  {"FaultingObserverPasses",     171, false, Slot::Observer, Body::Fault,             true,  0, true,  0},
  {"FaultAfterSuppressPasses",   176, false, Slot::Observer, Body::SuppressThenFault, true,  0, true,  0},
  {"ThrowingSwallowDrops",       203, true,  Slot::Swallow,  Body::Throw,             false, 0, true,  8},
};
// clang-format on
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

// The interface form is needed because RpcManagerTest already derives from Test, which
// TestWithParam would bring in a second time.
class DispatchTable : public RpcManagerTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTable, RoutesCountsAndRestores) {
  const DispatchCase& c = GetParam();
  HandshakeAccepted.store(c.handshake);
  // Reading from this page raises a real access violation, which a C++ throw would not exercise.
  qv::test::NoAccessPage page;
  ASSERT_TRUE(page.Ok());
  bool called = false;
  RpcManager* m = mgr.get();
  const uintptr_t faultAt = page.Address();
  if (c.slot != Slot::None) {
    mgr->RegisterRpc(c.id, c.slot == Slot::Swallow, [&, m, faultAt](RakNet::BitStream* s) {
      called = true;
      uint8_t b = 0;
      s->Read(b);
      if (c.body == Body::Suppress || c.body == Body::SuppressThenFault) m->suppressCurrent = true;
      // The volatile read cannot be optimised away even though its value is unused.
      if (c.body == Body::Fault || c.body == Body::SuppressThenFault) (void)*reinterpret_cast<volatile uint8_t*>(faultAt);
      if (c.body == Body::Throw) throw std::runtime_error("handler");
    });
  }
  const unsigned char bytes[] = {0x11, 0x22};
  RakNet::BitStream stream(bytes, sizeof bytes, true);
  mgr->suppressCurrent = true;  // a stale flag from an earlier call must not count

  EXPECT_EQ(Dispatch(c.id, &stream), c.result);
  EXPECT_EQ(called, c.called);
  // An RPC counts as seen even when the gate holds it back or no slot exists for it.
  EXPECT_EQ(mgr->RpcsSeen(), 1u);
  EXPECT_EQ(mgr->RpcsSuppressed(), c.suppressed);
  EXPECT_EQ(stream.GetReadOffset(), c.readPosition);
  // A C++ exception is caught by the same guard and logged with the same line as a memory fault.
  const bool faulted = c.body == Body::Fault || c.body == Body::SuppressThenFault || c.body == Body::Throw;
  EXPECT_EQ(log.Count("SEH-caught access violation in RPC handler id=" + std::to_string(c.id) + " (#1)"),
            c.called && faulted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rpc, DispatchTable, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a stream the handler is skipped, but the slot's kind still decides the result: the
// observed 171 passes and the swallowed 203 is dropped.
TEST_F(RpcManagerTest, NullStreamNeverReachesTheHandler) {
  HandshakeAccepted.store(true);
  int calls = 0;
  mgr->RegisterRpc(171, false, [&](RakNet::BitStream*) { ++calls; });
  mgr->RegisterRpc(203, true, [&](RakNet::BitStream*) { ++calls; });
  EXPECT_TRUE(Dispatch(171, nullptr));
  EXPECT_FALSE(Dispatch(203, nullptr));
  EXPECT_EQ(calls, 0);
}

TEST_F(RpcManagerTest, FaultLinesFirstFiveThenEveryHundredth) {
  RakNet::BitStream stream;
  // An empty handler faults like any other.
  EXPECT_FALSE(mgr->CallHandlerGuarded(qv::network::RpcHandler{}, &stream, 201));
  mgr->RegisterRpc(207, true, [](RakNet::BitStream*) { throw 1; });
  // The fault number is shared by all ids. The empty handler for 201 took #1, so these 99 calls
  // are #2 to #100, and only #2 to #5 and #100 are logged.
  for (int i = 1; i < 100; ++i) EXPECT_FALSE(Dispatch(207, &stream));
  // The closing bracket is part of the search, so "(#1)" does not also match "(#100)".
  for (int n : {1, 2, 3, 4, 5, 100}) EXPECT_EQ(log.Count("(#" + std::to_string(n) + ")"), 1u) << n;
  EXPECT_EQ(log.Count("(#6)"), 0u);
  EXPECT_EQ(log.Count("(#99)"), 0u);
  EXPECT_EQ(log.Count("id=201 (#1)"), 1u);
  EXPECT_EQ(log.Count("id=207 (#100)"), 1u);
  // A swallowing handler that faults drops its RPC without adding to the suppressed count.
  EXPECT_EQ(mgr->RpcsSuppressed(), 0u);
}

TEST_F(RpcManagerTest, UnknownCommandWarnedOncePerChannelAndCommand) {
  HandshakeAccepted.store(true);
  mgr->BindChannelDispatchers();
  int known = 0;
  uint8_t field = 0;
  mgr->RegisterCommand(203, 4, [&](RakNet::BitStream* s) {
    ++known;
    s->Read(field);
  });
  auto send = [&](uint8_t id, std::initializer_list<uint8_t> bytes) {
    std::vector<unsigned char> v(bytes);
    RakNet::BitStream s(v.data(), static_cast<uint32_t>(v.size()), true);
    return Dispatch(id, &s);
  };
  EXPECT_FALSE(send(203, {200}));
  EXPECT_FALSE(send(203, {200}));
  EXPECT_FALSE(send(204, {200}));
  EXPECT_FALSE(send(203, {}));  // no command byte: silent
  // The dispatcher has already consumed the command byte 4, so the handler's first read gives
  // 0x5A.
  EXPECT_FALSE(send(203, {4, 0x5A}));
  const unsigned char past[] = {200};
  RakNet::BitStream pastLast(past, sizeof past, true);
  mgr->DispatchChannelCommand(qv::network::kChannelCount, &pastLast);  // one past the last channel
  EXPECT_EQ(known, 1);
  EXPECT_EQ(field, 0x5A);  // the handler stands on the first field
  EXPECT_EQ(log.Count("RpcManager: unknown command 200 on channel #1 - dropped (newer server?)"), 1u);
  EXPECT_EQ(log.Count("RpcManager: unknown command 200 on channel #2 - dropped (newer server?)"), 1u);
  // Five messages fell through to no handler, but only two lines are due: the repeat on channel 1
  // is remembered, and the empty message and the bad channel index are silent.
  EXPECT_EQ(log.Count("unknown command"), 2u);
}

TEST_F(RpcManagerTest, RegisterCommandIgnoresNonChannelIds) {
  // 201 and 206 are the ids either side of the four channels.
  const std::pair<uint8_t, int> kChannelOf[] = {{201, -1}, {202, 0}, {205, 3}, {206, -1}, {0, -1}, {255, -1}};
  for (const auto& [id, channel] : kChannelOf) EXPECT_EQ(qv::network::ChannelIndexOfRpc(id), channel) << int(id);
  for (uint8_t id : {201, 206, 0}) mgr->RegisterCommand(id, 1, [](RakNet::BitStream*) {});
  // Registering under 201, 206 or 0 must not spill into a neighbouring channel's table; 205 right
  // after shows that a valid id does land, on channel 3.
  for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_FALSE(mgr->Command(ch, 1));
  mgr->RegisterCommand(205, 1, [](RakNet::BitStream*) {});
  EXPECT_TRUE(mgr->Command(3, 1));
}

// Puts the detour's target in simulated memory, where the first byte decides whether the hook
// counts as in place: 0xE9 is the x86 near jump.
class DetourTest : public RpcManagerTest {
 protected:
  static constexpr uint32_t kDetour = 0x10020000;
  void SetUp() override {
    // The override hides the base version, so the handshake reset has to be called by hand.
    RpcManagerTest::SetUp();
    mem.Map(kDetour & ~0xFFFu, 0x1000);
    SetFirstByte(0xE9);
    access.detourAddress = kDetour;
  }
  void SetFirstByte(uint8_t b) { mem.Write(kDetour, &b, 1); }
  void CheckAt(uint32_t t) {
    access.now = t;
    mgr->CheckDetour();
  }
  // Must come before bind, which refers to it and makes it the memory that the manager and the
  // fake's re-arm both see.
  qv::test::SimMemory mem;
  qv::test::ScopedMemBinding bind{mem};
};

// A check acts once 5000 ms have passed since the last one that did: after 5000, the call at 9999
// is 4999 ms later and does nothing, while 10000 acts. Lines appear only when the state changes,
// and the re-arm is tried once per loss, so the checks at 15000 and 20000 add nothing.
TEST_F(DetourTest, ActsEveryFiveSecondsAndLogsEachChangeOnce) {
  CheckAt(4999);
  EXPECT_EQ(log.Count("detour verified in place"), 0u);
  CheckAt(5000);
  EXPECT_EQ(log.Count("RpcManager: incoming-RPC detour verified in place @"), 1u);
  SetFirstByte(0x55);
  CheckAt(9999);  // too soon: the loss is not seen yet
  EXPECT_EQ(log.Count("is GONE"), 0u);
  CheckAt(10000);
  EXPECT_EQ(log.Count("is GONE (first byte is not E9)"), 1u);
  EXPECT_EQ(log.Count("re-arming the incoming-RPC detour FAILED"), 1u);
  EXPECT_EQ(access.rearmCalls, 1);
  CheckAt(15000);
  CheckAt(20000);
  EXPECT_EQ(log.Count("is GONE"), 1u);
  EXPECT_EQ(access.rearmCalls, 1);  // once per loss
  SetFirstByte(0xE9);
  // The jump is back without a re-arm, which counts as a new change and logs a second verified
  // line.
  CheckAt(25000);
  EXPECT_EQ(log.Count("detour verified in place"), 2u);
}

TEST_F(DetourTest, RearmAcceptedBringsItBackQuietly) {
  CheckAt(5000);
  SetFirstByte(0x8B);
  access.rearmResult = true;
  CheckAt(10000);
  EXPECT_EQ(log.Count("is GONE"), 1u);
  EXPECT_EQ(log.Count("RpcManager: incoming-RPC detour RE-ARMED - interception is back"), 1u);
  EXPECT_EQ(log.Count("FAILED"), 0u);
  CheckAt(15000);
  // The successful re-arm already moved the state to present, so this check finds no change to
  // report.
  EXPECT_EQ(log.Count("verified in place"), 1u);  // still present: no new line
  EXPECT_TRUE(mgr->IsIncomingRpcDetourInstalled());
}

TEST_F(DetourTest, RearmClaimingSuccessWithoutTheJumpCountsAsFailed) {
  CheckAt(5000);
  SetFirstByte(0x8B);
  access.rearmResult = true;
  access.detourAddress = kDetour;
  // The re-arm still returns true, so only reading the byte back can show that the jump is not
  // there.
  mem.InjectFault(kDetour);  // the jump cannot be read back
  CheckAt(10000);
  EXPECT_EQ(log.Count("FAILED"), 1u);
  EXPECT_EQ(log.Count("RE-ARMED"), 0u);
}

// With no address there is nothing to check and nothing to log. An address whose byte cannot be
// read counts as a lost detour, even though it was never seen in place.
TEST_F(DetourTest, NoAddressOrUnreadableByte) {
  access.detourAddress = 0;
  CheckAt(5000);
  EXPECT_EQ(log.Messages().size(), 0u);
  EXPECT_FALSE(mgr->IsIncomingRpcDetourInstalled());
  access.detourAddress = kDetour;
  mem.InjectFault(kDetour);
  EXPECT_FALSE(mgr->IsIncomingRpcDetourInstalled());
  CheckAt(10000);
  EXPECT_EQ(log.Count("is GONE"), 1u);
}

class InitTest : public DetourTest {};

// With 20 failures scripted, call 21 succeeds after 20 waits of one second. Only attempts 1, 10
// and 20 are logged, which makes the three lines counted here.
TEST_F(InitTest, RetriesLogAttemptsAndSucceed) {
  access.failHooksFor = 20;
  ASSERT_TRUE(mgr->Init());
  EXPECT_EQ(access.hookCalls, 21);
  EXPECT_EQ(access.sleeps, std::vector<uint32_t>(20, 1000));
  EXPECT_EQ(log.Count("InitRakNetHooks not ready"), 3u);
  for (const char* a : {"(attempt 1/60)", "(attempt 10/60)", "(attempt 20/60)"}) EXPECT_EQ(log.Count(a), 1u) << a;
  EXPECT_EQ(log.Count("RpcManager: InitRakNetHooks succeeded on retry 21"), 1u);
  EXPECT_EQ(log.Count("RpcManager: incoming-RPC interception ACTIVE (detour @"), 1u);
  EXPECT_EQ(log.Count("RpcManager: ready"), 1u);
  EXPECT_TRUE(mgr->Ready());
  // Incoming RPC, outgoing RPC, incoming packet; then the chat commands.
  EXPECT_EQ(access.callbackKinds, (std::vector<int>{1, 0, 3}));
  EXPECT_EQ(access.chatCommandCalls, 1);
  // The incoming callback routes: a channel before the handshake is withheld.
  RakNet::BitStream s;
  s.Write(uint8_t{1});
  // The first stored callback is the incoming one and goes through the gate, while the second, for
  // outgoing RPCs, lets the same id pass.
  EXPECT_FALSE(access.rpcCallbacks[0]({202, &s, nullptr}));
  EXPECT_TRUE(access.rpcCallbacks[1]({202, &s, nullptr}));
  // A second call does nothing.
  EXPECT_TRUE(mgr->Init());
  EXPECT_EQ(access.hookCalls, 21);
  EXPECT_EQ(access.chatCommandCalls, 1);
}

// A missing jump is reported but does not stop Init: it still returns true and binds the handlers.
TEST_F(InitTest, FirstTryNeedsNoRetryLine) {
  SetFirstByte(0x55);
  ASSERT_TRUE(mgr->Init());
  EXPECT_EQ(log.Count("not ready"), 0u);
  EXPECT_EQ(log.Count("succeeded on retry"), 0u);
  EXPECT_EQ(log.Count("RpcManager: incoming-RPC interception *** NOT INSTALLED *** (detour @"), 1u);
  EXPECT_EQ(log.Count("SA:MP's own RPC handlers can no longer be suppressed"), 1u);
  EXPECT_TRUE(mgr->Slot(202).handler);  // bound all the same
}

TEST_F(InitTest, GivesUpAfterSixtyAttempts) {
  access.failHooksFor = 1000;
  EXPECT_FALSE(mgr->Init());
  EXPECT_EQ(access.hookCalls, 60);
  // There is no wait after the last attempt, so 60 calls have 59 sleeps between them.
  EXPECT_EQ(access.sleeps.size(), 59u);
  EXPECT_EQ(log.Count("InitRakNetHooks not ready"), 7u);  // 1, 10, 20, ..., 60
  EXPECT_EQ(log.Count("(attempt 60/60)"), 1u);
  EXPECT_EQ(log.Count("RpcManager: kx_sdk::InitRakNetHooks failed after all retries"), 1u);
  EXPECT_FALSE(mgr->Ready());
  EXPECT_FALSE(mgr->Slot(202).handler);
  // Failure returns before anything is bound or registered, so no callback can reach a manager
  // that is not ready.
  EXPECT_TRUE(access.callbackKinds.empty());
}

TEST_F(InitTest, AfterShutdownClearingEveryRpcPasses) {
  ASSERT_TRUE(mgr->Init());
  HandshakeAccepted.store(true);
  RakNet::BitStream s;
  s.Write(uint8_t{0});
  // Shows that the slot is live before the clearing, so that the passes below mean something.
  EXPECT_FALSE(Dispatch(203, &s));
  mgr->ClearAtShutdown();
  EXPECT_FALSE(mgr->Ready());
  // The counters are read before the loop, because each dispatch in it adds to the seen count.
  EXPECT_EQ(mgr->RpcsSeen(), 0u);
  EXPECT_EQ(mgr->RpcsSuppressed(), 0u);
  for (int id = 0; id < 256; ++id) {
    RakNet::BitStream p;
    p.Write(uint8_t{0});
    EXPECT_TRUE(Dispatch(static_cast<uint8_t>(id), &p)) << id;
    EXPECT_FALSE(mgr->Slot(static_cast<uint8_t>(id)).swallow);
  }
  for (uint32_t ch = 0; ch < 4; ++ch)
    for (int cmd = 0; cmd < 256; ++cmd) EXPECT_FALSE(mgr->Command(ch, static_cast<uint8_t>(cmd)));
}

}  // namespace
