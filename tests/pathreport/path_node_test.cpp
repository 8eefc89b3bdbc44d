// The path-node files, the once-only load from the game folder, and the ring
// query with its reservoir sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <span>
#include <vector>

#include "network/pathreport/path_node_cache.h"
#include "network/pathreport/path_node_file.h"
#include "nodes_file.h"
#include "support/fake_os.h"

namespace {

using namespace qv::network;
using qv::test::NodesFile;
using qv::test::RawNode;

// The largest file that can be accepted, typed out independently.
constexpr size_t kLargestFile = 20 + 28 * 200000;

// The lists go straight through to the parser, so whatever a case put in them beforehand takes
// part in the check.
bool Parse(const std::string& bytes, std::vector<PathNodePosition>& veh, std::vector<PathNodePosition>& ped) {
  return ParsePathNodeFile(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), veh, ped);
}

// Comparing floats exactly works here because eighths of this size have an exact float form.
bool Same(const PathNodePosition& a, float x, float y, float z) { return a.x == x && a.y == y && a.z == z; }

TEST(PathNodeFile, SkipsMalformedFilesWholeAndSplitsVehicleFromPedNodes) {
  // Each entry breaks the layout in its own way: 19 bytes is one short of the 20-byte header, and
  // the cut file has 103 of the 104 bytes that three records need.
  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"header of 19 bytes", NodesFile(1, 0, {}, 19)},
      {"no nodes", NodesFile(0, 0)},
      {"200001 nodes", NodesFile(200001, 0, {}, 20 + 28 * 4)},
      {"more vehicle nodes than nodes", NodesFile(3, 4)},
      {"last record cut", NodesFile(3, 1, {}, 20 + 28 * 3 - 1)},
  };
  for (const Case& c : refused) {
    // The entry already in the list must survive a refusal, which shows that a bad file adds
    // nothing, not even the records before the bad spot.
    std::vector<PathNodePosition> veh{{1, 1, 1}}, ped;
    EXPECT_FALSE(Parse(c.bytes, veh, ped)) << c.what;
    EXPECT_EQ(veh.size(), 1u) << c.what;
    EXPECT_TRUE(ped.empty()) << c.what;
  }

  std::vector<PathNodePosition> veh{{1, 1, 1}}, ped;
  // Five spare bytes behind the last record do not make the file bad. With V = 1 the first record
  // is the vehicle node, 8, -16, 4 eighths giving 1, -2, 0.5, and the other two are ped nodes, the
  // first of them holding both ends of the i16 range.
  const std::string ok = NodesFile(3, 1, {{8, -16, 4}, {-32768, 32767, 0}, {1, 2, 3}}, 20 + 28 * 3 + 5);
  ASSERT_TRUE(Parse(ok, veh, ped));
  ASSERT_EQ(veh.size(), 2u) << "appended behind what the list held";
  EXPECT_TRUE(Same(veh[1], 1.0f, -2.0f, 0.5f));
  ASSERT_EQ(ped.size(), 2u);
  EXPECT_TRUE(Same(ped[0], -4096.0f, 4095.875f, 0.0f));
  EXPECT_TRUE(Same(ped[1], 0.125f, 0.25f, 0.375f));
}

// The cut is at the last separator of either kind, and a path without one, even an empty path,
// gives the current folder.
TEST(PathNodeFile, GameFolderIsTheExecutablesFolder) {
  EXPECT_EQ(GameFolderOf("C:\\Games\\GTA San Andreas\\gta_sa.exe"), "C:\\Games\\GTA San Andreas");
  EXPECT_EQ(GameFolderOf("/opt/game/gta_sa.exe"), "/opt/game");
  EXPECT_EQ(GameFolderOf("C:/a\\b/gta_sa.exe"), "C:/a\\b");
  EXPECT_EQ(GameFolderOf("gta_sa.exe"), ".");
  EXPECT_EQ(GameFolderOf(""), ".");
  EXPECT_EQ(PathNodeFileName("C:\\g", 63), "C:\\g\\data\\paths\\NODES63.DAT");
}

class PathNodeLoad : public ::testing::Test {
 protected:
  PathNodeLoad() : binding_(os_) {
    std::filesystem::create_directories(dir_.Path() + "/data/paths");
    os_.hostFileName = dir_.Path() + "/gta_sa.exe";
  }
  void Write(int area, const std::string& bytes) {
    qv::test::WriteWholeFile(dir_.Path() + "/data/paths/NODES" + std::to_string(area) + ".DAT", bytes);
  }

