// A position a step kept from its ped's copy answers again only while nothing
// could have changed it: a write straight to the process (no copy open, or
// past the copies) counts as much as one through a copy. Real pages of this
// process stand in for the game's here, below 4 GiB as game addresses are.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "game/game_layout.h"
#include "game/game_types.h"
#include "platform/game_memory.h"
#include "platform/object_copy.h"
#include "world/actors/actor_game.h"

namespace qv::test {
namespace {

namespace L = qv::gta::layout;
using qv::gta::GameVector;
using qv::platform::ObjectCopy;
using qv::platform::ProcessMemory;

constexpr uint32_t kPedSize = 0x100;
constexpr GameVector kKept{100.f, 200.f, 10.f};
constexpr GameVector kMoved{-5.f, 7.f, 30.f};

// One write of the moved position to the ped's placement, as a layer of the process makes it.
struct Writer {
  const char* label;
  bool (*write)(uint32_t placement);
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.label; }
const Writer kWriters[] = {
    {"Write", [](uint32_t at) { return ProcessMemory().WriteValue(at, kMoved); }},
    {"WriteAll",
     [](uint32_t at) {
       const qv::platform::WritePiece piece{at, &kMoved, sizeof kMoved};
       return ProcessMemory().WriteAll(&piece, 1);
     }},
    {"WriteCode", [](uint32_t at) { return ProcessMemory().WriteCode(at, &kMoved, sizeof kMoved); }},
    // With no copy open, the seam a step writes through is the process itself.
    {"MemWithNoCopyOpen", [](uint32_t at) { return qv::platform::Mem().WriteValue(at, kMoved); }},
};

class ProcessWritesTest : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    flags |= MAP_32BIT;  // a 64-bit process: a page a game address can name
#endif
    page_ = mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, flags, -1, 0);
    ASSERT_NE(page_, MAP_FAILED);
    const uintptr_t at = reinterpret_cast<uintptr_t>(page_);
    ASSERT_LT(at, uintptr_t{0xFFFFF000}) << "no page below 4 GiB";
    ped_ = static_cast<uint32_t>(at);
    // No matrix: the placement holds the position.
    const uint32_t noMatrix = 0;
    std::memcpy(Bytes(L::kEntityMatrix), &noMatrix, 4);
    std::memcpy(Bytes(L::kEntityPlacement), &kKept, sizeof kKept);
  }
  void TearDown() override {
    if (page_ != MAP_FAILED && page_ != nullptr) munmap(page_, 0x1000);
  }
  uint8_t* Bytes(uint32_t offset) { return static_cast<uint8_t*>(page_) + offset; }
  // The step's reads of its ped: the position read and kept inside the ped's copy.
  qv::gta::StepPosition KeepPosition() {
    ObjectCopy copy(ped_, kPedSize);
    EXPECT_TRUE(copy.held());
    GameVector p{};
    EXPECT_TRUE(qv::gta::EntityPosition(ped_, &p));
    return qv::gta::HoldStepPosition(ped_, p);
  }

  void* page_ = nullptr;
  uint32_t ped_ = 0;
};

// The fixture sees a stale answer: a change no layer made (the game's own) is
// not seen while the kept position stands, so the cases below show the count.
TEST_F(ProcessWritesTest, AChangeNoLayerMadeLeavesTheKeptPositionAnswering) {
  const qv::gta::StepPosition step = KeepPosition();
  std::memcpy(Bytes(L::kEntityPlacement), &kMoved, sizeof kMoved);
  GameVector p{};
  ASSERT_TRUE(qv::gta::EntityPosition(ped_, &p, step));
  EXPECT_EQ(p.x, kKept.x);
}

TEST_P(ProcessWritesTest, AProcessWriteEndsTheKeptPosition) {
  const qv::gta::StepPosition step = KeepPosition();
  ASSERT_TRUE(GetParam().write(ped_ + L::kEntityPlacement));
  GameVector p{};
  ASSERT_TRUE(qv::gta::EntityPosition(ped_, &p, step));
  EXPECT_EQ(p.x, kMoved.x);
  EXPECT_EQ(p.y, kMoved.y);
  EXPECT_EQ(p.z, kMoved.z);
}

// The null page and a range that wraps past 4 GiB are refused before any
// write (a fault there would be the guard's to catch, and a claimed success a lie).
TEST_P(ProcessWritesTest, WritesOutsideTheGameRangeAreRefused) {
  for (const uint32_t at : {0x100u, 0xFFF0u, 0xFFFFFFF8u}) EXPECT_FALSE(GetParam().write(at)) << std::hex << at;
}

INSTANTIATE_TEST_SUITE_P(Layers, ProcessWritesTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qv::test
