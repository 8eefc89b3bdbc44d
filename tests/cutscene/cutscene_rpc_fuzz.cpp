// Cutscene commands from hostile bytes, played for real over a simulated
// game whose loader never starts a load: whatever arrives, the player stays
// idle, every report it sends is a well-formed refusal, and the game's
// loader sites hold either their stock values or ours.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/fake_os.h"
#include "support/sim_world.h"

namespace {

using namespace qv::gta;
namespace R = qv::gta::routines;
using qv::test::FakeGameRoutine;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool GetBool(const char*, bool def) { return def; }
std::string GetString(const char*) { return {}; }
// Each report is checked as it is sent (a well-formed refusal), without a
// copy kept. The sender may run inside the code's fault guard, which would
// swallow a trap: a bad report is noted and checked after the message.
bool g_badReport = false;
bool Send(const std::vector<uint8_t>& r) {
  const bool ok = r.size() >= 8 && r.size() == 8u + r[6] && r[6] <= 7 && r[0] == 2 && r[2] == 0 && r[3] == 0 &&
                  r[4] == 0 && r[5] == 0 && r.back() == 255;
  if (!ok) g_badReport = true;
  return true;
}
const CutsceneDeps kDeps{&GetBool, &GetString, &Send, nullptr, nullptr, nullptr};

struct Game {
  qv::test::SimWorld world;
  qv::test::FakeOs os;
  qv::platform::ScopedOsBinding binding{os};
  FakeGameRoutine<std::remove_cvref_t<decltype(R::kCutsceneLoad)>> load{R::kCutsceneLoad};
  FakeGameRoutine<std::remove_cvref_t<decltype(R::kFindPlayerPed)>> ped{R::kFindPlayerPed};
  FakeGameRoutine<std::remove_cvref_t<decltype(R::kAddPedModel)>> add{R::kAddPedModel};
  Game() {
    auto& m = world.Memory();
    m.Map(0xBC3000, 0x2000);
    m.Map(0xB47000, 0x6000);
    m.Map(0x4D5000, 0x1000, qv::test::SimMemory::kReadCode);
    m.Map(0x5B0000, 0x2000, qv::test::SimMemory::kReadCode);
    m.Map(0x53B000, 0x2000, qv::test::SimMemory::kReadCode);
    for (const LoaderPatchSite& s : LoaderPatchSites(18700, 20, 0)) m.PokeValue(s.address, s.expected);
    m.PokeValue<int32_t>(0xB478F8, 278);  // a full store: slots are built by hand
    const uint32_t templ = qv::gta::GameBlocks().Allocate(68);
    m.PokeValue<uint32_t>(templ, 0x85BDC0);
    world.SetModelInfo(290, templ);
    os.files.onDisk = false;
    os.hostFileName = "C:\\GTA\\gta_sa.exe";
    ped.Returns(qv::test::SimWorld::kPedObjects);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Game* game = new Game();
  static CutsceneManager* mgr = [] {
    auto* m = new CutsceneManager(kDeps);
    m->Init();
    return m;
  }();
  // Messages separated by 0xFF bytes, each handed over as one command.
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xFF) continue;
    RakNet::BitStream bs(const_cast<uint8_t*>(data + start), static_cast<uint32_t>(i - start), false);
    mgr->OnCutsceneRpc(bs);
    mgr->Tick();
    Check(mgr->State() == CutsceneState::kIdle);
    Check(!g_badReport);
    start = i + 1;
  }
  LoaderPatchSite sites[kMaxLoaderSites];
  const size_t n = BuildLoaderPatchSites(mgr->Block().base, mgr->Block().count, mgr->CastCollisionArray(), sites);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = game->world.Memory().PeekValue<uint32_t>(sites[i].address);
    Check(v == sites[i].expected || v == sites[i].value);
  }
  game->load.ForgetCalls();
  game->ped.ForgetCalls();
  game->add.ForgetCalls();
  game->os.directoryChanges.clear();  // one note per switch: would grow without end
  return 0;
}