  // The order of these members matters: os_ must exist before binding_ is built from it and must
  // outlive it, since members are destroyed in reverse order.
  qv::test::TempFolder dir_;
  qv::test::FakeOs os_;
  qv::platform::ScopedOsBinding binding_;
  PathNodeCache cache_;
};

// Good and bad areas are mixed, so the order of the nodes in the lists shows both the order of
// reading and that a bad area does not stop the ones after it.
TEST_F(PathNodeLoad, ReadsAreasInOrderSkipsBadFilesAndLoadsOnce) {
  Write(0, NodesFile(2, 1, {{80, 0, 8}, {16, 16, 16}}));
  Write(1, NodesFile(200001, 0));
  Write(2, NodesFile(2, 3));
  Write(3, std::string(10, '\0'));
  // The header claims five records but there is room for four.
  Write(4, NodesFile(5, 0, {}, 20 + 28 * 4));
  // 200000 is the largest count that is accepted. Only the first record is set; the filler in the
  // others still reads as positions, so they all count.
  Write(5, NodesFile(200000, 0, {{-8, -8, -8}}));
  Write(63, NodesFile(1, 0, {{24, 24, 24}}));

  ASSERT_TRUE(cache_.Load());
  ASSERT_EQ(cache_.VehicleNodes().size(), 1u);
  EXPECT_TRUE(Same(cache_.VehicleNodes()[0], 10.0f, 0.0f, 1.0f));
  // The first entry is area 0's second record, as its V = 1 gives the first one to the vehicle
  // list.
  const auto& ped = cache_.PedNodes();
  ASSERT_EQ(ped.size(), 1u + 200000u + 1u) << "the N = 200001 file, V > N, short and cut files skipped";
  EXPECT_TRUE(Same(ped[0], 2.0f, 2.0f, 2.0f));
  EXPECT_TRUE(Same(ped[1], -1.0f, -1.0f, -1.0f));
  EXPECT_TRUE(Same(ped.back(), 3.0f, 3.0f, 3.0f)) << "area 63 last";
  // One read is tried per area from 0 to 63, also for the areas that have no file.
  EXPECT_EQ(os_.files.reads.size(), 64u);

  // With the files gone, a second pass over the disk would find nothing, so the unchanged lists
  // and read count prove that the first result is kept.
  std::filesystem::remove_all(dir_.Path() + "/data");
  EXPECT_TRUE(cache_.Load());
  EXPECT_EQ(os_.files.reads.size(), 64u) << "loaded once";
  EXPECT_EQ(cache_.PedNodes().size(), 200002u);
}

// A failed first load is final: area 1 gets a good file afterwards, yet the second call answers
// false without a further read.
TEST_F(PathNodeLoad, NoUsableFileMeansNotLoadedForGood) {
  Write(0, NodesFile(0, 0));
  EXPECT_FALSE(cache_.Load());
  Write(1, NodesFile(1, 0));
  EXPECT_FALSE(cache_.Load());
  EXPECT_TRUE(cache_.Tried());
  EXPECT_EQ(os_.files.reads.size(), 64u);
}

// The file seam in memory, noting how much each read may bring back.
struct LimitFiles : qv::test::FakeFiles {
  std::vector<size_t> limits;
  bool ReadPrefix(const std::string& path, size_t limit, std::string* out) override {
    // The limit is noted before the read, so a read of an absent file is counted too.
    limits.push_back(limit);
    return FakeFiles::ReadPrefix(path, limit, out);
  }
};
struct LimitOs : qv::test::FakeOs {
  LimitFiles limited;
  // Reads through this seam go to the recording files instead of the ones the base class holds.
  qv::platform::FileSystem& Files() override { return limited; }
};

TEST(PathNodeLoadLimit, NeverReadsPastTheLargestAcceptableFile) {
  LimitOs os;
  os.hostFileName = "C:\\game\\gta_sa.exe";
  // A full file with a megabyte behind it, and one that claims a huge count.
  os.limited.Put("C:\\game\\data\\paths\\NODES0.DAT", NodesFile(200000, 10, {}, kLargestFile + (1u << 20)));
  // A count of 0xFFFFFFFF in a 64-byte file must not drive the size of the read; the limit stays
  // the same as for any other area.
  os.limited.Put("C:\\game\\data\\paths\\NODES1.DAT", NodesFile(0xFFFFFFFFu, 0, {}, 64));
  qv::platform::ScopedOsBinding binding(os);
  PathNodeCache cache;
  ASSERT_TRUE(cache.Load());
  EXPECT_EQ(cache.VehicleNodes().size(), 10u);
  // 200000 nodes less the 10 vehicle nodes.
  EXPECT_EQ(cache.PedNodes().size(), 199990u);
  ASSERT_EQ(os.limited.limits.size(), 64u);
  for (size_t limit : os.limited.limits) EXPECT_EQ(limit, kLargestFile);
}

