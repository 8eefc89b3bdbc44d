// The RenderWare layer on a simulated game: classification and its one-time
// calibration, the frame-name scan, texture merging, pins, the art
// primitives' statuses under faulting routines, and the file checks that
// stand before the game's readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assets/rw/rw_layer.h"
#include "game/game_access.h"
#include "rw/rw_file_writer.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
namespace R = qv::assets::rw::routines;
namespace file = qv::test::rwfile;

// A fake's way to fault: an access the simulated memory refuses, as a faulting game read.
[[noreturn]] void Fault() {
  // The refused read is what raises the fault. The throw behind it keeps the noreturn promise
  // should the read ever come back, since returning from such a function is undefined.
  qv::gta::ReadGame<uint32_t>(0x10);
  throw qv::gta::GameAccessFault{};
}

// A type of -1 is what GetModelType gives for a missing or unreadable model info.
struct ClassifyCase {
  Calibration calibration;
  int32_t type;
  uint32_t id;
  ModelCategory expected;
};

// With trusted calibration a meaningful type wins over the id: type 7 makes id 1000 a ped. A
// failed calibration, an unreadable type or a type without meaning leaves the decision to the id
// ranges, so 457 with type 5 is an object when trusted and a vehicle when not. The pair 311 and
// 312 marks the end of the ped range, and 20000 is beyond the model ids whatever its type.
TEST(ClassifyModel, CalibrationTypeAndIdDecide) {
  const ClassifyCase cases[] = {
      {Calibration::kTrusted, 5, 457, ModelCategory::kObject},   // a clump model inside the vehicle range
      {Calibration::kFailed, 5, 457, ModelCategory::kVehicle},
      {Calibration::kFailed, -1, 315, ModelCategory::kObject},   // between the ped and weapon ranges
      {Calibration::kTrusted, 7, 1000, ModelCategory::kPed},
      {Calibration::kTrusted, 4, 2000, ModelCategory::kWeapon},
      {Calibration::kTrusted, 8, 100, ModelCategory::kObject},
      {Calibration::kTrusted, 2, 450, ModelCategory::kVehicle},  // a type without meaning falls back
      {Calibration::kTrusted, -1, 330, ModelCategory::kWeapon},
      {Calibration::kFailed, 6, 311, ModelCategory::kPed},
      {Calibration::kFailed, 6, 312, ModelCategory::kObject},
      {Calibration::kTrusted, 6, 20000, ModelCategory::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyModel(c.calibration, c.type, c.id), c.expected) << "type " << c.type << " id " << c.id;
}

using RwLayerTest = RwFixture;

// Models 400 and 0 are the two probes, expected to answer 6 and 7. The second call must return the
// stored verdict, so the routine is called twice in all and the line is logged once. Model 457
// then shows the verdict in use: its id lies in the vehicle range, but its type makes it an
// object.
TEST_F(RwLayerTest, CalibrationRunsOnceAndDecidesClassification) {
  AddModel(400, 6);
  AddModel(0, 7);
  AddModel(457, 5);
  EXPECT_TRUE(rw_.CalibrateModelTypes());
  EXPECT_TRUE(rw_.CalibrateModelTypes());
  EXPECT_EQ(types_.CallCount(), 2u) << "calibration reads the two models once";
  EXPECT_EQ(log_.Count("[INF]RenderWare: GetModelType calibrated (vehicle=6, ped=7) - trusting model type"), 1u);
  EXPECT_EQ(rw_.Classify(457), ModelCategory::kObject);
  EXPECT_EQ(rw_.Classify(20000), ModelCategory::kNone);
  EXPECT_EQ(rw_.Classify(458), ModelCategory::kNone) << "no model info";
}

// Model 400 answers 5 where 6 is expected, which is enough to distrust the routine for good. A
// failure is remembered like a success, so the repeated call returns false without a second
// warning.
TEST_F(RwLayerTest, FailedCalibrationFallsBackToIdRanges) {
  AddModel(400, 5);
  AddModel(0, 7);
  AddModel(457, 5);
  EXPECT_FALSE(rw_.CalibrateModelTypes());
  EXPECT_EQ(rw_.CalibrationState(), Calibration::kFailed);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: GetModelType calibration FAILED (veh=5 ped=7, expected 6/7)"), 1u);
  // Taken after calibration, so that an equal count later proves Classify worked from the id
  // alone.
  const size_t calls = types_.CallCount();
  EXPECT_EQ(rw_.Classify(457), ModelCategory::kVehicle);
  EXPECT_EQ(types_.CallCount(), calls) << "an untrusted type is not asked";
  EXPECT_FALSE(rw_.CalibrateModelTypes());
  EXPECT_EQ(log_.Count("calibration FAILED"), 1u);
}

TEST_F(RwLayerTest, ModelTypeOfNullOrFaultingInfoIsMinusOne) {
  EXPECT_EQ(rw_.GetModelType(0), -1);
  const uint32_t info = AddModel(401, 6);
  // The fault covers the first four bytes of the info, where the vtable pointer is, so the lookup
  // fails before any routine can be called.
  mem_.InjectFault(info, 4);
  EXPECT_EQ(rw_.GetModelType(info), -1);
}

// The window is 384 bytes long and must hold the name with its terminating zero. The failing
// object goes first because a failed scan must leave the offset unset.
TEST_F(RwLayerTest, FrameNameScanStopsAtTheWindowEnd) {
  const uint32_t inside = NewObject(0x200), outside = NewObject(0x200);
  mem_.Poke(inside + 383 - 7, "chassis", 8);   // offset + length = 383: its zero is the window's last byte
  mem_.Poke(outside + 384 - 7, "chassis", 8);  // offset + length = 384
  EXPECT_EQ(rw_.LocateFrameName(outside, "chassis"), 0u);
  EXPECT_EQ(rw_.FrameNameOffset(), -1);
  EXPECT_EQ(rw_.LocateFrameName(inside, "chassis"), inside + 376);
  EXPECT_EQ(rw_.FrameNameOffset(), 376);
  EXPECT_EQ(rw_.FrameName(inside), "chassis");
  // The learned offset of 376 is applied to this object too. Its name begins at 377, so the byte
  // at 376 is zero and the name reads as empty.
  EXPECT_EQ(rw_.FrameName(outside), "(unnamed)");
  EXPECT_EQ(rw_.FrameName(0), "?");
}

// The fake knows just the third probe name, so discovery has to go past two misses. The name sits
// 200 bytes into that frame, which becomes the offset. A second call asks for nothing, because a
// settled offset is kept.
TEST_F(RwLayerTest, DiscoveryTriesTheProbeNamesInOrder) {
  const uint32_t clump = NewObject(0x10), wheel = NewObject(0x200);
  mem_.Poke(wheel + 200, "wheel_rear", 11);
  FakeGameRoutine find(R::kFindClumpFrame);
  std::vector<std::string> asked;
  find.Does([&](uint32_t, const char* name) -> uint32_t {
    asked.push_back(name);
    return std::string(name) == "wheel_rear" ? wheel : 0;
  });
  EXPECT_EQ(rw_.FrameName(wheel), "?") << "not discovered yet";
  rw_.DiscoverFrameNameOffset(clump);
  EXPECT_EQ(asked, (std::vector<std::string>{"chassis", "wheel_front", "wheel_rear"}));
  EXPECT_EQ(rw_.FrameNameOffset(), 200);
  rw_.DiscoverFrameNameOffset(clump);
  EXPECT_EQ(asked.size(), 3u) << "settled once";
}

// Two frames share the name extra1, so a lookup that stopped at the first hit would leave one
// behind. The count of 3 is both of those plus extra2, while chassis must keep its name.
TEST_F(RwLayerTest, EveryExtraPartIsRenamed) {
  const uint32_t clump = NewObject(0x10);
  std::vector<uint32_t> frames;
  for (const char* name : {"extra1", "extra1", "extra2", "chassis"}) {
    frames.push_back(NewObject(0x200));
    mem_.Poke(frames.back() + 240, name, std::strlen(name) + 1);
  }
  FakeGameRoutine find(R::kFindClumpFrame);
  // Names are compared with what the memory holds at that moment. Once a frame's first letter has
  // become an underscore it no longer matches, and the next lookup for the same name reaches the
  // second frame.
  find.Does([&](uint32_t, const char* name) -> uint32_t {
    for (uint32_t f : frames) {
      const auto bytes = mem_.Peek(f + 240, 16);
      if (std::strcmp(reinterpret_cast<const char*>(bytes.data()), name) == 0) return f;
    }
    return 0;
  });
  EXPECT_EQ(rw_.KeepVehicleExtras(clump, 560), 3);
  EXPECT_EQ(log_.Count("[INF]RenderWare: model 560 has 3 part(s) named extraN"), 1u);
  EXPECT_EQ(log_.Count("[WRN]"), 0u);
  EXPECT_EQ(mem_.Peek(frames[2] + 240, 1)[0], '_');
  EXPECT_EQ(mem_.Peek(frames[3] + 240, 1)[0], 'c');
}

// The frame is found by lookup but carries no name bytes, so there is nothing to rename. The fake
// would return the same frame for extra3 again and again, so a count of 1 also shows that the
// search gives up on a name it cannot change.
TEST_F(RwLayerTest, ExtraWhoseNameCannotBeFoundCountsAsFailure) {
  const uint32_t clump = NewObject(0x10), frame = NewObject(0x200);
  FakeGameRoutine find(R::kFindClumpFrame);
  find.Does([&](uint32_t, const char* name) -> uint32_t { return std::string(name) == "extra3" ? frame : 0; });
  EXPECT_EQ(rw_.KeepVehicleExtras(clump, 561), 0);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: model 561 has 1 extraN part(s) we could not rename"), 1u);
}

// Texture dictionaries and textures laid out as RenderWare keeps them.
class TxdLists : public RwFixture {
 protected:
  // An empty list is a ring of one: the head at +8 holds a next and a previous pointer, and both
  // point back to the head.
  uint32_t Dict() {
    const uint32_t d = NewObject(0x10);
    mem_.PokeValue<uint32_t>(d + 8, d + 8);
    mem_.PokeValue<uint32_t>(d + 12, d + 8);
    return d;
  }
  // The name starts at +0x10 and has 32 bytes, which is why a texture takes 0x30.
  uint32_t Texture(uint32_t dict, const char* name) {
    const uint32_t t = NewObject(0x30);
    mem_.Poke(t + 0x10, name, std::strlen(name) + 1);
    Link(dict, t);
    return t;
  }
  // Pointers in the ring refer to the link at +8 inside a texture, not to its start. The old first
  // entry is read before the head is overwritten, or the rest of the list would be lost. On an
  // empty list the first entry is the head itself, so the same writes also set its previous
  // pointer.
  void Link(uint32_t dict, uint32_t t) {  // at the head, as RwTexDictionaryAddTexture does
    const uint32_t head = dict + 8, first = mem_.PeekValue<uint32_t>(head);
    mem_.PokeValue<uint32_t>(t + 8, first);
    mem_.PokeValue<uint32_t>(t + 12, head);
    mem_.PokeValue<uint32_t>(first + 4, t + 8);
    mem_.PokeValue<uint32_t>(head, t + 8);
    mem_.PokeValue<uint32_t>(t + 4, dict);
  }
  // Follows next pointers until the head comes round again and subtracts 8 to get from link to
  // texture. The limit of 16 ends the walk if a broken ring does not lead back to the head.
  std::vector<uint32_t> List(uint32_t dict) {
    std::vector<uint32_t> out;
    for (uint32_t l = mem_.PeekValue<uint32_t>(dict + 8); l != dict + 8 && out.size() < 16;
         l = mem_.PeekValue<uint32_t>(l))
      out.push_back(l - 8);
    return out;
  }
  // The string copies the characters before the temporary buffer from Peek goes away at the end of
  // the statement.
  std::string Name(uint32_t t) { return reinterpret_cast<const char*>(mem_.Peek(t + 0x10, 32).data()); }
  // The name arrives as an address in simulated memory, so it is read from there and compared as a
  // string. The search starts at the head, which means the texture added last is found first if
  // two share a name.
  void BindDictionaryFakes() {
    find_.Does([this](uint32_t dict, uint32_t name) -> uint32_t {
      const std::string wanted = reinterpret_cast<const char*>(mem_.Peek(name, 32).data());
      for (uint32_t t : List(dict))
        if (Name(t) == wanted) return t;
      return 0;
    });
    add_.Does([this](uint32_t dict, uint32_t t) -> uint32_t {
      Link(dict, t);
      return t;
    });
  }
  FakeGameRoutine<decltype(R::kRwTexDictionaryFindNamedTexture)> find_{R::kRwTexDictionaryFindNamedTexture};
  FakeGameRoutine<decltype(R::kRwTexDictionaryAddTexture)> add_{R::kRwTexDictionaryAddTexture};
};

// Source holds body and wheel, destination holds body and glass; afterwards the destination has
// the new body, wheel and glass. The replaced body is unlinked and its owner cleared, but its
// memory stays intact because models already drawn with it may still point to it.
TEST_F(TxdLists, MergeKeepsOneBodyTheNewAndLeavesTheOldAlive) {
  BindDictionaryFakes();
  const uint32_t source = Dict(), dest = Dict();
  const uint32_t fresh = Texture(source, "body"), wheel = Texture(source, "wheel");
  const uint32_t old = Texture(dest, "body"), glass = Texture(dest, "glass");
  rw_.MergeTxdInto(source, dest);
  const std::vector<uint32_t> merged = List(dest);
  int bodies = 0;
  for (uint32_t t : merged) bodies += Name(t) == "body";
  EXPECT_EQ(bodies, 1);
  EXPECT_NE(std::find(merged.begin(), merged.end(), fresh), merged.end());
  EXPECT_NE(std::find(merged.begin(), merged.end(), wheel), merged.end());
  EXPECT_NE(std::find(merged.begin(), merged.end(), glass), merged.end());
  EXPECT_EQ(std::find(merged.begin(), merged.end(), old), merged.end());
  EXPECT_EQ(mem_.PeekValue<uint32_t>(old + 4), 0u) << "the old texture has no dictionary";
  EXPECT_EQ(Name(old), "body") << "and is not destroyed";
  EXPECT_EQ(mem_.PeekValue<uint32_t>(fresh + 4), dest);
  EXPECT_TRUE(List(source).empty());
}

// The count goes from 4 to 5 on the first call. The second finds the id already recorded and
// leaves the count alone, so repeated replacements cannot drive it up.
TEST_F(RwLayerTest, PinRaisesTheReferenceCountOncePerId) {
  const uint32_t info = AddModel(500, 5);
  mem_.PokeValue<uint16_t>(info + kRefs, 4);
  rw_.PinModel(info, 500);
  rw_.PinModel(info, 500);
  EXPECT_EQ(mem_.PeekValue<uint16_t>(info + kRefs), 5);
  EXPECT_EQ(rw_.PinnedModels().count(500), 1u);
}

// One reference is discounted if the id is on record as pinned. A count of 1 is then free and a
// count of 2 is in use. A count that cannot be read is reported as in use, the answer that keeps
// art from being freed under a live object, whereas an id without a model info has nothing to
// hold.
TEST_F(RwLayerTest, ReferencesBeyondThePinMeanInUse) {
  const uint32_t info = AddModel(15000, 1);
  EXPECT_FALSE(rw_.ReferencedBeyondPin(15000));
  rw_.PinModel(info, 15000);
  EXPECT_FALSE(rw_.ReferencedBeyondPin(15000)) << "our own pin only";
  mem_.PokeValue<uint16_t>(info + kRefs, 2);  // a weapon in hand made from it
  EXPECT_TRUE(rw_.ReferencedBeyondPin(15000));
  mem_.PokeValue<uint16_t>(info + kRefs, 1);
  // This removes the record and leaves the count at 1, so that reference can no longer be
  // explained by the pin.
  rw_.PinnedModelsForRelease().erase(15000);
  EXPECT_TRUE(rw_.ReferencedBeyondPin(15000)) << "unpinned: any reference is the game's";
  mem_.InjectFault(info + kRefs, 2);
  EXPECT_TRUE(rw_.ReferencedBeyondPin(15000)) << "unreadable";
  mem_.ClearFaults();
  EXPECT_FALSE(rw_.ReferencedBeyondPin(15001)) << "no model info";
}

// An empty path and a null path both mean nothing to replace. The last two cases name a file that
// was not created, yet the results speak of the model, so the model is checked before the file is
// opened.
TEST_F(RwLayerTest, ClumpArtWithoutPathsCallsNothing) {
  AddModel(300, 4);
  // This counter is not reset per test, so it is compared with its value just before the call.
  const uint64_t unbound = qv::platform::UnboundGameCalls();
  EXPECT_EQ(rw_.ReplaceClumpArt(300, "", nullptr, 0), kArtOk);
  EXPECT_EQ(qv::platform::UnboundGameCalls(), unbound);
  EXPECT_EQ(types_.CallCount(), 0u);
  EXPECT_EQ(rw_.ReplaceClumpArt(301, "a.dff", "", 0), kArtNoModelInfo);
  AddModel(302, 4, 0);
  EXPECT_EQ(rw_.ReplaceClumpArt(302, "a.dff", "", 0), kArtNotLoaded);
}

// The file routines of a read that goes well, for the fault cases to break one step of.
class ArtFaults : public RwFixture {
 protected:
  // Scripts a read that succeeds: a non-zero stream, a chunk that is found, and two atomics. The
  // stream fake copies the bytes at once, since the block points into a buffer that belongs to the
  // caller. The address given as the current find callback is distinctive, so a later test can
  // recognise it being put back.
  ArtFaults() {
    open_.Does([this](int32_t type, int32_t access, const void* data) -> uint32_t {
      const auto* block = static_cast<const R::RwMemoryBlock*>(data);
      opened_.push_back({type, access, std::vector<uint8_t>(block->start, block->start + block->length)});
      return 0x0B000000;
    });
    findChunk_.Returns(1);
    callback_.Returns(0x00CB0000);
    atomics_.Returns(2);
  }
  struct Opened {
    int32_t type, access;
    std::vector<uint8_t> bytes;
  };
  std::vector<Opened> opened_;
  FakeGameRoutine<decltype(R::kRwStreamOpen)> open_{R::kRwStreamOpen};
  FakeGameRoutine<decltype(R::kRwStreamFindChunk)> findChunk_{R::kRwStreamFindChunk};
  FakeGameRoutine<decltype(R::kRwStreamClose)> close_{R::kRwStreamClose};
  FakeGameRoutine<decltype(R::kRwTexDictionaryStreamRead)> readTxd_{R::kRwTexDictionaryStreamRead};
  FakeGameRoutine<decltype(R::kRpClumpStreamRead)> readClump_{R::kRpClumpStreamRead};
  FakeGameRoutine<decltype(R::kSetCollisionReceiver)> receiver_{R::kSetCollisionReceiver};
  FakeGameRoutine<decltype(R::kGetTextureFindCallback)> callback_{R::kGetTextureFindCallback};
  FakeGameRoutine<decltype(R::kSetTextureFindCallback)> setCallback_{R::kSetTextureFindCallback};
  FakeGameRoutine<decltype(R::kSearchVehicleDictionary)> vehicleLookup_{R::kSearchVehicleDictionary};
  FakeGameRoutine<decltype(R::kRpClumpGetNumAtomics)> atomics_{R::kRpClumpGetNumAtomics};
  FakeGameRoutine<decltype(R::kSetCurrentTxd)> setTxd_{R::kSetCurrentTxd};
  FakeGameRoutine<decltype(R::kTxdOfSlot)> txdOf_{R::kTxdOfSlot};
  FakeGameRoutine<decltype(R::kAddTxdRef)> addRef_{R::kAddTxdRef};
};

// The dictionary is read without trouble and the fault comes when the model's own dictionary is
// looked up for the merge. The status must name that stage, and the stream must have been closed
// exactly once all the same.
TEST_F(ArtFaults, FaultMovingTexturesIsMinus13) {
  AddModel(310, 4);
  PutFile("skin.txd", file::Write(file::Txd()));
  readTxd_.Returns(0x09E00000);
  txdOf_.Does([](int32_t) -> uint32_t { Fault(); });
  EXPECT_EQ(rw_.ReplaceClumpArt(310, nullptr, "skin.txd", 0), kArtTxdFault);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].type, 3) << "a memory stream";
  EXPECT_EQ(opened_[0].access, 1);
  EXPECT_EQ(opened_[0].bytes, file::Write(file::Txd())) << "the game parses the bytes that were checked";
  EXPECT_EQ(std::get<1>(findChunk_.Calls()[0]), 0x16u);
  EXPECT_EQ(close_.CallCount(), 1u);
}

