// ObjectSet and ObjectRemove from hostile bytes over a small simulated world,
// with a tick where the input asks and one at its end: whatever arrives, no non-finite float and no model
// outside 1..19999 may reach the game's memory or a game call.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/game_routines.h"
#include "world/objects/object_streamer.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/fuzz_oracle.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;
using qv::test::FakeGameRoutine;

constexpr uint32_t kObjects = 0x08000000, kObjectSize = 0x100, kObjectCount = 4096;
constexpr uint32_t kVtable = 0x866C94, kDtor = 0x59F110;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}
// Fakes run inside the code's own fault guard, which would swallow a trap:
// they note a violation, checked after each step.
bool g_violation = false;
void Note(bool ok) {
  if (!ok) g_violation = true;
}
bool Finite(float f) { return std::isfinite(f); }

struct World {
  qv::test::SimWorld sim;
  uint32_t player = 0;
  uint32_t next = 0;
  template <const auto& R>
  using Fake = FakeGameRoutine<std::remove_cvref_t<decltype(R)>>;
  Fake<routines::kFindPlayerPed> findPlayer{routines::kFindPlayerPed};
  Fake<routines::kRequestModel> request{routines::kRequestModel};
  Fake<routines::kLoadAllRequestedModels> loadAll{routines::kLoadAllRequestedModels};
  Fake<routines::kCreateObject> create{routines::kCreateObject};
  Fake<routines::kWorldAdd> add{routines::kWorldAdd};
  Fake<routines::kWorldRemove> remove{routines::kWorldRemove};
  Fake<routines::kMatrixSetRotate> rotate{routines::kMatrixSetRotate};
  Fake<routines::kMatrixUpdateRw> matrixRw{routines::kMatrixUpdateRw};
  Fake<routines::kSimpleTransformUpdateRw> transformRw{routines::kSimpleTransformUpdateRw};
  Fake<routines::kEntityUpdateRwFrame> frame{routines::kEntityUpdateRwFrame};
  static constexpr routines::DeletingDtor kDtorRoutine{kDtor, "object dtor"};
  FakeGameRoutine<routines::DeletingDtor> dtor{kDtorRoutine};
  ObjectStreamer streamer;

  World() {
    auto& mem = sim.Memory();
    mem.Map(kObjects, kObjectSize * kObjectCount);
    mem.Map(kVtable & ~0xFFFu, 0x1000);
    mem.PokeValue<uint32_t>(kVtable, kDtor);
    mem.Map(0x09000000, 0x1000);
    for (int32_t m : {1, 1337, 18000, 19999}) sim.SetModelInfo(m, 0x09000000);
    player = sim.AddPed(0, 0.f, 0.f, 0.f).address;
    findPlayer.Does([this](int32_t) { return player; });
    request.Does([](int32_t model, int32_t) { Note(model >= 1 && model <= 19999); });
    create.Does([this](int32_t model, int32_t) -> uint32_t {
      Note(model >= 1 && model <= 19999);
      const uint32_t o = kObjects + (next++ % kObjectCount) * kObjectSize;
      // The range is mapped once: a fresh object is its bytes cleared, not a
      // new mapping, which would make the next access rescan the page's flags.
      sim.Memory().Fill(o, 0, kObjectSize);
      sim.Memory().PokeValue<uint32_t>(o, kVtable);
      return o;
    });
    rotate.Does([](uint32_t, float x, float y, float z) { Note(Finite(x) && Finite(y) && Finite(z)); });
  }
  // The slots the input's set messages named: every slot starts an input at
  // its defaults and only a set message fills one, so no other can be active.
  std::vector<uint16_t> named;
  uint8_t isNamed[kObjectSlotCount] = {};
  void Name(const uint8_t* bytes, size_t len) {
    RakNet::BitStream bs(bytes, static_cast<uint32_t>(len), false);
    uint16_t index = 0;
    if (!bs.Read(index) || index >= kObjectSlotCount || isNamed[index]) return;
    isNamed[index] = 1;
    named.push_back(index);
  }
  void ForgetCalls() {
    findPlayer.ForgetCalls();
    request.ForgetCalls();
    loadAll.ForgetCalls();
    create.ForgetCalls();
    add.ForgetCalls();
    remove.ForgetCalls();
    rotate.ForgetCalls();
    matrixRw.ForgetCalls();
    transformRw.ForgetCalls();
    frame.ForgetCalls();
    dtor.ForgetCalls();
  }
  QV_FUZZ_ORACLE void CheckObjects() {
    Check(!g_violation);
    ObjectSlot* slots = streamer.GetSlots();
    for (const uint16_t i : named) {
      isNamed[i] = 0;
      const ObjectSlot& s = slots[i];
      if (!s.active) continue;
      Check(s.model < 20000 && Finite(s.x) && Finite(s.y) && Finite(s.z) && Finite(s.rotZ) && Finite(s.rotX) &&
            Finite(s.rotY) && s.drawDistance >= 20.f && s.drawDistance <= 1000.f);
      if (s.object == 0) continue;
      float placed[4];
      sim.Memory().PeekInto(s.object + 0x04, placed, sizeof placed);
      for (const float f : placed) Check(Finite(f));
    }
    named.clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  World& w = *world;
  w.streamer.Init();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t kind = data[at];
    size_t len = data[at + 1] % 48;
    at += 2;
    if (len > size - at) len = size - at;
    RakNet::BitStream bs(data + at, static_cast<uint32_t>(len), false);
    at += len;
    if (kind & 1) {
      w.streamer.OnObjectRemove(bs);
    } else {
      w.Name(data + at - len, len);
      w.streamer.OnObjectRpc(bs);
    }
    // The kind byte's top bit runs a frame step now: a step per message would
    // cost most of each input.
    if (kind & 0x80) w.streamer.Tick();
  }
  w.streamer.Tick();
  w.CheckObjects();
  w.streamer.Shutdown();
  w.ForgetCalls();
  return 0;
}
