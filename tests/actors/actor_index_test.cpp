// The in-use ids the frame walks instead of the whole table: after any run of
// spawns, despawns, re-spawns, refused spawns, SA:MP's show and hide and a
// reset they name exactly the records in use, and a frame steps exactly those
// in id order, its ped reads fetched ahead in the same order.
#include <set>
#include <vector>

#include "actor_fixture.h"
#include "game/game_layout.h"
#include "world/id_set.h"
#include "world/actors/ped_prefetch.h"

namespace qv::test {
namespace {

using gta::ActorManager;

enum class Op { kSpawn, kSpawnBadHeading, kDespawn, kShow, kShowNanHealth, kHide, kReset };
struct Step {
  Op op;
  uint16_t id;
};

class ActorIndexTest : public ActorTest {
 protected:
  void Run(const Step& s) {
    Msg m;
    switch (s.op) {
      case Op::kSpawn:
      case Op::kSpawnBadHeading:
        m.u16(s.id).u32(280).xyz(1, 2, 3).f32(s.op == Op::kSpawn ? 0.f : Nan()).f32(100).bit(false).u8(0).u32(0);
        return M().OnQvActorSpawn(m.bs);
      case Op::kDespawn:
        m.u16(s.id);
        return M().OnQvActorDespawn(m.bs);
      case Op::kShow:
      case Op::kShowNanHealth:
        m.u16(s.id).u32(33).xyz(1, 2, 3).f32(0.5f).f32(s.op == Op::kShow ? 70.f : Nan()).bit(false);
        return M().OnShowActor(m.bs);
      case Op::kHide:
        m.u16(s.id);
        return M().OnHideActor(m.bs);
      case Op::kReset:
        M().Shutdown();
        return M().Init();
    }
  }

  // The records in use, read off the table itself.
  std::vector<uint16_t> RecordsInUse() {
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < gta::kActorTableSize; ++i)
      if (A(static_cast<uint16_t>(i)).inUse) ids.push_back(static_cast<uint16_t>(i));
    return ids;
  }
  std::vector<uint16_t> Listed() {
    std::vector<uint16_t> ids;
    const ActorManager::InUseIds& set = M().inUseIds();
    for (uint32_t i = set.Next(0); i != ActorManager::InUseIds::kEnd; i = set.Next(i + 1))
      ids.push_back(static_cast<uint16_t>(i));
    return ids;
  }
  // The ids one frame steps: an actor without a ped looks its ped up on
  // every 15th frame, so that frame's lookups name the actors it stepped.
  std::vector<uint16_t> Stepped() {
    lookups.clear();
    M().actorFrameCounter = 14;
    Frame(Now() + 16);
    std::vector<uint16_t> ids;
    for (const auto& [id, verbose] : lookups) ids.push_back(id);
    return ids;
  }
};

TEST_F(ActorIndexTest, AfterEverySequenceTheIdsAreTheRecordsInUseAndAFrameStepsThemInOrder) {
  using enum Op;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<uint16_t> inUse;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"spawns out of order, word edges", {{kSpawn, 1000}, {kSpawn, 64}, {kSpawn, 0}, {kSpawn, 63}}, {0, 63, 64, 1000}},
      {"spawned twice", {{kSpawn, 7}, {kSpawn, 7}}, {7}},
      {"despawned", {{kSpawn, 3}, {kSpawn, 4}, {kDespawn, 3}}, {4}},
      {"despawned twice, and never spawned", {{kSpawn, 3}, {kDespawn, 3}, {kDespawn, 3}, {kDespawn, 9}}, {}},
      {"re-spawned", {{kSpawn, 3}, {kDespawn, 3}, {kSpawn, 3}}, {3}},
      {"last of a word despawned", {{kSpawn, 62}, {kSpawn, 63}, {kSpawn, 128}, {kDespawn, 63}}, {62, 128}},
      {"refused spawns", {{kSpawnBadHeading, 5}, {kSpawn, 1001}, {kSpawn, 0xFFFF}, {kDespawn, 1001}}, {}},
      {"refused spawn of one in use", {{kSpawn, 5}, {kSpawnBadHeading, 5}}, {5}},
      {"shown, hidden, refused show", {{kShow, 20}, {kShow, 21}, {kHide, 20}, {kShowNanHealth, 22}}, {20, 21}},
      {"shown then despawned", {{kShow, 999}, {kDespawn, 999}, {kShow, 1000}}, {1000}},
      {"reset", {{kSpawn, 1}, {kShow, 500}, {kReset, 0}}, {}},
      {"reset, then spawned", {{kSpawn, 1}, {kReset, 0}, {kSpawn, 2}}, {2}},
  };
  for (const Case& c : cases) {
    M().Shutdown();
    M().Init();
    for (const Step& s : c.steps) Run(s);
    EXPECT_EQ(RecordsInUse(), c.inUse) << c.what;
    EXPECT_EQ(Listed(), c.inUse) << c.what;
    EXPECT_EQ(M().inUseIds().Count(), M().activeCount) << c.what;
    EXPECT_EQ(M().activeCount, c.inUse.size()) << c.what;
    EXPECT_EQ(Stepped(), c.inUse) << c.what;
  }
}