// The file reads well and the install step faults. The routine is reached through slot 16 of the
// model info's vtable, which the fixture fills with kSetClumpFn.
TEST_F(ArtFaults, FaultInSetClumpIsMinus23AndUsesTheVirtualSlot) {
  const uint32_t info = AddModel(311, 4);
  PutFile("gun.dff", file::Write(file::Dff()));
  readClump_.Returns(0x09D00000);
  FakeGameRoutine<R::SetClumpRoutine> setClump{R::SetClumpRoutine(kSetClumpFn, "virtual SetClump")};
  setClump.Does([](uint32_t, uint32_t) { Fault(); });
  EXPECT_EQ(rw_.ReplaceClumpArt(311, "gun.dff", nullptr, 0), kArtClumpFault);
  ASSERT_EQ(setClump.CallCount(), 1u);
  EXPECT_EQ(setClump.Calls()[0], std::make_tuple(info, 0x09D00000u));
  // A clump whose install faulted must not be recorded as ours, or later code would take the
  // game's clump for a replacement.
  EXPECT_FALSE(rw_.IsOurClump(311, info));
  // The receiver is pointed at the model info for the read and then cleared. Left set, it would
  // direct the collision of the next clump read to this model.
  const auto receivers = receiver_.Calls();
  ASSERT_EQ(receivers.size(), 2u);
  EXPECT_EQ(std::get<0>(receivers[0]), info);
  EXPECT_EQ(std::get<0>(receivers[1]), 0u);
}

