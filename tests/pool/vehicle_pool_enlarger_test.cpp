// The CVehicleStructure pool enlarger over simulated game memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pool/vehicle_pool_enlarger.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace {

using namespace qv::core;
using qv::test::ScopedMemBinding;
using qv::test::SimMemory;

constexpr uint32_t kHeader = 0x01A00000;
constexpr uint32_t kOldObj = 0x01B00000;
constexpr uint32_t kOldMap = 0x01B10000;
// GameAlloc's blocks start here, above the old pool's addresses, so a new block can never equal
// kOldObj or kOldMap.
constexpr uint32_t kHeap = 0x02000000;

// Stands in for the game's allocator and its thread. The callbacks let a case change the header at
// the points where the running game could.
class FakeHost final : public PoolEnlargerHost {
 public:
  explicit FakeHost(SimMemory& mem) : mem_(mem) {}
  std::vector<uint32_t> allocSizes;
  // Compared with the number of sizes recorded so far, so 0 never fails. A case that reuses the
  // host must clear allocSizes, or the count runs on from the attempt before.
  int failAllocNumber = 0;  // 1-based allocation that returns 0
  bool holdable = true;
  int holds = 0, releases = 0, sleeps = 0;
  std::function<void()> onAlloc, onSleep, onHold;

  uint32_t GameAlloc(uint32_t size) override {
    allocSizes.push_back(size);
    if (onAlloc) onAlloc();
    if (static_cast<int>(allocSizes.size()) == failAllocNumber) return 0;
    const uint32_t at = next_;
    mem_.Map(at, size);
    // Rounds up to the next 64 KB so that blocks never overlap: 0xC5000 becomes 0xD0000, which
    // puts the second block at 0x020D0000.
    next_ += (size + 0xFFFF) & ~0xFFFFu;
    return at;
  }
  bool HoldGameThread() override {
    // A refused hold is not counted, so holds and releases must come out equal in every case.
    if (!holdable) return false;
    if (onHold) onHold();  // the last moment the game runs before it is held
    ++holds;
    return true;
  }
  void ReleaseGameThread() override { ++releases; }
  void Sleep(uint32_t) override {
    ++sleeps;
    if (onSleep) onSleep();
  }

 private:
  SimMemory& mem_;
  uint32_t next_ = kHeap;
};

class PoolEnlarger : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.Map(kVehicleStructPoolPtr, 4);
    Fresh();
  }
  // A new enlarger: no status, no storage kept from an earlier attempt.
  void Fresh() { pool_ = std::make_unique<VehiclePoolEnlarger>(VehiclePoolEnlarger::Deps{&host_, &log_}); }
  VehiclePoolEnlarger& Pool() { return *pool_; }
  // The recorded lines as (level, text).
  std::vector<std::pair<int, std::string>> Logged() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& l : log_.lines) out.emplace_back(l.level, l.text);
    return out;
  }
  // The game's pool as created at start: 50 slots, never used.
  void CreateGamePool(int32_t size = 50, int32_t firstFree = -1) {
    // Header layout: objects at +0, slot map at +4, size at +8, first free index at +12. A first
    // free index of -1 marks a pool never used; 0 or more means that the game has taken a slot.
    mem_.Object(kHeader, 20).U32(0, kOldObj).U32(4, kOldMap).I32(8, size).I32(12, firstFree);
    mem_.PokeValue<uint32_t>(kVehicleStructPoolPtr, kHeader);
  }
  GamePoolHeader Header() const { return mem_.PeekValue<GamePoolHeader>(kHeader); }
  int Try() { return Pool().TryEnlargePool(); }

  // The order of these members matters. bind_ and host_ refer to mem_, and pool_ is given pointers
  // to host_ and log_, so it comes last and is destroyed first.
  SimMemory mem_;
  ScopedMemBinding bind_{mem_};
  FakeHost host_{mem_};
  qv::test::RecordingSink log_;
  std::unique_ptr<VehiclePoolEnlarger> pool_;
};

