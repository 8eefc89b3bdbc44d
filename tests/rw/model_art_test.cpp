// Model art on a simulated game: collision files installed through the
// game's loaders with the light-byte fix, the hit-sphere calls around a ped
// replacement, and the memory of the art a model wears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/rw/model_art.h"
#include "assets/rw/rw_validate.h"
#include "game/game_access.h"
#include "rw/rw_file_writer.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
namespace R = qv::assets::rw::routines;
namespace file = qv::test::rwfile;

// One list shared by the hit-sphere callbacks and PedArt's fake clump reader, so a test can
// compare the order between them. It is global because the callbacks are plain functions with no
// object to write to.
std::vector<std::string> g_hitCalls;
void Capture(int32_t id) { g_hitCalls.push_back("capture " + std::to_string(id)); }
void Note(int32_t id, const char* dff) { g_hitCalls.push_back("note " + std::to_string(id) + " " + dff); }
const ModelArtDeps kDeps{&Capture, &Note};

class ModelArtTest : public RwFixture {
 protected:
  ModelArtTest() {
    g_hitCalls.clear();
    // Allocations come from simulated memory, so what the code and the fake loaders write into a
    // new collision model can be read back.
    alloc_.Does([this](uint32_t size) -> uint32_t { return NewObject(size); });
  }
  ModelArt art_{rw_, kDeps};
  FakeGameRoutine<decltype(R::kGameAlloc)> alloc_{R::kGameAlloc};
  // One fake per loader version, so a test can also assert which loaders were not called.
  FakeGameRoutine<decltype(R::kLoadCollisionV1)> loadV1_{R::kLoadCollisionV1};
  FakeGameRoutine<decltype(R::kLoadCollisionV2)> loadV2_{R::kLoadCollisionV2};
  FakeGameRoutine<decltype(R::kLoadCollisionV3)> loadV3_{R::kLoadCollisionV3};
  FakeGameRoutine<decltype(R::kSetColModel)> setCol_{R::kSetColModel};
  FakeGameRoutine<decltype(R::kColModelChanged)> colChanged_{R::kColModelChanged};
  FakeGameRoutine<decltype(R::kModelInfoColChanged)> infoChanged_{R::kModelInfoColChanged};
};

TEST_F(ModelArtTest, CollisionIsLoadedSetAndOnlyDarkTrianglesAreLit) {
  const uint32_t info = AddModel(1500, 1);
  // All bits set, so the ones that the install clears show up at the end.
  mem_.PokeValue<uint16_t>(info + kFlags, 0xFFFF);
  const std::vector<uint8_t> col = file::Col({.version = '3'});
  // Three triangles of 8 bytes each, with the light byte last in each, at +7.
  const uint32_t data = NewObject(0x20), tris = NewObject(24);
  const uint8_t lights[3] = {0, 5, 0};
  for (uint32_t i = 0; i < 3; ++i) mem_.PokeValue<uint8_t>(tris + 8 * i + 7, lights[i]);
  // Plays the game's loader: it hangs the collision data and its triangles on the model it is
  // handed. The light fix can find triangles only after this has run. The body starts past the
  // file's 32-byte header, and the size excludes that header.
  loadV3_.Does([&](const uint8_t* body, uint32_t size, uint32_t colModel, int32_t) {
    EXPECT_EQ(body, col.data() + 32);
    EXPECT_EQ(size, col.size() - 32);
    mem_.PokeValue<uint32_t>(colModel + kColData, data);
    mem_.PokeValue<uint16_t>(data + kTriCount, 3);
    mem_.PokeValue<uint32_t>(data + kTris, tris);
  });
  EXPECT_EQ(art_.InstallCollision(1500, info, col.data(), static_cast<uint32_t>(col.size())), 0);
  ASSERT_EQ(alloc_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(alloc_.Calls()[0]), 48u);
  // The address comes from the loader's own arguments; the checks below require the same one to
  // reach the set and changed calls.
  const uint32_t colModel = std::get<2>(loadV3_.Calls()[0]);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(colModel + 0x28), 169);
  EXPECT_EQ(setCol_.Calls(), (std::vector<std::tuple<uint32_t, uint32_t, int32_t>>{{info, colModel, 0}}));
  EXPECT_EQ(colChanged_.Calls(), (std::vector<std::tuple<int32_t, uint32_t>>{{1500, colModel}}));
  EXPECT_EQ(infoChanged_.CallCount(), 1u);
  // 0xFFFF became 0xFF5F: bits 0x80 and 0x20 are cleared and the others kept.
  EXPECT_EQ(mem_.PeekValue<uint16_t>(info + kFlags), 0xFF5F);
  // Only a zero light byte is replaced by 0x1C. The middle triangle, at tris + 15, keeps its 5.
  EXPECT_EQ(mem_.PeekValue<uint8_t>(tris + 7), 0x1C);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(tris + 15), 5);
  EXPECT_EQ(mem_.PeekValue<uint8_t>(tris + 23), 0x1C);
  EXPECT_EQ(loadV1_.CallCount() + loadV2_.CallCount(), 0u);
}