// A vehicle read changes two pieces of global game state, the texture find callback and the
// collision receiver. Both must be back in place after a fault in the middle of the read, and the
// stream must be closed, or the next load would run with leftovers.
TEST_F(ArtFaults, FaultReadingAVehicleClumpRestoresTheCallbackAndClearsTheReceiver) {
  const uint32_t info = AddModel(520, 6);
  PutFile("car.dff", file::Write(file::Dff()));
  readClump_.Does([](uint32_t) -> uint32_t { Fault(); });
  EXPECT_EQ(rw_.ReplaceVehicleArt(520, "car.dff", nullptr), kArtDffUnreadable);
  EXPECT_EQ(log_.Count("[ERR]RW: ReadDFF FAULTED inside RenderWare - rejecting asset 'car.dff' (malformed or "
                       "unsupported DFF)"),
            1u);
  ASSERT_EQ(vehicleLookup_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(vehicleLookup_.Calls()[0]), 0u);  // no object in ECX
  ASSERT_EQ(setCallback_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(setCallback_.Calls()[0]), 0x00CB0000u);
  const auto receivers = receiver_.Calls();
  ASSERT_EQ(receivers.size(), 2u);
  EXPECT_EQ(std::get<0>(receivers[0]), info);
  EXPECT_EQ(std::get<0>(receivers[1]), 0u);
  EXPECT_EQ(close_.CallCount(), 1u);
}

