// The civilian-ped hook over simulated game memory: when it takes the slot,
// which update each ped gets, the skip log, the write failure's log and
// retry, a foreign overwrite, and putting the slot back.
#include "actor_fixture.h"
#include "world/actors/civ_ped_hook.h"

namespace qv::test {
namespace {

using gta::CivPedHook;
namespace R = gta::routines;

// Exercises the civilian-ped hook on simulated memory, with fake routines standing at the
// addresses the slot can hold. Install looks at the slot, keeps the foreign address it finds and
// writes the hook's marker over it; OnProcessControl then sends each ped either to that kept
// routine or to the game's own, depending on the plugin ped list. A test therefore sets the slot
// first, installs, and only then updates peds. The hook is a single shared instance, so the
// fixture resets it both before and after each test.
constexpr uint32_t kStub = 0x10020000;     // SA:MP's stub in the slot
constexpr uint32_t kForeign = 0x10030000;  // another module's routine
constexpr uint32_t kClumps = 0x08000000;

class CivPedTest : public ActorTest {
 protected:
  CivPedTest() {
    CivPedHook::Instance().ResetForTests();
    // Mapped as code and not as plain data, so the hook's write to the slot is counted and can be
    // made to fail.
    world.Memory().Map(0x86C000, 0x1000, SimMemory::kReadCode);
    world.Memory().Map(kClumps, 0x1000);
    world.Memory().PokeValue<uint8_t>(kClumps, 2);  // a clump
    firstAnim_.Returns(0x09000000);
    // The starting value gives the hook nothing to take; tests that want a takeover put another
    // address in the slot first.
    SetSlot(gta::kCivPedGameUpdate);
  }
  ~CivPedTest() override { CivPedHook::Instance().ResetForTests(); }
  void SetSlot(uint32_t v) { world.Memory().PokeValue(gta::kCivPedUpdateSlot, v); }
  uint32_t Slot() { return Peek<uint32_t>(gta::kCivPedUpdateSlot); }
  // A ped with a usable model (a clump with an animation) unless told otherwise.
  uint32_t NewPed(int slot, uint32_t rwObject = kClumps) {
    const uint32_t ped = world.AddPed(slot, 0.f, 0.f, 0.f).address;
    world.Memory().PokeValue<uint32_t>(ped + sim_game::kRwObject, rwObject);
    return ped;
  }
  void Update(uint32_t ped) { CivPedHook::Instance().OnProcessControl(ped); }

