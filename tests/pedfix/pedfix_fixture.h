#pragma once
// The ped-body and clothes fixes over a simulated game: the stock bytes of
// their four sites, a model-info table, a scripted hooking kit behind a
// private hook manager, a recording log, a fake device, an injected
// millisecond clock and fakes for the game routines they call. Each case
// starts with every fix uninstalled and every counter at zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixes/ped_body/ped_body_env.h"
#include "fixes/ped_body/ped_body_layout.h"
#include "game/game_routines.h"
#include "platform/minhook/minhook.h"
#include "support/fake_game_calls.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace qv::test {

class PedFixDevice : public fixes::crash::FixDevice {
 public:
  render::HResult tcl = render::kD3dOk;
  int tclCalls = 0;
  render::HResult TestCooperativeLevel(uintptr_t) override { return ++tclCalls, tcl; }
  render::HResult CreateVertexBuffer(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t* out) override {
    *out = 0;
    return render::kD3dErrInvalidCall;
  }
  uint32_t AddRef(uintptr_t) override { return 1; }
  uint32_t Release(uintptr_t) override { return 0; }
};

// The hooking kit: trampoline = target + 0x10000000; a target in `refuse` fails.
struct PedKit {
  std::set<uintptr_t> refuse;
  std::map<uintptr_t, platform::MH_STATUS> disable;  // what a disable answers (absent: MH_OK)
  std::vector<std::string> calls;
};
PedKit& PedHookKit();
inline constexpr uint32_t kPedTrampolineBias = 0x10000000;

// Written down apart from the production layout.
inline constexpr uint32_t kSimModelInfos = 0xA9B0C8;
inline constexpr uint32_t kSimSetModelOnly = 0x01200000;  // the entity table's slot 6
inline constexpr uint32_t kSimEntityTable = 0x01100000;

class PedFixFixture : public ::testing::Test {
 protected:
  PedFixFixture();
  ~PedFixFixture() override;

  // A ped at `address` with `model` and no body.
  uint32_t Ped(uint32_t address, uint16_t model);
  uint32_t Body(uint32_t entity) const { return sim.PeekValue<uint32_t>(entity + 0x18); }
  uint16_t Model(uint32_t entity) const { return sim.PeekValue<uint16_t>(entity + 0x22); }
  // The game's creation for an entity: a body when its current model loads.
  void Create(uint32_t entity);
  // Lines of the level holding `needle`; every line with its level, for a failure's message.
  int Wrn(std::string_view needle) const { return Lines(core::kLogWrn, needle); }
  int Inf(std::string_view needle) const { return Lines(core::kLogInf, needle); }
  int Lines(core::LogLevel level, std::string_view needle) const;
  std::string LogText() const;
  // The model ids the game was asked to stream, in order.
  std::vector<int32_t> Requested() const;

  SimMemory sim;
  ScopedMemBinding bind{sim};
  RecordingSink log;
  PedFixDevice device;
  core::HookManager hooks;
  uint32_t tick = 5000;
  std::set<int32_t> loadable;  // models whose creation makes a body
  FakeGameRoutine<decltype(gta::routines::kRequestModel)> request{gta::routines::kRequestModel};
  FakeGameRoutine<decltype(gta::routines::kLoadAllRequestedModels)> loadAll{gta::routines::kLoadAllRequestedModels};
  fixes::pedbody::SetModelOnlyRoutine setModelRow{kSimSetModelOnly, "set model only"};
  FakeGameRoutine<fixes::pedbody::SetModelOnlyRoutine> setModel{setModelRow};

 private:
  fixes::pedbody::PedBodyEnv saved_;
};

}  // namespace qv::test
