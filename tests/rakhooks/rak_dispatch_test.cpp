// The callback lists: order, withholding, abandoned callbacks, re-entry.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "samp/rak_callbacks.h"
#include "wire/bitstream.h"
#include "support/no_access_page.h"

namespace kx::sdk {
namespace {

// In {true, false, true} callbacks 0 and 1 run, the false from 1 becomes the result and 2 is not
// reached. An empty list passes.
TEST(RakDispatch, WalksInOrderAndTheFirstFalseWithholdsAndStopsTheRest) {
  struct Case {
    std::vector<bool> answers;
    bool result;
    size_t called;
  };
  const Case cases[] = {
      {{}, true, 0}, {{true, true, true}, true, 3}, {{true, false, true}, false, 2}, {{false, true}, false, 1}};
  for (const Case& c : cases) {
    for (CallbackKind kind : {kOutgoingRpc, kIncomingRpc, kOutgoingPacket, kIncomingPacket}) {
      // Fresh lists for each kind and case, so the call count belongs to this case alone.
      CallbackLists lists;
      std::vector<size_t> order;
      for (size_t i = 0; i < c.answers.size(); ++i) {
        const bool answer = c.answers[i];
        if (kind == kOutgoingRpc || kind == kIncomingRpc) {
          // The index and answer are captured by value because both change or end with each loop
          // pass; order is shared by reference to collect the sequence.
          lists.RegisterRpc(kind, [&order, i, answer](const RpcContext&) { order.push_back(i); return answer; });
        } else {
          lists.RegisterPacket(kind, [&order, i, answer](const PacketContext&) { order.push_back(i); return answer; });
        }
      }
      // Null stream and client are fine here, since these callbacks do not look at their context.
      EXPECT_EQ(lists.Dispatch(kind, 7, nullptr, nullptr), c.result) << "kind " << kind;
      ASSERT_EQ(order.size(), c.called);
      for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    }
  }
}

TEST(RakDispatch, ContextCarriesIdStreamAndClientAndCallbacksOfTheWrongKindAreIgnored) {
  CallbackLists lists;
  RakNet::BitStream stream;
  // Only its address matters: the dispatcher hands the client pointer on as it came.
  int client = 0;
  std::vector<std::string> seen;
  lists.RegisterRpc(kIncomingRpc, [&](const RpcContext& c) {
    EXPECT_EQ(c.id, 200);
    EXPECT_EQ(c.stream, &stream);
    EXPECT_EQ(c.client, &client);
    seen.push_back("rpc");
    return true;
  });
  lists.RegisterPacket(kIncomingPacket, [&](const PacketContext& c) {
    EXPECT_EQ(c.id, 201);
    seen.push_back("packet");
    return true;
  });
  // Each misfiled callback would answer false, so had one been stored under its kind, the matching
  // Dispatch below would fail as well as add to seen. Kind 9 is not one of the four kinds.
  lists.RegisterRpc(kOutgoingPacket, [&](const RpcContext&) { seen.push_back("misfiled rpc"); return false; });
  lists.RegisterPacket(kOutgoingRpc, [&](const PacketContext&) { seen.push_back("misfiled packet"); return false; });
  lists.RegisterRpc(static_cast<CallbackKind>(9), [&](const RpcContext&) { seen.push_back("kind 9"); return false; });

  EXPECT_TRUE(lists.Dispatch(kIncomingRpc, 200, &stream, &client));
  EXPECT_TRUE(lists.Dispatch(kIncomingPacket, 201, &stream, &client));
  EXPECT_TRUE(lists.Dispatch(kOutgoingRpc, 1, &stream, &client));
  EXPECT_TRUE(lists.Dispatch(kOutgoingPacket, 1, &stream, &client));
  EXPECT_EQ(seen, (std::vector<std::string>{"rpc", "packet"}));
}

// The first two callbacks fail in different ways, one by a C++ exception and one by a memory
// fault. The third counts its runs, which shows that the walk goes on past both.
TEST(RakDispatch, ThrowingAndFaultingCallbacksAreAbandonedAndCountAsPass) {
  qv::test::NoAccessPage page;
  ASSERT_TRUE(page.Ok());
  CallbackLists lists;
  int after = 0;
  lists.RegisterRpc(kIncomingRpc, [](const RpcContext&) -> bool { throw std::runtime_error("callback bug"); });
  lists.RegisterRpc(kIncomingRpc, [&page](const RpcContext&) {
    // The volatile read keeps the compiler from dropping the access that has to fault.
    return *reinterpret_cast<volatile int*>(page.Address()) == 0;  // faults before it can answer
  });
  lists.RegisterRpc(kIncomingRpc, [&after](const RpcContext&) { ++after; return true; });

  bool abandoned = false;
  EXPECT_TRUE(lists.Dispatch(kIncomingRpc, 1, nullptr, nullptr, &abandoned));
  EXPECT_TRUE(abandoned);
  EXPECT_EQ(after, 1);

  // A later false still withholds: the list is intact after the faults.
  lists.RegisterRpc(kIncomingRpc, [](const RpcContext&) { return false; });
  // Reset so that the next check proves this walk sets the flag itself. The failing callbacks stay
  // registered and fail again, and after reaches 2 before the last callback withholds.
  abandoned = false;
  EXPECT_FALSE(lists.Dispatch(kIncomingRpc, 1, nullptr, nullptr, &abandoned));
  EXPECT_TRUE(abandoned);
  EXPECT_EQ(after, 2);

  // Starts false and must stay so: a walk in which no callback fails leaves the flag alone.
  bool clean = false;
  CallbackLists quiet;
  quiet.RegisterRpc(kOutgoingRpc, [](const RpcContext&) { return true; });
  EXPECT_TRUE(quiet.Dispatch(kOutgoingRpc, 1, nullptr, nullptr, &clean));
  EXPECT_FALSE(clean);
}

// Registering and dispatching from inside a callback must neither deadlock on the lists nor leave
// the walk using storage that has moved.
TEST(RakDispatch, ACallbackMayRegisterAndDispatchOnTheSameThread) {
  CallbackLists lists;
  std::vector<std::string> seen;
  lists.RegisterPacket(kOutgoingPacket, [&](const PacketContext& c) {
    seen.push_back("send " + std::to_string(c.id));
    return true;
  });
  // Counts runs of the appended callbacks, not registrations.
  int registered = 0;
  lists.RegisterRpc(kIncomingRpc, [&](const RpcContext&) {
    // Enough appends to move a vector's storage under the running callback.
    for (int i = 0; i < 64; ++i) {
      lists.RegisterRpc(kIncomingRpc, [&registered](const RpcContext&) { ++registered; return true; });
    }
    // A reply sent from inside a callback dispatches the outgoing kinds.
    EXPECT_TRUE(lists.Dispatch(kOutgoingPacket, 42, nullptr, nullptr));
    seen.push_back("incoming");
    return true;
  });
  EXPECT_TRUE(lists.Dispatch(kIncomingRpc, 1, nullptr, nullptr));
  // The nested dispatch finishes before the outer callback adds its own entry, so the send comes
  // first.
  EXPECT_EQ(seen, (std::vector<std::string>{"send 42", "incoming"}));
  // The ones appended during the walk run in it, after the one that added them.
  EXPECT_EQ(registered, 64);
}

}  // namespace
}  // namespace kx::sdk