TEST_F(ModelArtTest, VersionOneIsLoadedWithoutSizeAndBadFilesReachNoLoader) {
  const uint32_t info = AddModel(1501, 1);
  // Version 'L' makes the magic COLL, which goes to the version 1 loader. That one takes no size
  // argument, so its third argument is the trailing 0.
  const std::vector<uint8_t> coll = file::Col({.version = 'L'});
  EXPECT_EQ(art_.InstallCollision(1501, info, coll.data(), static_cast<uint32_t>(coll.size())), 0);
  ASSERT_EQ(loadV1_.CallCount(), 1u);
  EXPECT_EQ(std::get<0>(loadV1_.Calls()[0]), coll.data() + 32);
  EXPECT_EQ(std::get<2>(loadV1_.Calls()[0]), 0);

  std::vector<uint8_t> v4 = file::Col();
  // The fourth byte of the magic is the version; '4' matches no loader and gives -7.
  v4[3] = '4';
  // With 2 vertices the valid indexes are 0 and 1, so the face's index 2 points past them.
  const std::vector<uint8_t> pastVertices = file::Col({.version = '2', .vertices = 2, .faces = {0, 1, 2}});
  EXPECT_EQ(art_.InstallCollision(1501, info, v4.data(), static_cast<uint32_t>(v4.size())), -7);
  EXPECT_EQ(art_.InstallCollision(1501, info, pastVertices.data(), static_cast<uint32_t>(pastVertices.size())),
            kColBodyOutside);
  EXPECT_EQ(log_.Count("[WRN]RenderWare: collision for model 1501 refused"), 1u);
  // Still the one allocation from the good file above: both refusals come before memory is asked
  // for.
  EXPECT_EQ(alloc_.CallCount(), 1u);
  EXPECT_EQ(loadV2_.CallCount() + loadV3_.CallCount(), 0u);
}

TEST_F(ModelArtTest, AllocationFailureAndLoaderFaultLeaveTheModelAlone) {
  const uint32_t info = AddModel(1502, 1);
  const std::vector<uint8_t> col = file::Col();
  // The allocator's 0 ends the install with -6, before a loader runs.
  alloc_.Does([](uint32_t) -> uint32_t { return 0; });
  EXPECT_EQ(art_.InstallCollision(1502, info, col.data(), static_cast<uint32_t>(col.size())), -6);
  alloc_.Does([this](uint32_t size) -> uint32_t { return NewObject(size); });
  // The read at 0x10 raises a game access fault inside the loader, which the install turns into
  // status -23 instead of letting it escape.
  loadV3_.Does([](const uint8_t*, uint32_t, uint32_t, int32_t) { qv::gta::ReadGame<uint32_t>(0x10); });
  EXPECT_EQ(art_.InstallCollision(1502, info, col.data(), static_cast<uint32_t>(col.size())), -23);
  // The model is given its collision only after the loader has returned, so neither failure leaves
  // it holding a half-loaded one.
  EXPECT_EQ(setCol_.CallCount(), 0u);
}