// The same replacement runs twice. The first queues the original object and structure for reclaim,
// the second queues the clump the first installed, which makes two entries. The model is pinned
// once, so its count stays at 1.
TEST_F(ArtFaults, VehicleClumpInstallsQueuesTheOldArtAndPinsOnce) {
  const uint32_t info = AddModel(521, 6, 0x09C00000);
  mem_.PokeValue<uint32_t>(info + kStructure, 0x09C10000);
  PutFile("car.dff", file::Write(file::Dff()));
  readClump_.Returns(0x09B00000);
  FakeGameRoutine<decltype(R::kVehicleSetClump)> setClump(R::kVehicleSetClump);
  // Storing the clump in the info, as the game's routine does, is what lets the second replacement
  // find an old object to queue.
  setClump.Does([&](uint32_t i, uint32_t clump) {
    EXPECT_EQ(mem_.PeekValue<uint32_t>(i + kStructure), 0u) << "the old structure is detached first";
    mem_.PokeValue<uint32_t>(i + kRw, clump);
  });
  FakeGameRoutine<decltype(R::kFindClumpFrame)> find(R::kFindClumpFrame);
  EXPECT_EQ(rw_.ReplaceVehicleArt(521, "car.dff", ""), kArtOk);
  EXPECT_EQ(rw_.ReplaceVehicleArt(521, "car.dff", ""), kArtOk);
  ASSERT_EQ(rw_.ReclaimList().size(), 2u);
  EXPECT_EQ(rw_.ReclaimList()[0].rwObject, 0x09C00000u);
  EXPECT_EQ(rw_.ReclaimList()[0].vehicleStructure, 0x09C10000u);
  EXPECT_EQ(mem_.PeekValue<uint16_t>(info + kRefs), 1) << "one pin per id";
  EXPECT_TRUE(rw_.IsOurClump(521, info));
  EXPECT_EQ(rw_.DffAtomicCounts().at(521), 2);
  EXPECT_EQ(log_.Count("[INF]RenderWare: new clump has 2 atomics (model 521)"), 2u);
}

