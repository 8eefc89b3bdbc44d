/*
 * Drives a real RpcManager, and the AssetManager observers behind it, with hand-built messages and
 * checks two things: whether a message goes on, and what it leaves behind. The fakes around them
 * are tables of captureless lambdas that read namespace-scope variables, so a test sets a variable
 * and then sends a message. Each fixture resets the variables it uses in SetUp and binds its
 * tables through ScopedRow members. Some tests also put an RpcSender on a recording link to see
 * what reaches RakNet and in which order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "assets/clone_lookup.h"
#include "network/owner_rows/held_dialog.h"
#include "handshake_fakes.h"
#include "network/lagcomp/lag_comp_view.h"
#include "network/rpc/rpc_manager.h"
#include "network/rpc/rpc_observers.h"
#include "network/rpc/rpc_sender.h"
#include "samp/rak_callbacks.h"
#include "network/owner_rows/model_preview_view.h"
#include "support/log_capture.h"

namespace {

using qv::render::ModelPreviewState;
using qv::test::ScopedRow;
using qv::test::StreamOf;

// The lambdas in the tables below capture nothing, so the clock, preview state and
// lag-compensation view they hand out have to live at namespace scope.
uint32_t g_now = 0;
ModelPreviewState g_preview = ModelPreviewState::Idle;
qv::network::LagCompSyncView g_view;
std::vector<uint16_t> g_viewAsked;

// Hook installation reports success, the addresses are 0 and sleeping does nothing. Time comes
// from g_now, so it moves only when a test changes it.
const qv::network::RpcManagerDeps kManagerDeps{
    .initRakNetHooks = [] { return true; },
    .sampInfo = [] { return 0u; },
    .rakClientSlot = [] { return 0u; },
    .clientInSlot = [](uint32_t) { return 0u; },
    .handleRpcPacketAddress = [] { return 0u; },
    .rearmIncomingRpcHook = [] { return false; },
    .registerRpcCallback = [](kx::sdk::CallbackKind, kx::sdk::RpcCallback) {},
    .registerPacketCallback = [](kx::sdk::CallbackKind, kx::sdk::PacketCallback) {},
    .registerChatCommands = [] {},
    .tickMs = [] { return g_now; },
    .sleepMs = [](uint32_t) {},
};
constexpr qv::render::ModelPreviewView kPreview{[] { return g_preview; }};
// Notes the id asked for and returns the same view whatever the id, so tests can check which
// packets got as far as a lookup.
constexpr qv::network::LagCompViewSource kLagComp{[](uint16_t id) {
  g_viewAsked.push_back(id);
  return g_view;
}};

// Member order matters here: targets takes pointers to w.hello and held, so both are declared
// before it. Destruction runs in reverse, which ends the bound rows before the objects they point
// to are gone.
class RpcObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts well above zero so that subtracting a snapshot age of up to 700 ms cannot wrap the
    // unsigned tick.
    g_now = 100000;
    g_preview = ModelPreviewState::Idle;
    g_view = {};
    g_viewAsked.clear();
    // Counts the dialogs that get past the hold; a held one must leave the counter alone.
    manager.RegisterRpc(61, false, [this](RakNet::BitStream*) { ++dialogObserved; });
  }

  // The result is the manager's verdict: true lets the message go on, false keeps it back.
  bool Incoming(uint8_t id, RakNet::BitStream* s) { return manager.OnIncomingRpc({id, s, nullptr}); }
  bool Outgoing(uint8_t id) {
    RakNet::BitStream s;
    return manager.OnOutgoingRpc({id, &s, nullptr});
  }
  bool Packet(const std::vector<uint8_t>& bytes) {
    auto s = StreamOf(bytes);
    const bool pass = manager.OnIncomingPacket({bytes.empty() ? uint8_t{0} : bytes[0], &s, nullptr});
    // Looking at a packet must not consume it, because whoever reads it next starts from offset 0.
    EXPECT_EQ(s.GetReadOffset(), 0u);
    return pass;
  }

  qv::test::HelloWorld w;
  qv::fixes::HeldDialog held;
  const qv::network::RpcObserverTargets targets{w.hello.get(), &held};
  ScopedRow<qv::network::RpcObserverTargets, &qv::network::BindObserverTargets> boundTargets{&targets};
  ScopedRow<qv::render::ModelPreviewView, &qv::render::BindModelPreviewView> boundPreview{&kPreview};
  ScopedRow<qv::network::LagCompViewSource, &qv::network::BindLagCompView> boundLagComp{&kLagComp};
  qv::test::FakeLoadscreen loadscreen;
  qv::network::RpcManager manager{kManagerDeps};
  int dialogObserved = 0;
};

TEST_F(RpcObserverTest, ShowDialogIsHeldWhileThePreviewCoversTheScreen) {
  qv::test::LogCapture log;
  g_preview = ModelPreviewState::Loading;
  // The dialog id is the first two bytes, low byte first, so {5, 0, ...} is dialog 5, and the five
  // bytes give the "5 B" in the log line.
  const std::vector<uint8_t> first{5, 0, 1, 2, 3};
  auto s1 = StreamOf(first);
  EXPECT_FALSE(Incoming(61, &s1));
  EXPECT_EQ(s1.GetReadOffset(), 0u);
  EXPECT_EQ(held.Bytes(), first);
  EXPECT_EQ(log.Count("sampdlg: dialog 5 prisel pri otevrenem nahledu modelu - drzim ho (5 B), pustim ho hned po "
                      "zavreni nahledu"),
            1u);

  g_preview = ModelPreviewState::Failed;
  // There is one held dialog, not a queue: this one replaces the first. A failed preview holds
  // dialogs just as a loading one does.
  const std::vector<uint8_t> second{6, 0, 9};
  auto s2 = StreamOf(second);
  EXPECT_FALSE(Incoming(61, &s2));
  EXPECT_EQ(held.Bytes(), second);

  // An id that cannot be read is held all the same, logged as 0.
  auto s3 = StreamOf({7});
  EXPECT_FALSE(Incoming(61, &s3));
  EXPECT_EQ(held.Bytes(), std::vector<uint8_t>{7});
  EXPECT_EQ(log.Count("sampdlg: dialog 0 prisel"), 1u);

  // Id 0xFFFF empties the held dialog instead of replacing it, and is kept back as well.
  auto hide = StreamOf({0xFF, 0xFF, 1});
  EXPECT_FALSE(Incoming(61, &hide));
  EXPECT_TRUE(held.Empty());
  EXPECT_EQ(dialogObserved, 0);
  // Holding happens before the message is counted or handed to the registered handler, so both
  // counters stay at 0 after four messages.
  EXPECT_EQ(manager.RpcsSeen(), 0u);
}

TEST_F(RpcObserverTest, ShowDialogGoesOnWhenThePreviewIsNotOpenOrThePayloadIsEmpty) {
  // Fills the slot first so the checks below can show that passing dialogs leave it alone. The
  // temporary vector ends with this statement, so the test relies on Hold copying its bytes.
  held.Hold(std::vector<uint8_t>{1, 2}.data(), 2);
  for (ModelPreviewState state : {ModelPreviewState::Idle, ModelPreviewState::Closing}) {
    g_preview = state;
    auto s = StreamOf({5, 0, 1});
    EXPECT_TRUE(Incoming(61, &s));
  }
  g_preview = ModelPreviewState::Shown;
  RakNet::BitStream empty;
  EXPECT_TRUE(Incoming(61, &empty));
  // Three got through: one while Idle, one while Closing, and the empty one despite the preview
  // being shown.
  EXPECT_EQ(dialogObserved, 3);
  EXPECT_EQ(manager.RpcsSeen(), 3u);
  EXPECT_EQ(held.Bytes(), (std::vector<uint8_t>{1, 2}));
  // Other ids are never held.
  auto other = StreamOf({5, 0, 1});
  EXPECT_TRUE(Incoming(62, &other));
  EXPECT_EQ(held.Bytes(), (std::vector<uint8_t>{1, 2}));
}

TEST_F(RpcObserverTest, SampRequestsSendTheHelloOnceAndSpawnClosesTheLoadingScreen) {
  EXPECT_TRUE(Outgoing(128));
  // The first request triggers the hello; 129 and 50 below must not send it again.
  EXPECT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(loadscreen.requestSpawn, 0);
  EXPECT_TRUE(Outgoing(129));
  EXPECT_TRUE(Outgoing(50));
  EXPECT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(loadscreen.requestSpawn, 1);
  // A refused hello is tried again at the next request; the request still goes.
  qv::test::HelloWorld fresh;
  const qv::network::RpcObserverTargets other{fresh.hello.get(), &held};
  // The new targets are declared before this binding, so they outlive it.
  ScopedRow<qv::network::RpcObserverTargets, &qv::network::BindObserverTargets> rebound{&other};
  fresh.sendResult = false;
  EXPECT_TRUE(Outgoing(129));
  EXPECT_FALSE(fresh.hello->HelloSent());
  fresh.sendResult = true;
  EXPECT_TRUE(Outgoing(128));
  EXPECT_TRUE(fresh.hello->HelloSent());
  // The second 129 raised this even though its hello was refused; the 128 after it adds nothing.
  EXPECT_EQ(loadscreen.requestSpawn, 2);
}

// RakNet as the sender drives it: records each id in the order handed over.
class OrderLink : public qv::network::RakSendLink {
 public:
  bool HasClient() override { return true; }
  // Accepts everything, so a missing id means the call was stopped before it reached RakNet.
  bool Rpc(uint8_t id, RakNet::BitStream*, int32_t, int32_t, int8_t, bool) override {
    ids.push_back(id);
    return true;
  }
  bool IsConnected() override { return true; }
  uint32_t StatisticsAddress() override { return 0; }
  std::vector<int> ids;
};

TEST_F(RpcObserverTest, HelloReachesRakNetBeforeTheRequestThatTriggeredIt) {
  OrderLink link;
  static const qv::network::RpcSenderDeps senderDeps{&link, [] { return g_now; }, [] { return 1u; }};
  qv::network::RpcSender sender(senderDeps);
  sender.FlushDeferredSends();  // this thread is the game thread
  // Sends the hello through the real sender, so it lands in the same ids list as the requests and
  // the two can be ordered.
  w.sendThrough = [&sender](int id, RakNet::BitStream* payload) { return sender.SendRpc(id, payload); };
  kx::sdk::CallbackLists callbacks;
  callbacks.RegisterRpc(kx::sdk::kOutgoingRpc, [this](const kx::sdk::RpcContext& ctx) { return manager.OnOutgoingRpc(ctx); });

  // SA:MP's send: the outgoing callbacks first, then RakNet.
  auto sampSend = [&](uint8_t id) {
    RakNet::BitStream request;
    // The hello goes out inside Dispatch, so its id is recorded before the request's own call on
    // this line.
    if (callbacks.Dispatch(kx::sdk::kOutgoingRpc, id, &request, nullptr)) link.Rpc(id, &request, 0, 0, 0, false);
  };
  sampSend(128);
  sampSend(129);
  // 200 is the hello. It appears once, ahead of 128, because the second request finds it already
  // sent.
  EXPECT_EQ(link.ids, (std::vector<int>{200, 128, 129}));
}

TEST_F(RpcObserverTest, RefusalAfterAcceptanceClosesBothDirections) {
  OrderLink link;
  static const qv::network::RpcSenderDeps senderDeps{&link, [] { return g_now; }, [] { return 1u; }};
  qv::network::RpcSender sender(senderDeps);
  sender.FlushDeferredSends();
  int privateHandled = 0;
  manager.RegisterRpc(203, true, [&](RakNet::BitStream*) { ++privateHandled; });
  // Tries id 203 in both directions, incoming through the manager and outgoing through the sender,
  // and returns the sender's result.
  auto exchange = [&] {
    auto in = StreamOf({9});
    manager.DispatchIncoming({203, &in, nullptr});
    RakNet::BitStream out;
    out.Write(uint8_t{9});
    return sender.SendRpc(203, &out);
  };
  auto ack = [&](uint8_t accepted) {
    auto s = StreamOf({accepted, 2, 0, 0, 0, 0});
    w.hello->OnServerAck(s);
  };
  ack(1);
  EXPECT_TRUE(exchange());
  ack(0);
  EXPECT_FALSE(exchange());
  // Still 1 after two exchanges: the refusal stopped the incoming half, and the ids below show the
  // same for the outgoing half.
  EXPECT_EQ(privateHandled, 1);
  EXPECT_EQ(link.ids, std::vector<int>{203});
  // This flag is shared by the whole process, so it is cleared to keep later tests from starting
  // in an accepted state.
  qv::network::HandshakeAccepted.store(false);
}

struct SyncCase {
  const char* name;
  std::vector<uint8_t> packet;
  qv::network::LagCompSyncView view;
  // Age of the newest snapshot, counted back from g_now.
  uint32_t ageMs;
  bool pass;
};

// A packet is dropped only when every condition holds: id 207 or 200, a readable player id below
// 1024, all three switches on, at least one snapshot, and the newest one under 700 ms old. Each
// passing case breaks one of these.
TEST_F(RpcObserverTest, SyncPacketsOfSmoothedPlayersAreDropped) {
  const qv::network::LagCompSyncView on{true, true, true, 3, 0};
  // Copies the all-on view and changes one field, so a case that passes does so because of that
  // field alone.
  auto with = [&](auto change) {
    qv::network::LagCompSyncView v = on;
    change(v);
    return v;
  };
  const SyncCase cases[] = {
      {"player 699 ms", {207, 5, 0, 1}, on, 699, false},
      {"vehicle 699 ms", {200, 5, 0}, on, 699, false},
      {"700 ms", {207, 5, 0}, on, 700, true},
      {"suppress-native off", {207, 5, 0}, with([](auto& v) { v.suppressNative = false; }), 0, true},
      {"smoothing off", {207, 5, 0}, with([](auto& v) { v.smoothing = false; }), 0, true},
      {"not ready", {207, 5, 0}, with([](auto& v) { v.ready = false; }), 0, true},
      {"empty ring", {207, 5, 0}, with([](auto& v) { v.snapshotCount = 0; }), 0, true},
      {"id 1023", {207, 0xFF, 0x03}, on, 0, false},
      {"id 1024", {207, 0x00, 0x04}, on, 0, true},
      {"short", {207, 5}, on, 0, true},
      {"other packet", {206, 5, 0}, on, 0, true},
  };
  for (const SyncCase& c : cases) {
    g_view = c.view;
    // With g_now at 100000, an age of 699 gives tick 99301 and a drop, while 700 gives 99300 and
    // lets the packet through.
    g_view.newestSnapshotTick = g_now - c.ageMs;
    EXPECT_EQ(Packet(c.packet), c.pass) << c.name;
  }
  // Ids of 1024 and above, short packets and other ids never reach the view.
  for (uint16_t id : g_viewAsked) EXPECT_LT(id, 1024);
  // Eleven cases minus id 1024, the short packet and packet 206. The view is asked even when its
  // switches are off.
  EXPECT_EQ(g_viewAsked.size(), 8u);
  // Without a bound lag compensation nothing is dropped.
  ScopedRow<qv::network::LagCompViewSource, &qv::network::BindLagCompView> unbound{nullptr};
  // g_view still holds the last case's all-on view with age 0, so this packet would be dropped if
  // the source were bound.
  EXPECT_TRUE(Packet({207, 5, 0}));
}

// ---- SA:MP creation messages rewritten to the bound clone

struct LookupCall {
  qv::assets::CloneBinding binding;
  uint16_t id;
};
std::vector<LookupCall> g_lookups;
// The clone every lookup returns; 0 stands for no clone, and the message then stays unchanged.
int32_t g_clone = 0;
constexpr qv::assets::CloneLookup kLookup{[](qv::assets::CloneBinding b, uint16_t id) {
  g_lookups.push_back({b, id});
  return g_clone;
}};

class RewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lookups.clear();
    // Four different bytes make the written order visible: 04 03 02 01 in the message, 16909060 in
    // the log.
    g_clone = 0x01020304;
  }
  std::vector<uint8_t> Observe(void (qv::assets::AssetManager::*observer)(RakNet::BitStream&),
                               std::vector<uint8_t> bytes) {
    // The false tells BitStream not to copy, so the observer writes straight into bytes and the
    // returned vector shows the rewrite.
    RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    (qv::assets::AssetManager::Instance().*observer)(s);
    return bytes;
  }
  ScopedRow<qv::assets::CloneLookup, &qv::assets::BindCloneLookup> bound{&kLookup};
};

// The skin is the four bytes at offset 3, so a message needs at least 7 bytes. The fields around
// it must survive.
TEST_F(RewriteTest, WorldPlayerAddSkinBecomesTheCloneInPlace) {
  qv::test::LogCapture log;
  const auto add = &qv::assets::AssetManager::OnWorldPlayerAdd;
  // player 1000, team 9, skin 170, then more fields
  EXPECT_EQ(Observe(add, {0xE8, 0x03, 9, 170, 0, 0, 0, 0xAA}),
            (std::vector<uint8_t>{0xE8, 0x03, 9, 0x04, 0x03, 0x02, 0x01, 0xAA}));
  ASSERT_EQ(g_lookups.size(), 1u);
  EXPECT_EQ(g_lookups[0].binding, qv::assets::CloneBinding::PlayerSkin);
  EXPECT_EQ(g_lookups[0].id, 1000);
  EXPECT_EQ(log.Count("AssetManager: WorldPlayerAdd(player 1000) skin 170 -> clone 16909060 (instance ped skin "
                      "survives stream-in)"),
            1u);

  // 0x03E9 is 1001, one above the highest player id that is rewritten.
  const std::vector<uint8_t> player1001{0xE9, 0x03, 9, 170, 0, 0, 0};
  EXPECT_EQ(Observe(add, player1001), player1001);
  const std::vector<uint8_t> sixBytes{1, 0, 9, 170, 0, 0};
  EXPECT_EQ(Observe(add, sixBytes), sixBytes);
  // Still 1: the id and length are checked before the lookup is asked.
  EXPECT_EQ(g_lookups.size(), 1u);
  g_clone = 0;
  const std::vector<uint8_t> unbound{1, 0, 9, 170, 0, 0, 0};
  EXPECT_EQ(Observe(add, unbound), unbound);
}

// The model is the four bytes at offset 2, low byte first: 1F 4E 00 00 is 19999. Models 1 to 19999
// are rewritten, and the message needs at least 6 bytes.
TEST_F(RewriteTest, CreateObjectModelBecomesTheCloneInPlace) {
  const auto create = &qv::assets::AssetManager::OnCreateObject;
  // object 7, model 19999
  EXPECT_EQ(Observe(create, {7, 0, 0x1F, 0x4E, 0, 0, 0x55}), (std::vector<uint8_t>{7, 0, 4, 3, 2, 1, 0x55}));
  ASSERT_EQ(g_lookups.size(), 1u);
  EXPECT_EQ(g_lookups[0].binding, qv::assets::CloneBinding::Object);
  EXPECT_EQ(g_lookups[0].id, 7);
  for (const std::vector<uint8_t>& untouched : std::vector<std::vector<uint8_t>>{
           {7, 0, 0, 0, 0, 0},           // model 0
           {7, 0, 0x20, 0x4E, 0, 0},     // model 20000
           {7, 0, 0x1F, 0x4E, 0}}) {     // 5 bytes
    EXPECT_EQ(Observe(create, untouched), untouched);
  }
  // None of the three rejected messages reached the lookup.
  EXPECT_EQ(g_lookups.size(), 1u);
}

// Slots 32 and 44 reach these observers and the message still goes to SA:MP.
TEST_F(RewriteTest, BoundSlotsRewriteAndPassTheMessageOn) {
  qv::network::RpcManager manager(kManagerDeps);
  // Attaches the asset observers; this manager is new, so it has to happen before the dispatch
  // below.
  manager.BindAssetRpcs();
  std::vector<uint8_t> bytes{7, 0, 0x1F, 0x4E, 0, 0};
  RakNet::BitStream s(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  EXPECT_TRUE(manager.DispatchIncoming({44, &s, nullptr}));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 0, 4, 3, 2, 1}));
  // The rewrite leaves the read position at the start, so SA:MP reads the whole message with the
  // new model.
  EXPECT_EQ(s.GetReadOffset(), 0u);
}

}  // namespace