TEST_F(PoolEnlarger, EnlargesAnUnusedPool) {
  CreateGamePool();
  EXPECT_EQ(Try(), kPoolEnlarged);
  EXPECT_EQ(Pool().Status(), kPoolEnlarged);
  // The objects come first, 1024 slots of 788 bytes (0xC5000 = 806912), then the map with one byte
  // a slot.
  EXPECT_EQ(host_.allocSizes, (std::vector<uint32_t>{0xC5000, 1024}));
  const GamePoolHeader h = Header();
  EXPECT_EQ(h.size, 1024);
  EXPECT_EQ(h.firstFree, -1);
  EXPECT_NE(h.obj, kOldObj);
  EXPECT_NE(h.map, kOldMap);
  const std::vector<uint8_t> map = mem_.Peek(h.map, 1024);
  // All 1024 map bytes must be set, not just those of the 50 slots the old pool had.
  for (size_t i = 0; i < map.size(); ++i) ASSERT_EQ(map[i], 0x80) << "slot " << i;
  EXPECT_TRUE(mem_.IsReadable(h.obj, 0xC5000));
  EXPECT_EQ(host_.holds, 1);
  EXPECT_EQ(host_.releases, 1);
}

// Each of these returns before anything is allocated, so the attempt can be repeated at no cost
// until the pool is there.
TEST_F(PoolEnlarger, NotReadyWhilePointerNullOrHeaderUnreadable) {
  EXPECT_EQ(Try(), kPoolNotReady);  // pointer still 0
  mem_.PokeValue<uint32_t>(kVehicleStructPoolPtr, 0x03000000);  // points at nothing
  EXPECT_EQ(Try(), kPoolNotReady);
  CreateGamePool();
  mem_.InjectFault(kHeader + 12);  // last header word faults
  EXPECT_EQ(Try(), kPoolNotReady);
  EXPECT_TRUE(host_.allocSizes.empty());
}

// Size is judged before use: the pool of 4096 with first free 3 counts as already large, not as in
// use. One enlarger serves all four rows, so an earlier outcome must not stop a later attempt.
TEST_F(PoolEnlarger, LeavesLargePoolsAndUsedPoolsAlone) {
  struct Case {
    int32_t size, firstFree;
    int status;
  } cases[] = {{1024, -1, kPoolAlreadyLarge}, {4096, 3, kPoolAlreadyLarge}, {50, 0, kPoolInUse}, {50, 7, kPoolInUse}};
  for (const Case& c : cases) {
    CreateGamePool(c.size, c.firstFree);
    EXPECT_EQ(Try(), c.status) << c.size << "/" << c.firstFree;
    EXPECT_EQ(Header().obj, kOldObj);
    EXPECT_EQ(Header().size, c.size);
  }
  EXPECT_TRUE(host_.allocSizes.empty());
}

TEST_F(PoolEnlarger, AllocationFailureLeavesPoolAlone) {
  // Allocation 1 is the objects, 2 the map. With the second failing, the objects already exist,
  // and the header must still be untouched.
  for (int failing : {1, 2}) {
    Fresh();
    host_.allocSizes.clear();
    host_.failAllocNumber = failing;
    CreateGamePool();
    EXPECT_EQ(Try(), kPoolAllocFailed) << "allocation " << failing;
    EXPECT_EQ(Header().obj, kOldObj);
    EXPECT_EQ(Header().size, 50);
  }
}

TEST_F(PoolEnlarger, GameTakingASlotDuringAllocationIsSeenBeforeTheSwap) {
  CreateGamePool();
  // The game takes its first vehicle structure while we are allocating.
  host_.onAlloc = [&] { mem_.PokeValue<int32_t>(kHeader + 12, 0); };
  EXPECT_EQ(Try(), kPoolInUse);
  const GamePoolHeader h = Header();
  EXPECT_EQ(h.obj, kOldObj);
  EXPECT_EQ(h.map, kOldMap);
  EXPECT_EQ(h.size, 50);
  EXPECT_EQ(h.firstFree, 0);
  // Whether the change is noticed before or during the hold is left open here; what counts is that
  // no hold is left without its release.
  EXPECT_EQ(host_.holds, host_.releases);
}