// A clump with nothing to draw is refused after it has been read. It was not handed to the model,
// so nobody else would free it, and the reader's result has to be destroyed here.
TEST_F(ArtFaults, ClumpWithoutAtomicsIsDestroyed) {
  AddModel(312, 4);
  PutFile("gun.dff", file::Write(file::Dff()));
  readClump_.Returns(0x09D00000);
  atomics_.Returns(0);
  FakeGameRoutine<decltype(R::kRpClumpDestroy)> destroy(R::kRpClumpDestroy);
  EXPECT_EQ(rw_.ReplaceClumpArt(312, "gun.dff", nullptr, 0), kArtNoAtomics);
  ASSERT_EQ(destroy.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(destroy.Calls()[0]), 0x09D00000u);
}

// The file is well formed but its top chunk is a clump, 0x10, where a dictionary is 0x16. This
// counts as having no dictionary, so the answer is null before a stream is opened and nothing is
// logged.
TEST_F(ArtFaults, TxdWithoutDictionaryChunkIsNullWithoutALine) {
  PutFile("model.txd", file::Write(file::Dff()));
  EXPECT_EQ(rw_.ReadTXD("model.txd"), 0u);
  EXPECT_EQ(open_.CallCount(), 0u);
  EXPECT_TRUE(log_.Messages().empty());
}

