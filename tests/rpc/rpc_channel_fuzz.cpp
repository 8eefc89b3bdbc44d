// One message from hostile bytes through the manager with every handler bound
// so far. The first byte picks the way in:
//   0x00..0x3F  a channel message, byte % 4 picking the channel;
//   0x40..0x7F  any incoming RPC through the incoming-RPC observer: the next
//               byte is the id, bit 0 says whether the model preview is open
//               and bit 1 whether the handshake was accepted;
//   0x80..0xFF  SA:MP's sync packet 207 (bit 0 set) or 200 through the packet
//               observer, the rest of the input after the id byte.
// The handlers run unguarded here, so any fault or sanitizer finding in a
// decode surfaces. Game memory is an empty simulated space: nothing reaches
// the real process.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assets/asset_entry_points.h"
#include "assets/asset_manager.h"
#include "assets/clone_lookup.h"
#include "assets/rw/rw_routines.h"
#include "network/lagcomp/lag_comp.h"
#include "network/lagcomp/lag_comp_view.h"
#include "network/peersync/peer_sync.h"
#include "network/rpc/rpc_manager.h"
#include "platform/net/checkpoint_port.h"
#include "render/capture/capture_manager.h"
#include "wire/bitstream.h"
#include "network/statebag/state_bag_manager.h"
#include "network/owner_rows/model_preview_view.h"
#include "render/world_textures/world_texture_manager.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/notification_manager.h"
#include "rpc/rpc_channel_oracle.h"
#include "rpc/rpc_fakes.h"
#include "support/fake_game_calls.h"
#include "support/sim_memory.h"
#include "ui/world_screens/world_screen_manager.h"
#include "ui/nui/nui_manager.h"

namespace {

bool g_previewOpen = false;

// The target's MAX_LEN.
constexpr size_t kMaxInput = 1024;

// Inputs between two runs of the frame step.
constexpr unsigned kInputsPerFrame = 16;

// Every other entity is bound to a clone, every other player is smoothed.
constexpr qv::assets::CloneLookup kLookup{
    [](qv::assets::CloneBinding, uint16_t id) { return (id & 1) != 0 ? int32_t{20001} : int32_t{0}; }};
constexpr qv::render::ModelPreviewView kPreview{
    [] { return g_previewOpen ? qv::render::ModelPreviewState::Shown : qv::render::ModelPreviewState::Idle; }};
constexpr qv::network::LagCompViewSource kLagComp{
    [](uint16_t id) { return qv::network::LagCompSyncView{true, true, true, id & 3u, 0}; }};

// Where the world screens' rasters live: RenderWare hands out one block
// laid out as asked, so a start reaches the binding and its undo.
constexpr uint32_t kRasterBlock = 0x0C000000;

struct Fixture {
  qv::test::SimMemory mem;
  qv::test::ScopedMemBinding bind{mem};
  qv::test::FakeGameRoutine<decltype(qv::assets::rw::routines::kRwRasterCreate)> rasterCreate{
      qv::assets::rw::routines::kRwRasterCreate};
  qv::test::FakeRpcAccess access;
  qv::network::RpcManager manager{qv::test::FakeRpcAccess::Deps()};
  Fixture() {
    // Peer reports and state bags are only taken in once the managers are
    // up; the lag compensation view is then replaced by the scripted one below.
    qv::network::PeerSyncInit();
    qv::network::LagCompInit();
    qv::network::StateBagManager::Instance().Init();
    // The capture command reaches the real manager, started (no device: nothing is grabbed).
    qv::render::CaptureManager::Instance().Init();
    mem.Map(kRasterBlock, 0x100);
    rasterCreate.Does([this](int32_t w, int32_t h, int32_t depth, int32_t) {
      mem.PokeValue<int32_t>(kRasterBlock + 0x0C, w);
      mem.PokeValue<int32_t>(kRasterBlock + 0x10, h);
      mem.PokeValue<int32_t>(kRasterBlock + 0x14, depth);
      return kRasterBlock;
    });
    qv::render::WorldTextureManager::Instance().Init();
    qv::ui::WorldScreenManager::Instance().Init("");
    // The browser layers take their commands; with no browser runtime in
    // this build every open ends in a failed Create. The network checkpoint
    // listens before any page opens in the game: without its port every open
    // would stop at the gate before the runtime is even tried.
    qv::platform::net::SetCheckpointPort(47100);
    qv::ui::NuiManager::Instance().Init();
    // The HUD's owners take their events in; the sound stays silent.
    qv::overlay::NotificationManager::Instance().Init();
    qv::overlay::HudManager::Instance().Init();
    qv::overlay::CombatFeed::Instance().deps.playHitSound = [] {};
    qv::overlay::CombatFeed::Instance().Init(100);
    qv::assets::BindCloneLookup(&kLookup);
    qv::render::BindModelPreviewView(&kPreview);
    qv::network::BindLagCompView(&kLagComp);
    manager.BindActorRpcs();
    manager.BindAssetRpcs();
    manager.BindPeerRpcs();
    manager.BindHudRpcs();
    manager.BindLagCompRpcs();
    manager.BindMiscRpcs();
    manager.BindChannelDispatchers();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture;
  if (size == 0) return 0;
  qv::assets::AssetManager& assets = qv::assets::AssetManager::Instance();
  const size_t appliesBefore = assets.QueuedApplies();
  const uint8_t way = data[0];
  if (way < 0x40) {
    RakNet::BitStream stream(data + 1, static_cast<uint32_t>(size - 1), true);
    fixture->manager.DispatchChannelCommand(way % qv::network::kChannelCount, &stream);
  } else if (way < 0x80) {
    if (size < 2) return 0;
    g_previewOpen = (way & 1) != 0;
    qv::network::HandshakeAccepted.store((way & 2) != 0);
    RakNet::BitStream stream(data + 2, static_cast<uint32_t>(size - 2), true);
    fixture->manager.OnIncomingRpc({data[1], &stream, nullptr});
  } else {
    // A copy with the id byte swapped in; on the stack, as no input is longer.
    uint8_t packet[kMaxInput];
    if (size > sizeof packet) return 0;
    std::memcpy(packet, data, size);
    packet[0] = (way & 1) != 0 ? 207 : 200;
    RakNet::BitStream stream(packet, static_cast<uint32_t>(size), true);
    fixture->access.now = static_cast<uint32_t>(size * 100);
    fixture->manager.OnIncomingPacket({packet[0], &stream, nullptr});
  }
  // The game runs the asset step once a frame, after the messages that came
  // in since the last one; it drains the apply queue the handlers fill, which
  // would otherwise grow for the whole run. A frame here ends after 16 inputs,
  // or at once after an input that queued an apply, so that input replays
  // alone with the apply run.
  static unsigned inputsThisFrame = 0;
  if (++inputsThisFrame == kInputsPerFrame || assets.QueuedApplies() > appliesBefore) {
    inputsThisFrame = 0;
    qv::assets::AssetsFrameStep();
  }
  // Whatever got in stays within the HUD's limits.
  if (!qv::test::HudStateWithinLimits()) __builtin_trap();
  return 0;
}
