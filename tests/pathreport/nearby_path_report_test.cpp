// The report every two seconds: timer, ped lookup, ring sample, ground
// correction and the exact message, sent through a real RPC sender.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <type_traits>
#include <vector>

#include "game/game_routines.h"
#include "network/pathreport/nearby_path_report.h"
#include "network/rpc/rak_send_link.h"
#include "network/rpc/rpc_manager.h"
#include "network/rpc/rpc_sender.h"
#include "wire/bitstream.h"
#include "nodes_file.h"
#include "support/fake_game_calls.h"
#include "support/fake_os.h"
#include "support/sim_world.h"

namespace {

using namespace qv::network;
using qv::test::NodesFile;
using qv::test::RawNode;
namespace routines = qv::gta::routines;

// Derives the fake's type from the routine constant itself, so a fake cannot drift from the
// signature it replaces.
template <const auto& R>
using FakeOf = qv::test::FakeGameRoutine<std::remove_cvref_t<decltype(R)>>;

struct Sent {
  uint8_t id;
  std::vector<uint8_t> bytes;
};

struct RecordingLink : RakSendLink {
  std::vector<Sent> sent;
  bool HasClient() override { return true; }
  bool Rpc(uint8_t id, RakNet::BitStream* s, int32_t, int32_t, int8_t, bool) override {
    // Copies the body at once, because the stream belongs to the sender and need not outlive this
    // call.
    sent.push_back({id, std::vector<uint8_t>(s->GetData(), s->GetData() + s->GetNumberOfBytesUsed())});
    return true;
  }
  bool IsConnected() override { return true; }
  uint32_t StatisticsAddress() override { return 0; }
};

// The dependencies take plain function pointers, which cannot capture the fixture, so each test's
// constructor publishes its objects here before anything is sent.
RpcSender* g_sender = nullptr;
qv::test::FakeOs* g_os = nullptr;
uint32_t Tick() { return g_os->tick.load(); }
uint32_t Thread() { return 77; }
bool SendThroughTestSender(uint8_t event, RakNet::BitStream* body) { return g_sender->SendChannelRpc(event, body); }

constexpr char kNodes0[] = "C:\\game\\data\\paths\\NODES0.DAT";

class PathReport : public ::testing::Test {
 protected:
  PathReport() : binding_(os_) {
    g_os = &os_;
    g_sender = &sender_;
    os_.hostFileName = "C:\\game\\gta_sa.exe";
    os_.files.onDisk = false;
    HandshakeAccepted = true;
    sender_.FlushDeferredSends();  // names the game thread
    player_ = world_.AddPed(0, 100.0f, 200.0f, 10.0f).address;
    findPed_.Returns(player_);
    // The ground lies half a unit above each node.
    ground_.Does([](float, float, float z, uint8_t* found, uint32_t*) {
      *found = 1;
      // The z argument is the probe height, 3 above the node. A node at 1 is probed at 4 and gets
      // ground 4 - 3 + 0.5 = 1.5.
      return z - 3.0f + 0.5f;
    });
  }
  ~PathReport() override { HandshakeAccepted = false; }

  // Nodes around the player at (100, 200), in eighths of a unit.
  static RawNode At(float dx, float dy, float z) {
    // For example, dx 6 becomes (100 + 6) * 8 = 848. Offsets in whole eighths survive the
    // conversion exactly, which the byte comparison needs.
    return {static_cast<int16_t>((100.0f + dx) * 8), static_cast<int16_t>((200.0f + dy) * 8),
            static_cast<int16_t>(z * 8)};
  }
  // The first vehicleCount nodes of the list are the vehicle nodes and the rest are for peds, so
  // the order of the list matters.
  void Nodes(uint32_t vehicleCount, const std::vector<RawNode>& nodes) {
    os_.files.Put(kNodes0, NodesFile(static_cast<uint32_t>(nodes.size()), vehicleCount, nodes));
  }
  void TickAt(uint32_t t) {
    os_.tick = t;
    report_.Tick();
  }