// The file itself passes the checks and the fault comes from the reader fake. That gives the error
// line about a fault instead of the refusal line, and the stream still has to be closed.
TEST_F(ArtFaults, MalformedDictionaryIsNullWithTheFaultLine) {
  PutFile("bad.txd", file::Write(file::Txd()));
  readTxd_.Does([](uint32_t) -> uint32_t { Fault(); });
  EXPECT_EQ(rw_.ReadTXD("bad.txd"), 0u);
  EXPECT_EQ(log_.Count("[ERR]RW: ReadTXD FAULTED inside RenderWare - rejecting asset 'bad.txd' (malformed or "
                       "unsupported TXD)"),
            1u);
  EXPECT_EQ(close_.CallCount(), 1u);
}

// One file declares 4 atomics and holds 1, the other declares 9 textures and holds 1. Both are
// turned away by the checks, and the missing file fails earlier still, so the game's reader sees
// none of them.
TEST_F(ArtFaults, RefusedFilesNeverReachTheStream) {
  PutFile("broken.dff", file::Write(file::Dff({.atomics = 4, .atomicChunks = 1})));
  PutFile("broken.txd", file::Write(file::Txd({.textures = 9, .textureChunks = 1})));
  EXPECT_EQ(rw_.ReadDffFile("broken.dff", -1, false), 0u);
  EXPECT_EQ(rw_.ReadTXD("broken.txd"), 0u);
  EXPECT_EQ(rw_.ReadDffFile("missing.dff", -1, false), 0u);
  EXPECT_EQ(open_.CallCount(), 0u);
  EXPECT_EQ(log_.Count("[WRN]RW: refused 'broken.dff' - count past the chunks present"), 1u);
  EXPECT_EQ(log_.Count("[WRN]RW: refused 'broken.txd'"), 1u);
}