  // Declared ahead of the fakes because members are initialised in declaration order and the fakes
  // are built from these.
  const R::PedUpdate stubRoutine_{kStub, "stub"};
  const R::PedUpdate foreignRoutine_{kForeign, "foreign"};
  FakeGameRoutine<R::PedUpdate> stub_{stubRoutine_};
  FakeGameRoutine<R::PedUpdate> foreign_{foreignRoutine_};
  ActorFake<R::kCivilianPedProcessControl> game_{R::kCivilianPedProcessControl};
  ActorFake<R::kFirstClumpAnim> firstAnim_{R::kFirstClumpAnim};
};

TEST_F(CivPedTest, NothingHappensWhileTheSlotHoldsTheGamesOwnRoutine) {
  CivPedHook::Instance().Install();
  EXPECT_EQ(Slot(), gta::kCivPedGameUpdate);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(world.Memory().CodeWriteCount(), 0u);
}

TEST_F(CivPedTest, TakesSaMpsStubOnceAndRoutesEachPedByTheList) {
  SetSlot(kStub);
  CivPedHook::Instance().Install();
  // The second call finds the hook's own marker and must leave it. Saving the marker as the stub
  // would make the hook route unlisted peds back to itself.
  CivPedHook::Instance().Install();
  EXPECT_EQ(Slot(), gta::kCivPedCallbackMarker);
  EXPECT_EQ(CivPedHook::Instance().savedStub(), kStub);
  EXPECT_EQ(log.Count("CivPedHook: took CCivilianPed::ProcessControl (slot @0086C0D0)"), 1);
  EXPECT_EQ(world.Memory().CodeWriteCount(), 1u);

  const uint32_t theirs = NewPed(0), ours = NewPed(1);
  gta::PluginPedList::Instance().Add(ours);
  Update(theirs);
  Update(ours);
  EXPECT_EQ(stub_.Calls(), (std::vector<std::tuple<uint32_t>>{{theirs}}));
  EXPECT_EQ(game_.Calls(), (std::vector<std::tuple<uint32_t>>{{ours}}));
  // Leaving the list sends the ped back through SA:MP's stub.
  gta::PluginPedList::Instance().Remove(ours);
  Update(ours);
  EXPECT_EQ(stub_.CallCount(), 2u);
  EXPECT_EQ(game_.CallCount(), 1u);
}

TEST_F(CivPedTest, AListedPedWithoutAUsableModelIsSkippedWithASparseLog) {
  SetSlot(kStub);
  CivPedHook::Instance().Install();
  // Four kinds of unusable model: no object, an object whose first byte is not 2, a clump without
  // an animation, and an address too low to be an object.
  const uint32_t noObject = NewPed(0, 0), notClump = NewPed(1, kClumps + 8), noAnim = NewPed(2), low = NewPed(3, 0x8000);
  for (uint32_t p : {noObject, notClump, noAnim, low}) gta::PluginPedList::Instance().Add(p);
  firstAnim_.Returns(0);
  for (uint32_t p : {noObject, notClump, noAnim, low}) Update(p);
  EXPECT_EQ(CivPedHook::Instance().skipped(), 4u);
  // With the four skips above this makes 1000, enough to reach the log entries at 500 and 1000.
  for (int i = 0; i < 996; ++i) Update(noAnim);
  // A skipped ped gets no update at all; it does not fall back to the stub.
  EXPECT_EQ(game_.CallCount() + stub_.CallCount(), 0u);
  EXPECT_EQ(log.Count("CivPedHook: skipped ProcessControl for a plugin ped with no RwObject"), 5);  // 1-3, 500, 1000
  EXPECT_EQ(log.Count("(#500)"), 1);
  EXPECT_EQ(log.Count("(#1000)"), 1);
}

TEST_F(CivPedTest, AFailedWriteIsRetriedEveryFrameAndLoggedSparsely) {
  SetSlot(kStub);
  world.Memory().FailCodeWritesAfter(0);
  for (int i = 0; i < 600; ++i) CivPedHook::Instance().Install();
  // A failed write leaves the slot as it was, so the stub keeps running and the next Install can
  // try again.
  EXPECT_EQ(Slot(), kStub);
  EXPECT_EQ(log.Count("CivPedHook: VirtualProtect failed - plugin peds stay frozen"), 7);  // 1-5, 300, 600
  world.Memory().FailCodeWritesAfter(-1);
  CivPedHook::Instance().Install();
  EXPECT_EQ(Slot(), gta::kCivPedCallbackMarker);
}

TEST_F(CivPedTest, AForeignOverwriteIsTakenAgainAndRestoreLeavesAForeignSlot) {
  SetSlot(kStub);
  CivPedHook::Instance().Install();
  SetSlot(kForeign);
  CivPedHook::Instance().Install();
  EXPECT_EQ(Slot(), gta::kCivPedCallbackMarker);
  // The newcomer's address replaces the old stub as the saved one, so unlisted peds now go to that
  // routine.
  EXPECT_EQ(CivPedHook::Instance().savedStub(), kForeign);
  const uint32_t theirs = NewPed(0);
  Update(theirs);
  EXPECT_EQ(foreign_.CallCount(), 1u);
  CivPedHook::Instance().Restore();
  // Restore puts back the address saved last, not the first stub taken.
  EXPECT_EQ(Slot(), kForeign);
  EXPECT_EQ(log.Count("CivPedHook: restored SA:MP's CCivilianPed::ProcessControl"), 1);
  // Someone else's value in the slot at shutdown stays.
  CivPedHook::Instance().Install();
  SetSlot(0x10040000);
  // Restore writes only while the slot still holds the hook's marker; here it does not, so nothing
  // is written and the log count stays at one.
  CivPedHook::Instance().Restore();
  EXPECT_EQ(Slot(), 0x10040000u);
  EXPECT_EQ(log.Count("CivPedHook: restored"), 1);
}

TEST_F(CivPedTest, AnUnreadableSlotIsReportedAsAFault) {
  // Covers the slot's four bytes, so even reading it faults; Install has to catch that and log it.
  world.Memory().InjectFault(gta::kCivPedUpdateSlot, 4);
  CivPedHook::Instance().Install();
  EXPECT_EQ(log.Count("CivPedHook: FAULTED installing the vtable takeover - plugin actors will animate but never move"),
            1);
  // Restore reads the slot too and reports its own fault, even though Install never took anything.
  CivPedHook::Instance().Restore();
  EXPECT_EQ(log.Count("CivPedHook: FAULTED restoring the vtable - the game may crash on unload"), 1);
}

}  // namespace
}  // namespace qv::test
