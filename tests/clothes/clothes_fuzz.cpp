// Hostile clothes commands and SetPlayerSkin payloads, with instance skins,
// outfit bindings and ticks between them: nothing crashes, a SetPlayerSkin
// payload is only ever changed in its skin field, and every peer kept has an
// id inside SA:MP's range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "assets/asset_manager.h"
#include "assets/fake_instance_game.h"
#include "assets/asset_sender.h"
#include "clothes/clothes_fakes.h"
#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "support/fake_os.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Ticks an input may ask for. Each one runs the clothes and the asset
// manager's frame work over every peer and clone; uncapped, an input of many
// short messages was mostly ticks, where a tick after the first few finds
// only what the messages between them changed.
constexpr int kTicksAsked = 4;

// Only its tick is read (by the instance game), so one is kept for the run and
// its tick put back per input: building one costs more than a short input.
qv::test::FakeOs& SharedOs() {
  static qv::test::FakeOs* os = new qv::test::FakeOs();
  return *os;
}

// What the asset manager sends is not read here: dropped as it comes, where a
// recording sender kept a heap copy of every message until the next apply.
class DroppingSender final : public qv::assets::AssetSender {
 public:
  bool Send(std::span<const uint8_t>) override { return true; }
};

// The asset manager and the fakes it calls live for the run; at the end of
// each input the manager is reset (tables emptied, their storage kept) and
// the fakes made anew, so the next input starts where a new world would:
// building and tearing down the manager with its HTTP state was a fifth of
// every input. After each reset the manager is compared with one never used.
struct Kept {
  qv::test::FakeOs& os = SharedOs();
  qv::test::PedProbeApplyGame applyGame;
  qv::test::FakeInstanceGame sa;
  DroppingSender sender;
  qv::assets::AssetManager assets{Deps()};
  const qv::assets::AssetManager fresh{Deps()};

  qv::assets::AssetManagerDeps Deps() {
    qv::assets::AssetManagerDeps deps;
    deps.sender = &sender;
    deps.game = &applyGame;
    deps.instanceGame = &sa;
    deps.instanceCloneCap = 8;
    return deps;
  }
  void Begin() {
    os.tick = 1000;
    sa.os = &os;
    applyGame.categories = {{170, qv::assets::rw::ModelCategory::kPed}, {0, qv::assets::rw::ModelCategory::kPed}};
  }
  // Within the input, so what it allocated is freed before it ends (the leak
  // check counts an input's allocations against its frees).
  void End() {
    assets.Reset();
    if (!assets.SameStateAs(fresh)) __builtin_trap();
    applyGame = qv::test::PedProbeApplyGame();
    sa = qv::test::FakeInstanceGame();
  }
};

// Made anew per input: the clothes side (cheap to build).
struct World {
  Kept& kept;
  qv::test::FakeOs& os = kept.os;
  qv::test::FakeClothesGame clothesGame;
  qv::gta::ClothesManager clothes{clothesGame};
  qv::test::PedProbeApplyGame& applyGame = kept.applyGame;
  qv::assets::AssetManager* assets = &kept.assets;
  explicit World(Kept& k) : kept(k) {
    kept.Begin();
    clothes.Init();
  }
  ~World() { kept.End(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A world of its own per input: what one input leaves behind (peers, clones,
  // bindings) would steer the next one and would set off the leak check.
  static Kept* kept = new Kept();
  World w(*kept);
  // A message's own copy (the skin handler may rewrite it in place) and the
  // bytes as they came, in buffers kept across messages.
  static std::vector<uint8_t> bytes, before;
  size_t at = 0;
  int ticksLeft = kTicksAsked;
  while (at + 2 <= size) {
    const uint8_t op = data[at] % 5;
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    bytes.assign(data + at, data + at + len);
    at += len;
    switch (op) {
      case 0: {
        RakNet::BitStream bs(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        w.clothes.OnClothesRpc(bs);
        break;
      }
      case 1: {
        before = bytes;
        RakNet::BitStream bs(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        w.assets->OnSetPlayerSkin(bs);
        // Only bytes 4..7 (the skin) may differ: the two ends compared whole.
        const size_t n = bytes.size();
        Check(n >= 8 || bytes == before);
        Check(n < 8 || (std::memcmp(bytes.data(), before.data(), 4) == 0 &&
                        std::memcmp(bytes.data() + 8, before.data() + 8, n - 8) == 0));
        qv::network::RpcManager::Instance().suppressCurrent = false;
        break;
      }
      case 2: {
        if (bytes.size() < 3) break;
        qv::assets::ApplyRequest r;
        r.mode = 1;
        r.entityKind = 2;
        r.target = bytes[0] | (bytes[1] << 8);
        r.modelHint = bytes[2] & 1 ? 170 : bytes[2];
        if (bytes[2] & 2) r.dffPath = bytes[2] & 4 ? "a.dff" : "b.dff";
        w.assets->ApplyEntityInstance(r);
        break;
      }
      case 3: {
        if (bytes.size() < 3) break;
        const uint16_t player = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        if (bytes[2] & 1) {
          w.assets->BindOutfitClone(player, 15000 + (bytes[2] >> 1));
        } else {
          w.assets->UnbindOutfitClone(player);
        }
        if (bytes[2] & 2) w.assets->MarkOutfitRedressed(player);
        break;
      }
      default:
        if (ticksLeft == 0) break;
        --ticksLeft;
        w.clothesGame.now += 250;
        w.os.tick += 250;
        w.clothes.Tick();
        w.assets->OnGameProcess();
        break;
    }
    // The apply game's call record is not read here: dropped per message (its
    // block kept) so it does not grow, and reallocate, over a long input.
    w.applyGame.calls.clear();
    // The peers are kept in id order: the last one has the highest id.
    const auto& peers = w.clothes.Peers();
    Check(peers.empty() || peers.rbegin()->first < qv::gta::kClothesPeerIdLimit);
    Check(w.clothes.AllocatedClones().size() <= qv::gta::kClothesClonesMax);
    Check(w.assets->InstanceCloneCount() <= 8);
  }
  return 0;
}