// With -1 there is no model info to receive an embedded collision, so the layer passes the address
// of a scratch one. The reader's collision lands there and not in a real model.
TEST_F(ArtFaults, DffReadWithoutModelKeepsItsCollisionOut) {
  PutFile("prop.dff", file::Write(file::Dff()));
  uint32_t scratch = 0;
  receiver_.Does([&](uint32_t info) {
    // The receiver is also cleared with zero, which must not overwrite the scratch address
    // remembered from the first call.
    if (info != 0) scratch = info;
  });
  readClump_.Does([&](uint32_t) -> uint32_t {
    mem_.PokeValue<uint32_t>(scratch + kCol, 0x09A00000);  // the reader hands over an embedded collision
    return 0x09D00000;
  });
  EXPECT_EQ(rw_.ReadDffFile("prop.dff", -1, false), 0x09D00000u);
  EXPECT_NE(scratch, 0u);
  EXPECT_EQ(log_.Count("[DBG]RW: DFF carried embedded collision - kept out of the game (read had no model slot)"), 1u);
  EXPECT_EQ(setCallback_.CallCount(), 0u) << "only vehicle reads switch the find callback";
}

// The collision has a data block whose triangle count is zero. The model would load but have no
// triangles to collide with, so the read succeeds and a warning is logged.
TEST_F(ArtFaults, EmbeddedCollisionWithoutTrianglesWarns) {
  const uint32_t info = AddModel(522, 6);
  const uint32_t col = NewObject(0x30), data = NewObject(0x20);
  PutFile("car.dff", file::Write(file::Dff()));
  readClump_.Does([&](uint32_t) -> uint32_t {
    mem_.PokeValue<uint32_t>(info + kCol, col);
    mem_.PokeValue<uint32_t>(col + kColData, data);
    return 0x09D00000;
  });
  EXPECT_EQ(rw_.ReadDffFile("car.dff", 522, true), 0x09D00000u);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: model 522 - the DFF's EMBEDDED COLLISION has NO triangles (0 before -> 0 "
                       "after, array 00000000)"),
            1u);
}

