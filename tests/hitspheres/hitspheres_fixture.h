#pragma once
// A simulated world for the ped hit-sphere repair: the game's column-node
// table, ped model infos with a clump and a hit collision model whose 12
// spheres the fake AnimatePedColModelSkinned places from a scripted pose, a
// test clock, and a hook that hands back the routine's own address as the
// trampoline.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

#include "game/game_routines.h"
#include "world/hitspheres/ped_hit_col.h"
#include "support/fake_game_calls.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

namespace qv::test {

namespace hit_sim {
inline constexpr uint32_t kColNodes = 0x8A630C;
inline constexpr uint32_t kModels = 0x0A000000;  // per model: info, col model, col data, spheres
inline constexpr uint32_t kModelStride = 0x1000;
// Column-node rows: bone, small field, radius. HEAD is row 2, SPINE1 row 1, the feet rows 10 and 11.
struct Row {
  int32_t bone, field;
  float radius;
};
inline constexpr Row kRows[12] = {{2, 1, 0.2f},   {3, 2, 0.25f},  {5, 3, 0.15f},  {22, 4, 0.1f},
                                  {32, 5, 0.1f},  {23, 6, 0.08f}, {33, 7, 0.08f}, {41, 8, 0.15f},
                                  {51, 9, 0.15f}, {42, 10, 0.12f}, {43, 11, 0.1f}, {53, 12, 0.1f}};
inline constexpr int kHead = 2, kSpine = 0, kSpine1 = 1;
}  // namespace hit_sim

using Pose = std::array<qv::gta::GameVector, 12>;

// An upright body: feet at 0, chest at 1.3, head at 1.6.
inline Pose UprightPose(float dx = 0.f) {
  return {{{dx, 0, 1.0f}, {dx, 0, 1.3f}, {dx, 0, 1.6f}, {dx + 0.2f, 0, 1.3f}, {dx - 0.2f, 0, 1.3f},
           {dx + 0.4f, 0, 1.1f}, {dx - 0.4f, 0, 1.1f}, {dx + 0.1f, 0, 0.8f}, {dx - 0.1f, 0, 0.8f},
           {dx + 0.1f, 0, 0.4f}, {dx + 0.1f, 0, 0.0f}, {dx - 0.1f, 0, 0.0f}}};
}

class HitWorld {
 public:
  HitWorld() {
    Current() = this;
    auto& mem = world_.Memory();
    mem.Map(0x8A6000, 0x1000);
    WriteTable(hit_sim::kRows);
    mem.Map(hit_sim::kModels, 64 * hit_sim::kModelStride);
    animate_.Does([this](uint32_t info, uint32_t clump) -> uint32_t {
      lastClump_ = clump;
      auto it = poses_.find(info);
      if (it == poses_.end()) return 0;
      const uint32_t spheres = SpheresOf(info);
      for (int i = 0; i < 12; ++i) {
        auto b = world_.Memory().Object(spheres + 20u * i, 20);
        b.F32(0, it->second[i].x).F32(4, it->second[i].y).F32(8, it->second[i].z).F32(12, radius_[i]);
      }
      return ColOf(info);
    });
    for (int i = 0; i < 12; ++i) radius_[i] = hit_sim::kRows[i].radius;
  }
  ~HitWorld() { Current() = nullptr; }
  static HitWorld*& Current() {
    static HitWorld* current = nullptr;
    return current;
  }

  void WriteTable(const hit_sim::Row (&rows)[12]) {
    for (int i = 0; i < 12; ++i)
      world_.Memory().Object(hit_sim::kColNodes + 28u * i, 28).I32(0, rows[i].bone).I32(4, rows[i].field)
          .F32(0x14, rows[i].radius);
  }

  static uint32_t InfoOf(int slot) { return hit_sim::kModels + static_cast<uint32_t>(slot) * hit_sim::kModelStride; }
  static uint32_t ColOf(uint32_t info) { return info + 0x100; }
  static uint32_t DataOf(uint32_t info) { return info + 0x200; }
  static uint32_t SpheresOf(uint32_t info) { return info + 0x300; }

  // A ped model `id` with a model info, a clump and a 12-sphere hit col model.
  uint32_t AddPedModel(int32_t id, int slot, const Pose& pose) {
    const uint32_t info = InfoOf(slot);
    auto& mem = world_.Memory();
    mem.Object(info, 0x40).U32(0x1C, info + 0x800).U32(0x34, ColOf(info));
    mem.Object(ColOf(info), 0x40).U32(0x2C, DataOf(info));
    mem.Object(DataOf(info), 0x10).U16(0, 12).U32(8, SpheresOf(info));
    world_.SetModelInfo(id, info);
    poses_[info] = pose;
    return info;
  }
  qv::gta::GameVector Centre(uint32_t info, int i) {
    const uint32_t at = SpheresOf(info) + 20u * i;
    auto& mem = world_.Memory();
    return {mem.PeekValue<float>(at), mem.PeekValue<float>(at + 4), mem.PeekValue<float>(at + 8)};
  }

  static bool Enabled() { return Current()->enabled_; }
  static uint32_t Now() { return Current()->now_; }
  static bool Hook(uint32_t target, void*, void** trampoline) {
    ++Current()->hooks_;
    if (!Current()->hookWorks_) return false;
    *trampoline = reinterpret_cast<void*>(static_cast<uintptr_t>(target));
    return true;
  }
  static uint32_t RemotePed(uint16_t id) {
    auto it = Current()->remote_.find(id);
    return it == Current()->remote_.end() ? 0 : it->second;
  }
  static uint32_t NoVehicle(uint16_t) { return 0; }
  static uint32_t NoVehicles(uint32_t*) { return 0; }

  SimWorld world_;
  LogCapture log_;
  std::map<uint32_t, Pose> poses_;
  std::map<uint16_t, uint32_t> remote_;
  float radius_[12];
  bool enabled_ = true;
  bool hookWorks_ = true;
  int hooks_ = 0;
  uint32_t now_ = 1000;
  uint32_t lastClump_ = 0;
  qv::gta::SampLink link_{&NoVehicle, &NoVehicles, &RemotePed};
  qv::gta::PedHitColDeps deps_{&Enabled, &Now, &Hook, &link_};
  FakeGameRoutine<qv::gta::routines::AnimatePedColModel> animate_{qv::gta::routines::kAnimatePedColModelSkinned};
  FakeGameRoutine<std::remove_cvref_t<decltype(qv::gta::routines::kFindPlayerPed)>> findPlayer_{
      qv::gta::routines::kFindPlayerPed};
};

}  // namespace qv::test