class RingQuery : public ::testing::Test {
 protected:
  // The buffer is one entry longer than max and filled with -1, so an untouched out_[max] shows
  // that the query kept within its bounds. rng_ is passed on as it stands and carries over from
  // one call to the next.
  uint32_t Query(const std::vector<PathNodePosition>& list, float rMin, float rMax, uint32_t max) {
    out_.assign(max + 1, PathNodePosition{-1, -1, -1});
    return PathNodeCache::Query(list, 0.0f, 0.0f, rMin, rMax, out_.data(), max, rng_);
  }
  // Replays the generator apart from the production code, modulo 2^32, so a test can count the
  // steps taken.
  static uint32_t Lcg(uint32_t s, int steps) {
    for (int i = 0; i < steps; ++i) s = s * 1664525u + 1013904223u;
    return s;
  }

  std::vector<PathNodePosition> out_;
  uint32_t rng_ = 0x2545F491u;
};

TEST_F(RingQuery, BothEndsOfTheRingAreIncludedAndHeightIsIgnored) {
  // (3, 4, 900) lies exactly 5 from the centre in the plane and counts; (0, 0, 5) lies at distance
  // 0 and does not, although its height is 5.
  const std::vector<PathNodePosition> list{
      {4.99f, 0, 0}, {5.0f, 0, 0}, {0, -120.0f, 0}, {120.01f, 0, 0}, {3.0f, 4.0f, 900.0f}, {0, 0, 5.0f}};
  ASSERT_EQ(Query(list, 5.0f, 120.0f, 12), 3u);
  EXPECT_TRUE(Same(out_[0], 5.0f, 0, 0));
  EXPECT_TRUE(Same(out_[1], 0, -120.0f, 0));
  EXPECT_TRUE(Same(out_[2], 3.0f, 4.0f, 900.0f));
  EXPECT_TRUE(Same(out_[3], -1, -1, -1)) << "nothing written past the count";
}

TEST_F(RingQuery, FewerThanMaxComeInListOrderWithoutTouchingTheGenerator) {
  std::vector<PathNodePosition> list;
  for (int i = 0; i < 5; ++i) {
    list.push_back({10.0f + i, 0, 0});
    list.push_back({500.0f, 0, 0});  // outside
  }
  ASSERT_EQ(Query(list, 5.0f, 120.0f, 12), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out_[i].x, 10.0f + i);
  EXPECT_EQ(rng_, 0x2545F491u);
  // Room for no nodes is a valid request and answers zero.
  EXPECT_EQ(Query(list, 5.0f, 120.0f, 0), 0u);
}

TEST_F(RingQuery, ManyQualifyingGiveADistinctSampleThatChangesWithTheGenerator) {
  std::vector<PathNodePosition> list;
  for (int i = 0; i < 30; ++i) list.push_back({10.0f + i, 0, 0});
  ASSERT_EQ(Query(list, 5.0f, 120.0f, 12), 12u);
  // 30 nodes qualify and 12 fill the array, which leaves 18 draws.
  EXPECT_EQ(rng_, Lcg(0x2545F491u, 18)) << "one step per node past the first 12";
  std::set<float> first;
  for (int i = 0; i < 12; ++i) first.insert(out_[i].x);
  EXPECT_EQ(first.size(), 12u);
  EXPECT_GE(*first.begin(), 10.0f);
  EXPECT_LE(*first.rbegin(), 39.0f);
  // The first twelve nodes end at x = 21, so twelve distinct values with another maximum must
  // include a later node.
  EXPECT_NE(*first.rbegin(), 21.0f) << "not simply the first twelve";

  // rng_ is not reset here, so this draw starts where the last one ended.
  ASSERT_EQ(Query(list, 5.0f, 120.0f, 12), 12u);
  std::set<float> second;
  for (int i = 0; i < 12; ++i) second.insert(out_[i].x);
  EXPECT_EQ(second.size(), 12u);
  EXPECT_NE(first, second);

  // Many draws past the first twelve: each lands inside the caller's twelve.
  std::vector<PathNodePosition> many;
  // The x values run from 10 to about 109.9, all inside the ring, which makes 988 draws.
  for (int i = 0; i < 1000; ++i) many.push_back({10.0f + static_cast<float>(i) * 0.1f, 0, 0});
  ASSERT_EQ(Query(many, 5.0f, 120.0f, 12), 12u);
  EXPECT_TRUE(Same(out_[12], -1, -1, -1)) << "nothing written past the caller's array";
}

}  // namespace