TEST_F(ModelArtTest, CollisionFileIsReadWhole) {
  AddModel(1503, 1);
  // One byte over the limit.
  PutFile("big.col", std::vector<uint8_t>(kMaxColFileBytes + 1, 'C'));
  PutFile("good.col", file::Col());
  EXPECT_FALSE(art_.ReplaceCollision(1503, "big.col"));
  EXPECT_FALSE(art_.ReplaceCollision(1503, "missing.col"));
  EXPECT_FALSE(art_.ReplaceCollision(1503, ""));
  EXPECT_EQ(log_.Count("[WRN]RenderWare: collision file unreadable for model 1503"), 1u);
  // Earlier failures for the same model do not block a later good file.
  EXPECT_TRUE(art_.ReplaceCollision(1503, "good.col"));
  EXPECT_EQ(log_.Count("[INF]RenderWare: replaced collision for model 1503 (COL3, " +
                       std::to_string(file::Col().size()) + " bytes)"),
            1u);
  // Three replacements failed above, yet the log holds a single warning.
  EXPECT_EQ(log_.Count("[WRN]"), 1u) << "an oversized file goes without a line";
}

// A ped replacement whose file steps all succeed.
class PedArt : public ModelArtTest {
 protected:
  PedArt() {
    // Non-zero results stand for success in the fakes here. A test that wants a failure overrides
    // one of them afterwards.
    open_.Returns(0x0B000000);
    findChunk_.Returns(1);
    // The count must not be 0: a clump without atomics is rejected with status -5.
    atomics_.Returns(3);
    readClump_.Does([](uint32_t) -> uint32_t {
      // Logged beside the capture and note calls, to pin the read between them.
      g_hitCalls.push_back("read");
      return 0x09D00000;
    });
    readTxd_.Returns(0x09E00000);
    // Does what the game's call would do to the model info. The same-art checks depend on it, as
    // they look at the clump the model holds now.
    setClump_.Does([this](uint32_t info, uint32_t clump) { mem_.PokeValue<uint32_t>(info + kRw, clump); });
    PutFile("skin.dff", file::Write(file::Dff()));
    PutFile("skin.txd", file::Write(file::Txd()));
  }
  FakeGameRoutine<decltype(R::kRwStreamOpen)> open_{R::kRwStreamOpen};
  FakeGameRoutine<decltype(R::kRwStreamFindChunk)> findChunk_{R::kRwStreamFindChunk};
  FakeGameRoutine<decltype(R::kRpClumpStreamRead)> readClump_{R::kRpClumpStreamRead};
  FakeGameRoutine<decltype(R::kRwTexDictionaryStreamRead)> readTxd_{R::kRwTexDictionaryStreamRead};
  FakeGameRoutine<decltype(R::kRpClumpGetNumAtomics)> atomics_{R::kRpClumpGetNumAtomics};
  FakeGameRoutine<decltype(R::kPedSetClump)> setClump_{R::kPedSetClump};
};

TEST_F(PedArt, HitSphereCallsOnlyWithADffPath) {
  AddModel(290, 7);
  // An empty path and a null one both mean that this part is not replaced; the log line then shows
  // 0 for it.
  EXPECT_TRUE(art_.ReplacePedModel("", 290, "skin.txd"));
  EXPECT_TRUE(g_hitCalls.empty());
  EXPECT_EQ(log_.Count("[INF]RenderWare: replaced ped model 290 (dff=0 txd=1)"), 1u);

  EXPECT_TRUE(art_.ReplacePedModel("skin.dff", 290, nullptr));
  // The capture has to come before the new clump is read, and the note only once the replacement
  // has succeeded.
  EXPECT_EQ(g_hitCalls, (std::vector<std::string>{"capture 290", "read", "note 290 skin.dff"}));
  EXPECT_EQ(log_.Count("[INF]RenderWare: replaced ped model 290 (dff=1 txd=0)"), 1u);

  g_hitCalls.clear();
  // The clump is still read, then turned down for having no atomics, so the capture has already
  // happened by then.
  atomics_.Returns(0);
  EXPECT_FALSE(art_.ReplacePedModel("skin.dff", 290, nullptr));
  EXPECT_EQ(g_hitCalls, (std::vector<std::string>{"capture 290", "read"})) << "no note after a failed replacement";
  EXPECT_EQ(log_.Count("[WRN]RenderWare: replace ped model 290 FAILED (status -5)"), 1u);
}