TEST_F(ActorIndexTest, APedGroupIsReadAheadInIdOrderAndLeavesOutRecordsNotInUse) {
  // Ids across words, one record despawned (it keeps its stale ped) among them.
  const uint16_t ids[] = {3, 70, 71, 700, 1000};
  uint32_t peds[5] = {};
  for (int k = 0; k < 5; ++k) peds[k] = Actor(ids[k], k, 10.f * k, 0, 0).ped;
  M().MarkUnused(71);
  ASSERT_NE(A(71).ped, 0u);

  gta::PedPrefetch& prefetch = gta::PedPrefetch::Instance();
  ASSERT_TRUE(prefetch.Begin());
  prefetch.Before(M().table, M().inUseIds(), 70);
  // Holds only looks; it is not const as the layer's lookups share its state.
  auto& blocks = const_cast<qv::platform::BlockPrefetch&>(prefetch.blocks());
  EXPECT_FALSE(blocks.Holds(peds[0], gta::kPedStepSize, gta::kPedStepGap)) << "before the group's first id";
  EXPECT_TRUE(blocks.Holds(peds[1], gta::kPedStepSize, gta::kPedStepGap));
  EXPECT_FALSE(blocks.Holds(peds[2], gta::kPedStepSize, gta::kPedStepGap)) << "not in use";
  EXPECT_TRUE(blocks.Holds(peds[3], gta::kPedStepSize, gta::kPedStepGap));
  EXPECT_TRUE(blocks.Holds(peds[4], gta::kPedStepSize, gta::kPedStepGap));
  prefetch.End();
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The set against a plain one, over ids that empty and refill words and
// reach the last id of a size that is no whole number of words.
TEST(IdSetTest, AWalkVisitsExactlyTheIdsPresentInOrder) {
  gta::IdSet<1001> ids;
  std::set<uint32_t> model;
  auto walked = [&] {
    std::vector<uint32_t> out;
    for (uint32_t i = ids.Next(0); i != ids.kEnd; i = ids.Next(i + 1)) out.push_back(i);
    return out;
  };
  struct Change {
    bool add;
    uint32_t id;
  } changes[] = {{true, 0},    {true, 63},    {true, 64},   {true, 1000}, {false, 64}, {true, 640},
                 {false, 63},  {false, 0},    {true, 1001}, {true, 127},  {false, 1000}, {false, 640},
                 {false, 127}, {true, 999}};
  for (const Change& c : changes) {
    if (c.add) {
      ids.Add(c.id);
      if (c.id < 1001) model.insert(c.id);
    } else {
      ids.Remove(c.id);
      model.erase(c.id);
    }
    const std::vector<uint32_t> want(model.begin(), model.end());
    EXPECT_EQ(walked(), want) << (c.add ? "add " : "remove ") << c.id;
    std::vector<uint32_t> visited;
    ids.ForEach([&](uint32_t id) { visited.push_back(id); });
    EXPECT_EQ(visited, want) << (c.add ? "add " : "remove ") << c.id;
    EXPECT_EQ(ids.Count(), model.size());
    EXPECT_EQ(ids.Next(1001), ids.kEnd);
  }
  ids.Add(5);
  ids.Clear();
  EXPECT_TRUE(walked().empty());
  ids.Add(700);
  EXPECT_EQ(walked(), std::vector<uint32_t>{700});
}

}  // namespace
}  // namespace qv::test