  // Declaration order matters here: the OS fake precedes its binding, the link precedes the
  // sender, and the cache precedes the report built on it.
  qv::test::SimWorld world_;
  qv::test::FakeOs os_;
  qv::platform::ScopedOsBinding binding_;
  RecordingLink link_;
  RpcSenderDeps senderDeps_{&link_, &Tick, &Thread};
  RpcSender sender_{senderDeps_};
  NearbyPathReportDeps deps_{&SendThroughTestSender};
  PathNodeCache cache_;
  NearbyPathReport report_{cache_, deps_};
  FakeOf<routines::kFindPlayerPed> findPed_{routines::kFindPlayerPed};
  FakeOf<routines::kFindGroundZ> ground_{routines::kFindGroundZ};
  uint32_t player_ = 0;
};

void PutF(std::vector<uint8_t>& b, float f) {
  uint8_t raw[4];
  std::memcpy(raw, &f, 4);  // little-endian host, as on the wire
  b.insert(b.end(), raw, raw + 4);
}

TEST_F(PathReport, SendsGroundedNodesAsClientEventFiveWithExactBytes) {
  // Vehicle nodes first in the file: one in its ring, one too far.
  Nodes(2, {At(20, 0, 3), At(200, 0, 0), At(6, 0, 1), At(0, -8, 2), At(1, 0, 0)});
  // Of the ped nodes, those at distance 6 and 8 are reported and the one at distance 1 is too
  // near; of the vehicle nodes, 20 is reported and 200 is too far.
  TickAt(5000);

  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.sent[0].id, 206);
  // Event 5, then a count of 2 with two ped nodes of three floats each, then a count of 1 with one
  // vehicle node: 2 + 24 + 1 + 12 = 39 bytes.
  std::vector<uint8_t> want{5, 2};
  for (float f : {106.0f, 200.0f, 1.5f, 100.0f, 192.0f, 2.5f}) PutF(want, f);
  want.push_back(1);
  for (float f : {120.0f, 200.0f, 3.5f}) PutF(want, f);
  EXPECT_EQ(link_.sent[0].bytes, want);
  EXPECT_EQ(sender_.Stats()[0].key, (206u << 16) | 5u) << "counted under command 5";
  EXPECT_EQ(CurrentSendCommand(), -1);

  const auto probes = ground_.Calls();
  // Five nodes were in the file but three probes are made, so nodes outside the rings cost no
  // ground lookup.
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(std::get<0>(probes[0]), 106.0f);
  EXPECT_EQ(std::get<2>(probes[0]), 4.0f) << "probed 3 units above the node";
  EXPECT_EQ(report_.LastSent(), 5000u);
}

TEST_F(PathReport, ReportsEveryTwoSecondsWithAFreshSampleOfTwelve) {
  std::vector<RawNode> nodes;
  // One unit apart in x, so x alone identifies a node and the set below exposes duplicates.
  for (int i = 0; i < 30; ++i) nodes.push_back(At(10.0f + i, 0, 0));
  Nodes(0, nodes);

  auto sample = [&](size_t message) {
    const std::vector<uint8_t>& b = link_.sent.at(message).bytes;
    // Two header bytes, twelve nodes of 12 bytes and the vehicle count make 147.
    EXPECT_EQ(b.size(), 2u + 12u * 12u + 1u);
    EXPECT_EQ(b[1], 12);
    EXPECT_EQ(b.back(), 0) << "no vehicle nodes";
    std::set<float> xs;
    for (int i = 0; i < 12; ++i) {
      float x;
      std::memcpy(&x, &b[2 + 12 * i], 4);
      xs.insert(x);
    }
    return xs;
  };

  // The first report goes out at once, although the tick is still below 2000. After that 1999 ms
  // is too early and exactly 2000 ms is enough.
  TickAt(1000);
  TickAt(2999);
  ASSERT_EQ(link_.sent.size(), 1u);
  TickAt(3000);
  ASSERT_EQ(link_.sent.size(), 2u);
  const auto first = sample(0), second = sample(1);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_EQ(second.size(), 12u);
  // Sets ignore order, so sending the same twelve nodes in a different order would not pass.
  EXPECT_NE(first, second);
}

TEST_F(PathReport, EmptyRingsSendNothingAndWaitTheFullInterval) {
  // The vehicle node is too far at 300, and the ped node at (2, 2) is about 2.8 away, which is too
  // near.
  Nodes(1, {At(300, 0, 0), At(2, 2, 0)});
  TickAt(1000);
  EXPECT_TRUE(link_.sent.empty());
  // The interval starts although nothing was sent, so empty surroundings are not searched again
  // each frame.
  EXPECT_EQ(report_.LastSent(), 1000u);
  const size_t lookups = findPed_.CallCount();
  TickAt(2999);
  // An unchanged lookup count shows that the timer is checked before the player is looked up.
  EXPECT_EQ(findPed_.CallCount(), lookups);
  TickAt(3000);
  EXPECT_EQ(findPed_.CallCount(), lookups + 1);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(ground_.CallCount(), 0u);
}

TEST_F(PathReport, WithoutAPedOrNodesTheTimerDoesNotStart) {
  findPed_.Returns(0u);
  TickAt(1000);
  EXPECT_FALSE(cache_.Tried()) << "no files read without a player";

  findPed_.Returns(player_);
  TickAt(1001);
  EXPECT_TRUE(cache_.Tried());
  // No nodes file exists here, and LastSent stays at 0. This differs from empty rings, where nodes
  // were loaded and the timer does start.
  EXPECT_EQ(report_.LastSent(), 0u);
  const size_t lookups = findPed_.CallCount();
  TickAt(1002);
  EXPECT_EQ(findPed_.CallCount(), lookups + 1) << "tried again on the next frame";
  EXPECT_TRUE(link_.sent.empty());
}

}  // namespace
