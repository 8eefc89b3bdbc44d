/*
 * Lets a test send object commands as raw bytes to a streamer and see which objects exist
 * afterwards. WriteObjectSet turns an ObjectSetMsg into the command's bytes; ObjectWorld maps the
 * memory and sets up the fakes as it is constructed, so deriving from it is enough. The creation
 * fake hands out an address and puts it in live_, and the destructor fake takes it out, so live_
 * holds the objects created and not yet destroyed. A model has to be announced with KnowModel
 * before the streamer will request it.
 */
#pragma once
// A simulated world for the object streamer: the local player's ped, model
// information for a few models, and recording fakes of the game routines the
// streamer calls. Created objects are laid out in simulated memory with a
// vtable whose entry 0 is a recorded deleting destructor.
#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include "game/game_routines.h"
#include "world/objects/object_streamer.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

namespace qv::test {

template <const auto& R>
using FakeOf = FakeGameRoutine<std::remove_cvref_t<decltype(R)>>;

namespace obj_sim {
inline constexpr uint32_t kObjects = 0x08000000;
inline constexpr uint32_t kObjectSize = 0x200;
inline constexpr uint32_t kObjectVtable = 0x866C94;
inline constexpr uint32_t kObjectDtor = 0x59F110;
inline constexpr uint32_t kModelInfos = 0x09000000;
}  // namespace obj_sim

// The defaults make a valid command placed on the player, so a test names only the fields it is
// about.
struct ObjectSetMsg {
  uint16_t slot = 0;
  uint32_t model = 1337;
  float x = 0, y = 0, z = 0, rotZ = 0, draw = 100;
  bool rotations = true;
  float rotX = 0, rotY = 0;
};

// The order is the wire format and must match the streamer's reads. Without rotations the message
// simply ends after draw, 26 bytes instead of 34.
inline void WriteObjectSet(RakNet::BitStream& bs, const ObjectSetMsg& m) {
  bs.Write(m.slot);
  bs.Write(m.model);
  bs.Write(m.x);
  bs.Write(m.y);
  bs.Write(m.z);
  bs.Write(m.rotZ);
  bs.Write(m.draw);
  if (m.rotations) {
    bs.Write(m.rotX);
    bs.Write(m.rotY);
  }
}

class ObjectWorld {
 public:
  ObjectWorld() {
    using namespace obj_sim;
    auto& mem = world_.Memory();
    mem.Map(kObjects, 0x100000);
    mem.Map(kObjectVtable & ~0xFFFu, 0x1000);
    mem.PokeValue<uint32_t>(kObjectVtable, kObjectDtor);
    mem.Map(kModelInfos, 0x10000);
    player_ = world_.AddPed(0, 0.f, 0.f, 0.f).address;
    findPlayer_.Does([this](int32_t) { return player_; });
    create_.Does([this](int32_t model, int32_t) -> uint32_t {
      if (failCreate_) return 0;
      // Addresses are 0x200 apart and not reused, so a re-created object is told from the old one
      // by address; the mapped range holds 2048.
      const uint32_t o = kObjects + nextObject_++ * kObjectSize;
      world_.Memory().Object(o, kObjectSize).U32(0, kObjectVtable).U16(0x22, static_cast<uint16_t>(model));
      live_.insert(o);
      return o;
    });
    // Only the record goes; the object's bytes stay readable.
    dtor_.Does([this](uint32_t o, int32_t) { live_.erase(o); });
  }

  // Adding the id gives each model its own non-zero address, inside the mapped block for ids below
  // 0x10000.
  void KnowModel(uint32_t model) { world_.SetModelInfo(static_cast<int32_t>(model), obj_sim::kModelInfos + model); }

  SimWorld world_;
  LogCapture log_;
  uint32_t player_ = 0;
  uint32_t nextObject_ = 0;
  bool failCreate_ = false;
  std::set<uint32_t> live_;
  FakeOf<qv::gta::routines::kFindPlayerPed> findPlayer_{qv::gta::routines::kFindPlayerPed};
  FakeOf<qv::gta::routines::kRequestModel> request_{qv::gta::routines::kRequestModel};
  FakeOf<qv::gta::routines::kLoadAllRequestedModels> loadAll_{qv::gta::routines::kLoadAllRequestedModels};
  FakeOf<qv::gta::routines::kCreateObject> create_{qv::gta::routines::kCreateObject};
  FakeOf<qv::gta::routines::kWorldAdd> worldAdd_{qv::gta::routines::kWorldAdd};
  FakeOf<qv::gta::routines::kWorldRemove> worldRemove_{qv::gta::routines::kWorldRemove};
  FakeOf<qv::gta::routines::kMatrixSetRotate> setRotate_{qv::gta::routines::kMatrixSetRotate};
  FakeOf<qv::gta::routines::kMatrixUpdateRw> matrixRw_{qv::gta::routines::kMatrixUpdateRw};
  FakeOf<qv::gta::routines::kSimpleTransformUpdateRw> transformRw_{qv::gta::routines::kSimpleTransformUpdateRw};
  FakeOf<qv::gta::routines::kEntityUpdateRwFrame> updateFrame_{qv::gta::routines::kEntityUpdateRwFrame};
  static constexpr qv::gta::routines::DeletingDtor kDtor{obj_sim::kObjectDtor, "object dtor"};
  FakeGameRoutine<qv::gta::routines::DeletingDtor> dtor_{kDtor};
};

}  // namespace qv::test
