/*
 * Sets up and takes down the simulated game behind the ped-body and clothes tests. The constructor
 * lays the stock bytes, model infos and entity table into simulated memory and points the fixes'
 * environment at its own hook manager, log, device and clock; the destructor puts the earlier
 * environment back. The hooking kit and the clock are reached through globals, so only one fixture
 * may be alive at a time. The remaining methods build peds, play the game's object creation and
 * read back the log and the model requests.
 */
#include "pedfix/pedfix_fixture.h"

#include <cstdio>
#include <tuple>

#include "fixes/ped_body/clothes_fixes.h"
#include "fixes/ped_body/ped_nobody_fix.h"
#include "platform/minhook/minhook.h"

namespace qv::test {
namespace {

using platform::MH_OK;

std::string Hex(uintptr_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(v));
  return b;
}

// The functions capture nothing and reach their script and call record through PedHookKit().
const core::HookManager::Backend kPedKit = {
    [] { return MH_OK; },
    [](void* target, void*, void** original) {
      const uintptr_t t = reinterpret_cast<uintptr_t>(target);
      PedHookKit().calls.push_back("create " + Hex(t));
      // The call is recorded before the refusal, so a failed create shows up in the list too, and
      // the trampoline pointer is left unset.
      if (PedHookKit().refuse.count(t) != 0) return platform::MH_ERROR_MEMORY_ALLOC;
      *original = reinterpret_cast<void*>(t + kPedTrampolineBias);
      return MH_OK;
    },
    [](void* target) {
      PedHookKit().calls.push_back("enable " + Hex(reinterpret_cast<uintptr_t>(target)));
      return MH_OK;
    },
    [](void* target) {
      const uintptr_t t = reinterpret_cast<uintptr_t>(target);
      PedHookKit().calls.push_back("disable " + Hex(t));
      const auto it = PedHookKit().disable.find(t);
      // The scripted answer stays until a test clears it, so repeated attempts fail alike.
      return it != PedHookKit().disable.end() ? it->second : MH_OK;
    },
    [](void* target) {
      PedHookKit().calls.push_back("remove " + Hex(reinterpret_cast<uintptr_t>(target)));
      return MH_OK;
    },
};

uint32_t* g_tick = nullptr;
// Valid only while a fixture lives, since g_tick points at its tick member.
uint32_t Tick() { return *g_tick; }
// Gives each detour an address of its own, 0xDF000 plus its number.
void* Marker(fixes::pedbody::PedDetour d) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0xDF000 + static_cast<int>(d)));
}

// The stock bytes at the four sites, typed apart from the production table.
void LayStock(SimMemory& sim) {
  sim.Map(0x533000, 0x2000, SimMemory::kReadCode);
  sim.Poke(0x533D30, {0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x1C, 0x84, 0xC0, 0x0F, 0x89, 0x8E, 0x01, 0x00, 0x00});
  sim.Map(0x5A5000, 0x2000, SimMemory::kReadCode);
  sim.Poke(0x5A6040, {0x83, 0xEC, 0x10, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x20});
  sim.Poke(0x5A5F70, {0x57, 0x8B, 0x7C, 0x24, 0x0C, 0x83, 0xFF, 0xFF});
  sim.Poke(0x5A60EA, {0xA1, 0x0C, 0x80, 0xC8, 0x00, 0x8B, 0x50, 0x04, 0x8B, 0x4C, 0x24, 0x18, 0x80, 0x3C, 0x11, 0x00,
                      0x79, 0x04, 0x33, 0xC0, 0xEB, 0x08, 0x8B, 0x10, 0x8D, 0x0C, 0x49, 0x8D, 0x04, 0x8A, 0x8B, 0x30});
}

}  // namespace

PedKit& PedHookKit() {
  static PedKit kit;
  return kit;
}

// saved_ copies the environment before the body replaces it. The kit is emptied first because it
// outlives the single test and could carry refusals over.
PedFixFixture::PedFixFixture() : hooks(kPedKit), saved_(fixes::pedbody::Env()) {
  PedHookKit() = PedKit{};
  g_tick = &tick;
  fixes::pedbody::Env() = {&hooks, &log, &device, &Tick, &Marker};
  fixes::pedbody::ResetPedNoBodyForTest();
  fixes::pedbody::ResetClothesFixesForTest();
  LayStock(sim);
  // The table starts inside a page, so the mapping begins at 0xA9B000 and runs to 0xAAF000; the
  // 20000 pointers end at 0xAAE948.
  sim.Map(kSimModelInfos & ~0xFFFu, 0x14000);
  // Every stock model id has a model info.
  for (uint32_t id = 0; id < 20000; id += 1) sim.PokeValue<uint32_t>(kSimModelInfos + 4 * id, 0x02000000 + id);
  sim.Map(kSimEntityTable, 0x1000);
  sim.PokeValue<uint32_t>(kSimEntityTable + 4 * 6, kSimSetModelOnly);
  // Writes the model into the entity as the game would, so that Model() and Create() see the
  // switch.
  setModel.Does([this](uint32_t entity, int32_t model) { sim.PokeValue<uint16_t>(entity + 0x22, uint16_t(model)); });
}

PedFixFixture::~PedFixFixture() {
  // The resets come first, while the fixture's environment is still in place.
  fixes::pedbody::ResetPedNoBodyForTest();
  fixes::pedbody::ResetClothesFixesForTest();
  fixes::pedbody::Env() = saved_;
  g_tick = nullptr;
}

uint32_t PedFixFixture::Ped(uint32_t address, uint16_t model) {
  sim.Object(address, 0x100).Ptr(0x00, kSimEntityTable).U16(0x22, model).U8(0x36, 0x03).U32(0x18, 0);
  return address;
}

// The body value carries the model it was made from: model 7 gives 0x0B0D1007. For a model that is
// not loadable, the entity keeps what it had.
void PedFixFixture::Create(uint32_t entity) {
  if (loadable.count(Model(entity)) != 0) sim.PokeValue<uint32_t>(entity + 0x18, 0x0B0D1000u + Model(entity));
}

int PedFixFixture::Lines(core::LogLevel level, std::string_view needle) const {
  int n = 0;
  // Each matching line adds 1, as the condition converts to 0 or 1.
  for (const RecordedLine& l : log.lines) n += l.level == level && l.text.find(needle) != std::string::npos;
  return n;
}

std::string PedFixFixture::LogText() const {
  std::string all;
  for (const RecordedLine& l : log.lines) all += std::to_string(static_cast<int>(l.level)) + " " + l.text + "\n";
  return all;
}

std::vector<int32_t> PedFixFixture::Requested() const {
  std::vector<int32_t> ids;
  for (const auto& c : request.Calls()) ids.push_back(std::get<0>(c));
  return ids;
}

}  // namespace qv::test
