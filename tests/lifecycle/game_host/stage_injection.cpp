// Test-only part of the plug-in's stage-injection build: three guarded stages
// after the production ones. One counts frames (and stores the count as a
// setting); one faults when the host asks
// (access violation, integer divide by zero); one writes debug output, which
// must pass the guard. A fourth switches a game fix when the host asks; a
// fifth hands the bound browser-layer handler a server's open command on two
// frames when the host's environment asks, and a sixth asks for SA:MP's
// dialog to be placed.
#include <windows.h>

#include <string>
#include <vector>

#include "core/settings/config.h"
#include "core/frame/frame_dispatch.h"
#include "core/frame/frame_stats.h"
#include "fixes/patches/gta_patches.h"
#include "network/owner_rows/samp_dialog_ops.h"
#include "network/owner_rows/samp_dialog_placement.h"
#include "lifecycle/game_host/game_host_layout.h"
#include "network/rpc/rpc_bindings.h"
#include "wire/bitstream.h"

namespace {

using namespace qv::core;
namespace gh = qv::test::game_host;

volatile uint32_t& Word(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address)); }

// Also changes a setting every frame: the settings writer merges the changes,
// and the teardown at ExitProcess must leave the last one in the file.
void CountFrame(void*) {
  const uint32_t n = Word(gh::kDispatchedFrames) + 1;
  Word(gh::kDispatchedFrames) = n;
  Config::Instance().Set("test_frames", std::to_string(n));
}

volatile int gZero = 0;
volatile uint32_t gSink = 0;

void FaultOnOrder(void*) {
  const uint32_t order = Word(gh::kFaultOrder);
  if (order & gh::kOrderAccessViolation) gSink = Word(gh::kFaultDataAddress);
  if (order & gh::kOrderDivideByZero) Word(gh::kFaultOrder) = 100 / gZero;
}

void DebugOutput(void*) {
  OutputDebugStringA("qv stage test\n");
  Word(gh::kDebugOutputsPassed) = Word(gh::kDebugOutputsPassed) + 1;
}

// The overlay's switch, driven through the order word.
void SwitchFixOnOrder(void*) {
  const uint32_t order = Word(gh::kPatchOrder);
  if (order == 0) return;
  Word(gh::kPatchOrder) = 0;
  qv::fixes::GtaPatches& patches = qv::fixes::GtaPatches::Instance();
  const auto entries = patches.Entries();
  const uint32_t index = (order & 0xFF) - 1;
  if (index >= entries.size()) return;
  const bool active = patches.SetEnabled(entries[index].id, (order & gh::kPatchOrderOn) != 0);
  Word(gh::kPatchAnswer) = gh::kPatchAnswered | (active ? 1u : 0u);
}

// No incoming RPC reaches the plug-in in the stand-in game: the stage calls
// the handler the binding table holds for channel 203, command 16.
void OpenLayerOnOrder(void*) {
  static const bool wanted = GetEnvironmentVariableA("QV_GAME_HOST_UI", nullptr, 0) != 0;
  const uint32_t frame = Word(gh::kDispatchedFrames);
  if (!wanted || (frame != 2 && frame != 3)) return;
  for (const qv::network::BindingRow& row : qv::network::BindingTable()) {
    if (row.rpcId != 203 || row.command != 16 || row.fn == nullptr) continue;
    const char url[] = "https://page.example/";
    RakNet::BitStream s;
    s.Write(uint8_t{0});  // layer
    s.Write(uint8_t{1});  // flags: captures input
    s.Write(static_cast<uint8_t>(sizeof url - 1));
    s.Write(url, sizeof url - 1);
    row.fn(s);
  }
}

// The dialog probe through the row the handshake calls (no hello is sent
// here), then the placement the server or /qvdlgpos would set; the production
// dialog stage places the dialog on the following frames.
void PlaceDialogOnOrder(void*) {
  const uint32_t order = Word(gh::kDialogOrder);
  if ((order & gh::kDialogOrderGiven) == 0) return;
  Word(gh::kDialogOrder) = 0;
  const bool available = qv::fixes::CurrentSampDialogOps().init();
  qv::fixes::SampDialogPlacement& placement = qv::fixes::DialogPlacement();
  placement.anchor = static_cast<uint8_t>(order & 0xFF);
  placement.offsetX = 0;
  placement.offsetY = 0;
  placement.enabled = true;
  Word(gh::kDialogAnswer) = gh::kDialogAnswered | (available ? 1u : 0u);
}

struct InjectStages {
  std::vector<FrameStage> stages;
  InjectStages() {
    for (const FrameStage& s : FrameStages()) stages.push_back(s);
    stages.push_back({28, "test frame counter", "TestStage::Count", nullptr, true, &CountFrame});
    stages.push_back({29, "test fault", "TestStage::Fault", nullptr, true, &FaultOnOrder});
    stages.push_back({30, "test debug output", "TestStage::DebugOutput", nullptr, true, &DebugOutput});
    stages.push_back({31, "test fix switch", "TestStage::SwitchFix", nullptr, true, &SwitchFixOnOrder});
    stages.push_back({32, "test layer open", "TestStage::OpenLayer", nullptr, true, &OpenLayerOnOrder});
    stages.push_back({33, "test dialog placement", "TestStage::PlaceDialog", nullptr, true, &PlaceDialogOnOrder});
    FrameDispatch::Binding b = FrameDispatch::Instance().Bound();
    b.stages = stages;
    FrameDispatch::Instance().Bind(b);
  }
} gInjectStages;

}  // namespace