// Loaded means a non-zero RenderWare object in the model info. Model 601 has one and causes no
// request; 600 gets one from the loading fake, so the object is looked at again after loading. Ids
// 0 and 20000 are refused without a request, as the unchanged count shows.
TEST_F(RwLayerTest, LoadsOnlyWhatIsNotLoaded) {
  AddModel(600, 6, 0);
  AddModel(601, 6);
  FakeGameRoutine<decltype(R::kRequestModel)> request(R::kRequestModel);
  FakeGameRoutine<decltype(R::kLoadAllRequestedModels)> loadAll(R::kLoadAllRequestedModels);
  loadAll.Does([&](int32_t) { mem_.PokeValue<uint32_t>(kInfoBase + 600 * kInfoStride + kRw, 0x09100000); });
  EXPECT_TRUE(rw_.EnsureModelLoaded(601));
  EXPECT_EQ(request.CallCount(), 0u);
  EXPECT_TRUE(rw_.EnsureModelLoaded(600));
  ASSERT_EQ(request.CallCount(), 1u);
  EXPECT_EQ(request.Calls()[0], std::make_tuple(600, 22));
  EXPECT_FALSE(rw_.EnsureModelLoaded(0));
  EXPECT_FALSE(rw_.EnsureModelLoaded(20000));
  EXPECT_EQ(request.CallCount(), 1u);
}

// All of the stray object's memory is readable, so its refusal comes from the vtable value and not
// from a fault. Without that check any stale pointer would yield whatever two bytes lie at +0x22.
TEST_F(RwLayerTest, EntityModelIndexNeedsAGameVtable) {
  const uint32_t entity = NewObject(0x40), stray = NewObject(0x40);
  mem_.PokeValue<uint32_t>(entity, 0x871120);
  mem_.PokeValue<uint16_t>(entity + 0x22, 411);
  mem_.PokeValue<uint32_t>(stray, 0x0D000000);
  EXPECT_EQ(RwLayer::GetEntityModelIndex(entity), 411);
  EXPECT_EQ(RwLayer::GetEntityModelIndex(stray), -1);
  EXPECT_EQ(RwLayer::GetEntityModelIndex(0), -1);
}

// Streaming entries are 20 bytes apart and dictionary entries 12, so slot 3 lies 36 bytes in. The
// fixture gives the pool a size of 100, which makes 99 the last valid slot. An index out of bounds
// gives zero, not an address past the table.
TEST_F(RwLayerTest, TableAccessorsNeverIndexPastTheirBounds) {
  EXPECT_EQ(RwLayer::ModelInfo(20000), 0u);
  EXPECT_EQ(RwLayer::StreamingEntry(20000 + 3), 0x8E4CC0u + 20 * 20003);
  EXPECT_EQ(RwLayer::StreamingEntry(25000), 0u);
  EXPECT_EQ(RwLayer::TxdEntry(3), kTxdEntries + 36);
  EXPECT_EQ(RwLayer::TxdEntry(100), 0u) << "past the pool's size";
  EXPECT_EQ(RwLayer::TxdEntry(-1), 0u);
  EXPECT_TRUE(RwLayer::SetTxdDictionary(3, 0x09E00000));
  EXPECT_EQ(mem_.PeekValue<uint32_t>(kTxdEntries + 36), 0x09E00000u);
  // Both outputs start non-zero, so the values checked below must come from the calls. A failed
  // lookup sets them to zero and does not leave the previous model's object and slot behind.
  uint32_t object = 1;
  int32_t slot = 1;
  AddModel(640, 5, 0x09300000, 12);
  EXPECT_TRUE(rw_.GetModelArt(640, &object, &slot));
  EXPECT_EQ(object, 0x09300000u);
  EXPECT_EQ(slot, 12);
  EXPECT_FALSE(rw_.GetModelArt(641, &object, &slot));
  EXPECT_EQ(object, 0u);
  EXPECT_EQ(slot, 0);
}

}  // namespace
