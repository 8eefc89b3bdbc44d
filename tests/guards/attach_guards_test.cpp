// Decisions and the diagnostic line of the NULL vehicle-structure guards,
// over simulated game memory.
#include <gtest/gtest.h>

#include <string>

#include "core/guards/attach_guards.h"
#include "core/pool/vehicle_pool_enlarger.h"
#include "support/sim_memory.h"

namespace {

using namespace qv::core;
using qv::test::ScopedMemBinding;
using qv::test::SimMemory;

constexpr uint32_t kModelInfo = 0x00A9B0C8;
constexpr uint32_t kPool = 0x01A00000;
constexpr uint32_t kPoolMap = 0x01A10000;

// Binds the guards to simulated memory. mem_ is declared before bind_, so the memory exists before
// it is bound and outlives the binding.
class AttachGuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_.Map(kVehicleStructPoolPtr, 4);
  }
  // Lays out a model info with model 411 and class 3, the values the expected lines print. The
  // argument is its vehicle-structure pointer, where 0 is the case being guarded.
  void ModelInfo(uint32_t vehicleStruct) {
    mem_.Object(kModelInfo, 0x100).U16(kModelInfoModel, 411).U8(kModelInfoClass, 3).U32(kModelInfoVehicleStruct,
                                                                                          vehicleStruct);
  }
  SimMemory mem_;
  ScopedMemBinding bind_{mem_};
  AttachGuards guards_{{}};
};

TEST_F(AttachGuardsTest, VehicleStructPresence) {
  EXPECT_FALSE(AttachGuards::HasVehicleStruct(0));
  EXPECT_FALSE(AttachGuards::HasVehicleStruct(0x03000000)) << "unmapped model info";
  ModelInfo(0);
  EXPECT_FALSE(AttachGuards::HasVehicleStruct(kModelInfo));
  ModelInfo(0x01B00000);
  EXPECT_TRUE(AttachGuards::HasVehicleStruct(kModelInfo));
  // The field now faults although the model info is mapped. A failed read counts as no structure,
  // so the guard skips the call instead of passing the fault on.
  mem_.InjectFault(kModelInfo + kModelInfoVehicleStruct);
  EXPECT_FALSE(AttachGuards::HasVehicleStruct(kModelInfo));
}

// A hit is written when its number is at most 8 or divides by 200. Hit 9 is silent, 200 and 400
// are written, and 401 is silent again.
TEST_F(AttachGuardsTest, HitsWrittenForTheFirstEightAndEvery200th) {
  std::string line;
  std::vector<uint32_t> written;
  for (uint32_t i = 1; i <= 401; ++i) {
    if (guards_.NullStructHit("dummy", 0, &line)) written.push_back(i);
  }
  EXPECT_EQ(written, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 200, 400}));
  // The last call was hit 401, which is not written, so the string must still hold the text of hit
  // 400.
  EXPECT_NE(line.find("(#400)"), std::string::npos);
}

TEST_F(AttachGuardsTest, LineWithBadPoolPointer) {
  ModelInfo(0);
  // This value lies under the floor for plausible pointers. It is reported as bad, and the line
  // ends there without any pool fields.
  mem_.PokeValue<uint32_t>(kVehicleStructPoolPtr, 0x8000);
  EXPECT_EQ(AttachGuards::FormatNullStructLine("hier", 3, kModelInfo),
            "RenderWare: NULL m_pVehicleStruct @hier - SKIP (#3) model=411 cls=3 pool-ptr bad=0x00008000");
  mem_.PokeValue<uint32_t>(kVehicleStructPoolPtr, 0x03000000);  // above the floor, not mapped
  // A null model info prints model=-1 and cls=0, so the line can still be formatted when there is
  // nothing to read them from.
  EXPECT_EQ(AttachGuards::FormatNullStructLine("hier", 4, 0),
            "RenderWare: NULL m_pVehicleStruct @hier - SKIP (#4) model=-1 cls=0 pool-ptr bad=0x03000000");
}

TEST_F(AttachGuardsTest, LineWithPoolState) {
  ModelInfo(0);
  // The pool object holds the object array at +0, the slot map at +4, the size at +8 and the first
  // free index at +12.
  mem_.Object(kPool, 20).U32(0, 0x01B00000).U32(4, kPoolMap).I32(8, 50).I32(12, 4).U32(16, 0);
  mem_.Map(kPoolMap, 50);
  // Slots 0 to 4 are in use (0x00) and the other 45 are free (0x80), which gives free=45. The dump
  // of twelve bytes then shows five 00 and seven 80.
  for (uint32_t i = 0; i < 50; ++i) mem_.PokeValue<uint8_t>(kPoolMap + i, i < 5 ? 0x00 : 0x80);
  mem_.PokeValue<uint32_t>(kVehicleStructPoolPtr, kPool);
  EXPECT_EQ(AttachGuards::FormatNullStructLine("dummy", 1, kModelInfo),
            "RenderWare: NULL m_pVehicleStruct @dummy - SKIP (#1) model=411 cls=3 | pool obj=0x01B00000 "
            "map=0x01A10000 size=50 firstFree=4 free=45 | map[0..11]=00 00 00 00 00 80 80 80 80 80 80 80 ");

  // A size beyond reason and an unreadable map: no count, no dump, no read past it.
  mem_.PokeValue<int32_t>(kPool + 8, 100000);
  // With this map address free becomes -1, which tells "not counted" apart from a full pool, where
  // the count would be 0.
  mem_.PokeValue<uint32_t>(kPool + 4, 0x05000000);
  EXPECT_EQ(AttachGuards::FormatNullStructLine("dummy", 2, kModelInfo),
            "RenderWare: NULL m_pVehicleStruct @dummy - SKIP (#2) model=411 cls=3 | pool obj=0x01B00000 "
            "map=0x05000000 size=100000 firstFree=4 free=-1 | map[0..11]=");
}

}  // namespace