TEST_F(PedArt, SameArtHoldsUntilTheClumpIsSwapped) {
  const uint32_t info = AddModel(291, 7);
  ASSERT_TRUE(art_.ReplacePedModel("skin.dff", 291, "skin.txd"));
  // Replacing does not record the art by itself; the caller does that with RememberModelArt.
  EXPECT_FALSE(art_.HasSameModelArt(291, "skin.dff", "skin.txd")) << "nothing remembered yet";
  art_.RememberModelArt(291, "skin.dff", "skin.txd");
  EXPECT_TRUE(art_.HasSameModelArt(291, "skin.dff", "skin.txd"));
  // Both paths have to match: an empty texture path differs from the remembered one.
  EXPECT_FALSE(art_.HasSameModelArt(291, "skin.dff", ""));
  EXPECT_FALSE(art_.HasSameModelArt(292, "skin.dff", "skin.txd"));
  // The paths still match, but the model no longer holds the clump it had when the art was
  // remembered, so the record stops counting.
  mem_.PokeValue<uint32_t>(info + kRw, 0x09F80000);  // the game swapped the clump
  EXPECT_FALSE(art_.HasSameModelArt(291, "skin.dff", "skin.txd"));
}

TEST_F(PedArt, ClumpObjectModelsAreRefused) {
  AddModel(400, 6);
  AddModel(0, 7);
  AddModel(1600, 5);
  // Type 5 is refused from the model info alone, before a stream is opened.
  EXPECT_FALSE(art_.ReplaceObjectModel("skin.dff", 1600, nullptr));
  EXPECT_EQ(log_.Count("[WRN]RenderWare: object model 1600 is a CLUMP model info"), 1u);
  EXPECT_EQ(open_.CallCount(), 0u);
}

TEST_F(PedArt, AtomicObjectTakesTheGameBindingPath) {
  AddModel(400, 6);
  AddModel(0, 7);
  // The model starts with an object at 0x09F00000 and texture slot 33, the slot whose reference
  // must be given up below.
  const uint32_t info = AddModel(1601, 1, 0x09F00000, 33);
  FakeGameRoutine<decltype(R::kRpClumpForAllAtomics)> forAll(R::kRpClumpForAllAtomics);
  FakeGameRoutine<decltype(R::kRemoveTxdRef)> removeRef(R::kRemoveTxdRef);
  // Stands in for the game's walk over the atomics. The callback gets a block holding the clump
  // and then 1, and the model id must already be in the global at 0xB71840 when the walk starts.
  forAll.Does([&](uint32_t clump, uint32_t callback, uint32_t block) -> uint32_t {
    EXPECT_EQ(callback, 0x537150u);
    EXPECT_EQ(mem_.PeekValue<uint32_t>(block), clump);
    EXPECT_EQ(mem_.PeekValue<uint32_t>(block + 4), 1u);
    EXPECT_EQ(mem_.PeekValue<uint32_t>(0xB71840), 1601u);
    // Plays the callback's result: the model info now points at a new object.
    mem_.PokeValue<uint32_t>(info + kRw, 0x09F10000);
    return clump;
  });
  EXPECT_TRUE(art_.ReplaceObjectModel("skin.dff", 1601, nullptr));
  // Exactly one reference is dropped, on the slot the model had before.
  EXPECT_EQ(removeRef.Calls(), (std::vector<std::tuple<int32_t>>{{33}}));
  EXPECT_EQ(log_.Count("[INF]RenderWare: replaced object model 1601 (dff=1 txd=0, type 1)"), 1u);
  // The object bound by the callback is recorded as ours, although no clump was set on the model
  // directly.
  EXPECT_TRUE(rw_.IsOurClump(1601, info));
}

}  // namespace
