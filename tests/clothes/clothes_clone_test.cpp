// A clothes clone on the simulated RenderWare layer: it is loaded and given a
// dictionary slot of its own, or released again when either fails.
#include <gtest/gtest.h>

#include "assets/rw/clone_models.h"
#include "assets/rw/clothes_clone.h"
#include "rw/rw_fixture.h"

namespace {

using namespace qv::assets::rw;
using namespace qv::test::rwsim;
using qv::test::FakeGameRoutine;
namespace R = qv::assets::rw::routines;

// The table holds one 4-byte record pointer per model id, so the clone's entry lies at 0xA9B0C8 +
// 4 * 19999 = 0xAAE944. A zero there means the id has no record.
constexpr uint32_t kTable = 0xA9B0C8;
constexpr int32_t kClone = 19999;  // the first free slot from the top
constexpr uint32_t kHitCol = 0x34;

// The two failures are switched by loads and slot. The fakes read both through this when they are
// called, so a test may set them after construction, as long as it does so before
// CreateClothesClone.
class ClothesCloneTest : public RwFixture {
 protected:
  ClothesCloneTest() {
    const uint32_t model0 = AddModel(0, 7);
    // Model 0 gets a nonzero value here so that a zero in the clone's record shows the field was
    // cleared and not copied along.
    mem_.PokeValue<uint32_t>(model0 + kHitCol, 0x09A00000);
    createTxd_.Returns(0x09E00000);
    addSlot_.Does([this](const char* name) {
      slotNames.emplace_back(name);
      return slot;
    });
    // A load gives the requested model a clump.
    loadAll_.Does([this](int32_t) {
      if (!loads) return;
      for (const auto& [model, flags] : request_.Calls()) {
        const uint32_t info = mem_.PeekValue<uint32_t>(kTable + 4 * static_cast<uint32_t>(model));
        // A requested id without a record is skipped; otherwise the clump pointer would be written
        // at address kRw itself.
        if (info != 0) mem_.PokeValue<uint32_t>(info + kRw, 0x09F30000);
      }
    });
  }
  uint32_t CloneInfo() const { return mem_.PeekValue<uint32_t>(kTable + 4 * kClone); }

  bool loads = true;
  int32_t slot = 42;
  std::vector<std::string> slotNames;
  SuspensionLines lines_;
  CloneModels clones_{rw_, lines_};
  FakeGameRoutine<decltype(R::kRequestModel)> request_{R::kRequestModel};
  FakeGameRoutine<decltype(R::kLoadAllRequestedModels)> loadAll_{R::kLoadAllRequestedModels};
  FakeGameRoutine<decltype(R::kRwTexDictionaryCreate)> createTxd_{R::kRwTexDictionaryCreate};
  FakeGameRoutine<decltype(R::kRwTexDictionaryDestroy)> destroyTxd_{R::kRwTexDictionaryDestroy};
  FakeGameRoutine<decltype(R::kAddTxdSlot)> addSlot_{R::kAddTxdSlot};
  FakeGameRoutine<decltype(R::kAddTxdRef)> addRef_{R::kAddTxdRef};
  FakeGameRoutine<decltype(R::kRemoveModel)> remove_{R::kRemoveModel};
};

// The slot number from the fake, 42, must end up in the clone's own record, and the slot's name
// carries the model id, which keeps names of different clones apart.
TEST_F(ClothesCloneTest, GetsItsOwnDictionarySlotAndNoHitSpheres) {
  EXPECT_EQ(qv::gta::CreateClothesClone(clones_, rw_), kClone);
  const uint32_t info = CloneInfo();
  ASSERT_NE(info, 0u);
  EXPECT_EQ(mem_.PeekValue<int16_t>(info + kTxd), 42);
  EXPECT_EQ(mem_.PeekValue<uint32_t>(info + kHitCol), 0u);
  EXPECT_EQ(slotNames, std::vector<std::string>{"qv_cl19999"});
  EXPECT_EQ(log_.Count("[INF]RenderWare: clothes clone 19999 given its own TXD slot 42 - model 0's textures are untouched"),
            1u);
  EXPECT_TRUE(clones_.IsClone(kClone));
}

// By the time the slot is refused the model is already loaded, so undoing it takes three things:
// the table entry is cleared, the id is no longer known as a clone, and the game is asked once to
// remove the model.
TEST_F(ClothesCloneTest, NoDictionarySlotReleasesTheClone) {
  slot = -1;
  EXPECT_EQ(qv::gta::CreateClothesClone(clones_, rw_), -1);
  EXPECT_EQ(CloneInfo(), 0u);
  EXPECT_FALSE(clones_.IsClone(kClone));
  EXPECT_EQ(remove_.Calls(), (std::vector<std::tuple<int32_t>>{{kClone}}));
  EXPECT_EQ(log_.Count("[WRN]RenderWare: clothes clone got no private TXD slot - refusing it rather than letting it "
                       "wipe model 0's dictionary"),
            1u);
  EXPECT_EQ(log_.Count("given its own TXD slot"), 0u);
}

// No clump appears after the load, so the clone is given up before a texture dictionary is
// created. The zero call counts show there is no dictionary left to destroy on this path.
TEST_F(ClothesCloneTest, LoadFailureReleasesTheCloneBeforeAnySlot) {
  loads = false;
  EXPECT_EQ(qv::gta::CreateClothesClone(clones_, rw_), -1);
  EXPECT_EQ(CloneInfo(), 0u);
  EXPECT_FALSE(clones_.IsClone(kClone));
  EXPECT_EQ(createTxd_.CallCount(), 0u);
  EXPECT_EQ(addSlot_.CallCount(), 0u);
  EXPECT_EQ(log_.Count("clothes clone"), 0u);
}

}  // namespace
