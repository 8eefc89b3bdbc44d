#pragma once
// A simulated game for the RenderWare layer's host tests: the world's memory
// and block arena, model infos with a virtual GetModelType, a TXD pool, and
// in-memory files. Offsets are typed here again on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "assets/rw/rw_layer.h"
#include "assets/rw/rw_routines.h"
#include "platform/os_env.h"
#include "support/fake_game_calls.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

namespace qv::test::rwsim {

inline constexpr uint32_t kInfoBase = 0x08000000;  // model infos, 0x100 apart by id
inline constexpr uint32_t kInfoStride = 0x100;
inline constexpr uint32_t kVtable = 0x00880000;    // one virtual table for every model info
inline constexpr uint32_t kTypeFn = 0x00900010;    // its slot 4
inline constexpr uint32_t kSetClumpFn = 0x00900040;  // its slot 16
inline constexpr uint32_t kObjects = 0x09000000;   // collision models, clumps, frames, textures
inline constexpr uint32_t kTxdPool = 0x0A000000;
inline constexpr uint32_t kTxdEntries = 0x0A001000;
// Offsets.
inline constexpr uint32_t kRefs = 0x08, kTxd = 0x0A, kFlags = 0x12, kCol = 0x14, kRw = 0x1C, kStructure = 0x5C;
inline constexpr uint32_t kColData = 0x2C, kTriCount = 0x04, kLineCount = 0x06, kLines = 0x10, kTris = 0x18;

class RwFixture : public ::testing::Test {
 protected:
  RwFixture() {
    mem_.Map(kVtable, 0x1000, SimMemory::kRead);
    mem_.PokeValue<uint32_t>(kVtable + 4 * 4, kTypeFn);
    mem_.PokeValue<uint32_t>(kVtable + 4 * 16, kSetClumpFn);
    mem_.Map(kObjects, 0x100000);
    mem_.Map(0xB71000, 0x1000);  // current model id word
    mem_.Map(0xC88000, 0x1000);  // TXD pool pointer
    mem_.Map(kTxdPool, 0x10000);
    mem_.PokeValue<uint32_t>(0xC8800C, kTxdPool);
    mem_.PokeValue<uint32_t>(kTxdPool, kTxdEntries);
    mem_.PokeValue<int32_t>(kTxdPool + 8, 100);
    os_.files.onDisk = false;
    types_.Does([this](uint32_t info) -> uint8_t {
      const auto it = typeOf_.find(info);
      return it == typeOf_.end() ? 0 : static_cast<uint8_t>(it->second);
    });
  }

  // A model info for `id` of the given type, its RenderWare object and TXD slot.
  uint32_t AddModel(uint32_t id, int type, uint32_t rwObject = 0x09F00000, int16_t txd = 7) {
    const uint32_t info = kInfoBase + id * kInfoStride;
    mem_.Map(info, kInfoStride);
    mem_.PokeValue<uint32_t>(info, kVtable);
    mem_.PokeValue<uint32_t>(info + kRw, rwObject);
    mem_.PokeValue<int16_t>(info + kTxd, txd);
    world_.SetModelInfo(static_cast<int32_t>(id), info);
    typeOf_[info] = type;
    return info;
  }
  // A plain zeroed object in the objects range.
  uint32_t NewObject(uint32_t size) {
    const uint32_t at = kObjects + used_;
    used_ += (size + 15) & ~15u;
    return at;
  }
  void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) { os_.files.files[path] = bytes; }

  SimWorld world_;
  SimMemory& mem_ = world_.Memory();
  FakeOs os_;
  platform::ScopedOsBinding osBinding_{os_};
  LogCapture log_;
  std::map<uint32_t, int> typeOf_;
  FakeGameRoutine<assets::rw::routines::GetModelTypeRoutine> types_{
      assets::rw::routines::GetModelTypeRoutine(kTypeFn, "fake GetModelType")};
  assets::rw::RwLayer rw_;
  uint32_t used_ = 0;
};

}  // namespace qv::test::rwsim