TEST_F(PoolEnlarger, GameTakingASlotJustBeforeItIsHeldIsSeenByTheSecondLook) {
  CreateGamePool();
  // Allocation went through unseen; the header changes as the hold begins.
  host_.onHold = [&] { mem_.PokeValue<int32_t>(kHeader + 12, 0); };
  EXPECT_EQ(Try(), kPoolInUse);
  const GamePoolHeader h = Header();
  EXPECT_EQ(h.obj, kOldObj);
  EXPECT_EQ(h.size, 50);
  EXPECT_EQ(h.firstFree, 0);
  // One hold shows that the first look passed and the header was read again with the game stopped.
  // The refusal must still release the thread, or the game would stay frozen.
  EXPECT_EQ(host_.holds, 1);
  EXPECT_EQ(host_.releases, 1);
}

TEST_F(PoolEnlarger, NoSwapWithoutHoldingTheGameThread) {
  CreateGamePool();
  host_.holdable = false;
  EXPECT_EQ(Try(), kPoolAllocFailed);
  // The status is the same as for a failed allocation; only FailReason tells the two apart.
  EXPECT_EQ(Pool().FailReason(), kPoolFailHold);
  EXPECT_EQ(Header().obj, kOldObj);
  EXPECT_EQ(Header().size, 50);
  EXPECT_EQ(host_.releases, 0);
}

// The pool appears during the fifth sleep, so the next try succeeds and the poll ends at 5 sleeps
// of the 100 allowed.
TEST_F(PoolEnlarger, PollWaitsForThePoolThenEnlargesOnce) {
  int sleepsUntilPool = 5;
  host_.onSleep = [&] {
    if (--sleepsUntilPool == 0) CreateGamePool();
  };
  Pool().RunPoll(100);
  EXPECT_EQ(host_.sleeps, 5);
  EXPECT_EQ(Pool().Status(), kPoolEnlarged);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], (std::pair<int, std::string>{1, "Plugin: CVehicleStructure pool enlarged to 1024 slots (poll)"}));
  EXPECT_EQ(Header().size, 1024);
}

// Each final outcome logs exactly one line, at level 1 when the pool ends up large enough and at
// level 2 otherwise.
TEST_F(PoolEnlarger, PollOutcomeLines) {
  struct Case {
    int32_t size, firstFree;
    int failAlloc;
    bool holdable;
    int status;
    std::pair<int, std::string> line;
  } cases[] = {
      {2048, -1, 0, true, kPoolAlreadyLarge, {1, "Plugin: CVehicleStructure pool already >= 1024 (poll)"}},
      {50, 2, 0, true, kPoolInUse, {2, "Plugin: CVehicleStructure pool grow - missed window (in use)"}},
      {50, -1, 1, true, kPoolAllocFailed, {2, "Plugin: CVehicleStructure pool grow FAILED (alloc)"}},
      {50, -1, 0, false, kPoolAllocFailed,
       {2, "Plugin: CVehicleStructure pool grow FAILED (loading thread could not be held)"}},
  };
  for (const Case& c : cases) {
    // The host and the log are shared by the rows, so everything an earlier row left in them is
    // reset before the next one.
    Fresh();
    log_.lines.clear();
    host_.allocSizes.clear();
    host_.failAllocNumber = c.failAlloc;
    host_.holdable = c.holdable;
    CreateGamePool(c.size, c.firstFree);
    Pool().RunPoll(10);
    EXPECT_EQ(Pool().Status(), c.status);
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0], c.line);
  }
}

// The limit counts sleeps. Giving up has its own status, distinct from the kPoolNotReady of a
// single try.
TEST_F(PoolEnlarger, PoolThatNeverAppears) {
  Pool().RunPoll(50);
  EXPECT_EQ(host_.sleeps, 50);
  EXPECT_EQ(Pool().Status(), kPoolNeverAppeared);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], (std::pair<int, std::string>{2, "Plugin: CVehicleStructure pool grow - pool never appeared"}));
  EXPECT_TRUE(host_.allocSizes.empty());
}

}  // namespace
