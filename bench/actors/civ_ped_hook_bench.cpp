// The civilian-ped slot's callback with a full list of 256 plugin peds: a ped
// not in the list (SA:MP's stub) against the last ped of the list (the
// game's own update after the model check). Goal: the listed ped costs at
// most twice the unlisted one. The game routines are bound to empty bodies.
#include <benchmark/benchmark.h>

#include <functional>
#include <typeinfo>

#include "world/actors/civ_ped_hook.h"
#include "world/actors/plugin_ped_list.h"
#include "game/game_routines.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"

namespace {

namespace R = qv::gta::routines;

constexpr uint32_t kPeds = 0x02000000, kPedSize = 0x7C4, kClump = 0x03000000;
constexpr uint32_t kStub = 0x10020000;

struct Setup {
  qv::test::FlatMemory mem;
  qv::test::ScopedMemBinding binding{mem};
  std::function<void(uint32_t)> stub = [](uint32_t) {};
  std::function<void(uint32_t)> game = [](uint32_t) {};
  std::function<uint32_t(uint32_t)> firstAnim = [](uint32_t) { return 0x1234u; };
  uint32_t listedLast = 0, unlisted = 0;

  Setup() {
    mem.AddRange(kPeds, 300 * kPedSize);
    mem.AddRange(kClump, 0x1000);
    mem.AddRange(qv::gta::kCivPedUpdateSlot & ~0xFFFu, 0x1000);
    mem.Put<uint8_t>(kClump, 2);
    qv::gta::PluginPedList& list = qv::gta::PluginPedList::Instance();
    while (list.Count() > 0) list.Remove(list.At(0));
    for (uint32_t i = 0; i < 257; ++i) {
      const uint32_t ped = kPeds + i * kPedSize;
      mem.Put(ped + 0x18, kClump);
      if (i < 256) list.Add(ped);
    }
    listedLast = kPeds + 255 * kPedSize;
    unlisted = kPeds + 256 * kPedSize;
    qv::platform::BindGameFake(kStub, typeid(void(uint32_t)), &stub);
    qv::platform::BindGameFake(R::kCivilianPedProcessControl.Address(), typeid(void(uint32_t)), &game);
    qv::platform::BindGameFake(R::kFirstClumpAnim.Address(), typeid(uint32_t(uint32_t)), &firstAnim);
    mem.Put(qv::gta::kCivPedUpdateSlot, kStub);
    qv::gta::CivPedHook::Instance().ResetForTests();
    qv::gta::CivPedHook::Instance().Install();
  }
  ~Setup() {
    qv::platform::UnbindGameFake(kStub);
    qv::platform::UnbindGameFake(R::kCivilianPedProcessControl.Address());
    qv::platform::UnbindGameFake(R::kFirstClumpAnim.Address());
    qv::gta::CivPedHook::Instance().ResetForTests();
  }
};

void BM_CivPedUnlisted(benchmark::State& state) {
  Setup s;
  for (auto _ : state) qv::gta::CivPedHook::Instance().OnProcessControl(s.unlisted);
}
BENCHMARK(BM_CivPedUnlisted);

void BM_CivPedListedLast(benchmark::State& state) {
  Setup s;
  for (auto _ : state) qv::gta::CivPedHook::Instance().OnProcessControl(s.listedLast);
}
BENCHMARK(BM_CivPedListedLast);

}  // namespace

BENCHMARK_MAIN();
