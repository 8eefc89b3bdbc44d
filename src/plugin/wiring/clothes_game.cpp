// The outfit manager's production wiring: the game's clothes routines and
// memory, the clone models, SA:MP's pools, the asset manager's outfit
// bindings and the report's way out.
#include <cstring>

#include "assets/asset_manager.h"
#include "assets/rw/clone_models.h"
#include "assets/rw/rw_layer.h"
#include "core/log/log.h"
#include "core/settings/config.h"
#include "fixes/ped_body/clothes_fixes.h"
#include "assets/rw/clothes_clone.h"
#include "world/clothes/clothes_layout.h"
#include "world/clothes/clothes_manager.h"
#include "world/cutscene/cutscene_body.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "game/game_access.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "wire/protocol.h"
#include "samp/pools/samp_pool.h"
#include "network/rpc/rpc_sender.h"
#include "wire/bitstream.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"

namespace qv::gta {

namespace {

using namespace clothes_layout;
using platform::RunGuarded;

// One row of the stock outfit by name. The row's index in the table below is its clothes part
// number.
struct StockPart {
  const char* texture;
  const char* model;
};
// Row order matters: StockDefaultOutfit counts parts up from 0 as it walks, so HEAD lands in part
// 1 and SNEAKER in part 3. A row put in the middle would shift all those after it.
constexpr StockPart kStockOutfit[] = {{"VEST", "VEST"}, {"PLAYER_FACE", "HEAD"}, {"JEANSDENIM", "JEANS"},
                                      {"SNEAKERBINCBLK", "SNEAKER"}};

// Game routines take addresses as 32-bit values, so this narrowing keeps the whole pointer only in
// a 32-bit process.
uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Has the game make the ped's clump anew without losing its associations: they are taken off the
// old clump before the call and given to the fresh one after it. A negative model keeps the ped's
// current model id. True means only that nothing faulted; the ped may still have no clump.
bool Reinstance(uint32_t ped, int32_t model) {
  return RunGuarded([&] {
    const uint32_t clump = ReadGame<uint32_t>(ped + layout::kEntityRwObject);
    const uint32_t associations = clump != 0 ? kExtractAssociations(clump) : 0;
    if (model >= 0) WriteGame<uint16_t>(ped + layout::kEntityModel, static_cast<uint16_t>(model));
    kReinstancePed(ped);
    const uint32_t fresh = ReadGame<uint32_t>(ped + layout::kEntityRwObject);
    if (fresh != 0 && associations != 0) kGiveAssociations(fresh, associations);
  });
}

class GameClothes final : public ClothesGame {
 public:
  uint32_t Now() override { return platform::Os().TickCount(); }
  bool GetBool(const char* key, bool def) override { return core::Config::Instance().GetBool(key, def); }
  // Key 0 stands for a faulted lookup.
  uint32_t NameKey(const std::string& name) override {
    uint32_t key = 0;
    RunGuarded([&] { key = routines::kNameKey(name.c_str()); });
    return key;
  }
  bool SendReport(uint8_t status, uint32_t mask) override {
    const std::vector<uint8_t> body = ClothesStatusPayload(status, mask);
    RakNet::BitStream bs(body.data(), static_cast<uint32_t>(body.size()), true);
    return network::SendChannelRpc(network::WireByte(network::ClientEvent::ClothesStatusReport), &bs);
  }
  // The two reads are separate, so when the second fails, fat has already been overwritten.
  bool ReadCStats(float* fat, float* muscle) override {
    return platform::Mem().ReadValue(kCStatsFat, *fat) && platform::Mem().ReadValue(kCStatsMuscle, *muscle);
  }
  bool WriteCStats(float fat, float muscle) override {
    return platform::Mem().WriteValue(kCStatsFat, fat) && platform::Mem().WriteValue(kCStatsMuscle, muscle);
  }
  uint32_t LocalPed() override {
    uint32_t ped = 0;
    RunGuarded([&] { ped = routines::kFindPlayerPed(-1); });
    return ped;
  }
  // Ids are read as 16 bits and widened, so a real one lies in 0 to 65535 and cannot be mistaken
  // for the -1 that reports a fault.
  int32_t PedModel(uint32_t ped) override {
    int32_t m = -1;
    if (!RunGuarded([&] { m = ReadGame<uint16_t>(ped + layout::kEntityModel); })) return -1;
    return m;
  }
  // The description sits inside the ped's player data, so this follows that pointer and adds the
  // offset. A null or unreadable pointer gives 0, which callers must check before they read or
  // write there.
  uint32_t PedDescriptionAddress(uint32_t ped) override {
    const uint32_t data = platform::Mem().ReadOr<uint32_t>(ped + kPedPlayerData, 0);
    return data == 0 ? 0 : data + kPlayerDataClothes;
  }
  bool ReadDescription(uint32_t address, ClothesDescription* out) override {
    return platform::Mem().ReadValue(address, *out);
  }
  bool WriteDescription(uint32_t address, const ClothesDescription& d) override {
    return platform::Mem().WriteValue(address, d);
  }
  // Lays the parts over a copy of base, in list order, so a later entry for the same part wins.
  // After a fault the target may hold only some of them and should not be used.
  bool ApplyParts(ClothesDescription* target, const ClothesDescription& base,
                  const std::vector<PartKeys>& parts) override {
    *target = base;
    return RunGuarded([&] {
      for (const PartKeys& p : parts) {
        // Without a model key only the texture key is replaced; the part keeps the model that base
        // gave it.
        if (p.modelKey == 0) {
          target->textureKeys[p.part] = p.textureKey;
        } else {
          kSetClothesPart(Addr(target), p.textureKey, p.modelKey, p.part);
        }
      }
    });
  }
  bool StockDefaultOutfit(ClothesDescription* out) override {
    // Only parts 0 to 3 are set below, so everything else must start as zero.
    std::memset(out, 0, sizeof *out);
    return RunGuarded([&] {
      int part = 0;
      for (const StockPart& s : kStockOutfit)
        kSetClothesPart(Addr(out), routines::kNameKey(s.texture), routines::kNameKey(s.model),
                        part++);
    });
  }
  // Answers no when the ped has no intelligence, when its secondary task has no vtable, or when
  // any read faults. With no task in that slot the answer is yes.
  bool CanRebuildNow(uint32_t ped) override {
    bool ok = true;
    const bool read = RunGuarded([&] {
      const uint32_t intelligence = ReadGame<uint32_t>(ped + layout::kPedIntelligence);
      if (intelligence == 0) {
        ok = false;
        return;
      }
      const uint32_t task = kTaskByIndex(intelligence + layout::kIntelligenceTaskManager, kTaskSecondaryIndex);
      if (task == 0) return;
      const uint32_t vtable = ReadGame<uint32_t>(task);
      if (vtable == 0) {
        ok = false;
        return;
      }
      // The abort routine in the vtable tells which kind of task this is. For a task using
      // kAbortWithSubTask the sub-task must exist; a task with another abort routine leaves the
      // answer at yes.
      if (ReadGame<uint32_t>(vtable + kTaskAbortSlot) == kAbortWithSubTask)
        ok = ReadGame<uint32_t>(task + kTaskSubTask) != 0;
    });
    return read && ok;
  }
  int32_t CreateClothesClone() override {
    return gta::CreateClothesClone(assets::rw::CloneModels::Instance(), assets::rw::RwLayer::Instance());
  }
  bool LoadModel(int32_t model) override {
    auto& rw = assets::rw::RwLayer::Instance();
    return rw.IsModelLoaded(static_cast<uint32_t>(model)) || rw.EnsureModelLoaded(static_cast<uint32_t>(model));
  }
  bool BuildOutfitIntoModel(int32_t model, const ClothesDescription& d) override {
    return assets::rw::CloneModels::Instance().BuildOutfitIntoModel(static_cast<uint32_t>(model),
                                                                   reinterpret_cast<const uint32_t*>(&d));
  }
  bool BuildOutfitIntoPlayerModel(const ClothesDescription& d) override {
    return assets::rw::CloneModels::Instance().BuildOutfitIntoPlayerModel(reinterpret_cast<const uint32_t*>(&d));
  }
  // Dresses the local player by rebuilding model 0: the merged description goes into the ped's own
  // player data, model 0 is constructed from there, then the ped is rebuilt and its clump compared
  // with the model's. A fault part-way does not put the old description back.
  bool BuildOnModel0(uint32_t ped, const ClothesDescription& snapshot, const std::vector<PartKeys>& parts,
                     BuildTrace* trace) override {
    BuildTrace t;
    const uint32_t address = PedDescriptionAddress(ped);
    ClothesDescription desc{};
    // Leaving here means no build was tried, and the caller's trace stays untouched.
    if (address == 0 || !ApplyParts(&desc, snapshot, parts) || !WriteDescription(address, desc)) return false;
    // Taken before the build, so that OnPlayerClothesRebuilt can tell a retry given up during it
    // from earlier ones.
    const uint32_t giveUpsBefore = fixes::pedbody::ClothesRetry().giveUpCount;
    const bool ok = RunGuarded([&] {
      // Every piece marked changed, so the game rebuilds all of them.
      ClothesDescription old;
      std::memset(&old, 0xFF, sizeof old);
      platform::Mem().WriteValue(kLastModel0Description, old);
      // Read back for the trace: all bits set when the write took hold, 0 when the address cannot
      // be read.
      t.lastDescriptionWord = platform::Mem().ReadOr<uint32_t>(kLastModel0Description, 0);
      const ClumpProbe before = ProbeModel0Clump();
      t.model0Clump[0] = before.clump;
      t.model0Vertices[0] = before.vertices;
      t.model0MaterialsBefore = before.materials;
      t.pedClumpBefore = ReadGame<uint32_t>(ped + layout::kEntityRwObject);
      // Slot 0 of the trace arrays holds the state before the build, slots 1 and 2 the state after
      // each pass. The material count afterwards is that of the second pass.
      for (int i = 1; i <= 2; ++i) {
        // Filled again for each pass, since the routine is handed the buffer's address and could
        // have changed it.
        std::memset(&old, 0xFF, sizeof old);
        routines::kConstructPedModel(0, address, Addr(&old), 0);
        const ClumpProbe now = ProbeModel0Clump();
        t.model0Clump[i] = now.clump;
        t.model0Vertices[i] = now.vertices;
        t.model0MaterialsAfter = now.materials;
      }
      // Set before the ped is touched, so a trace with built set and a false result places the
      // fault after model 0's construction.
      t.built = true;
      kRebuildPlayer(ped, 0);
      t.model0ClumpAfterRebuild = ModelClump(0);
      t.pedClumpAfterRebuild = ReadGame<uint32_t>(ped + layout::kEntityRwObject);
      // Equal geometry means the ped already wears what was just built. Otherwise it is
      // reinstanced, with -1 so that its model id stays as it is.
      if (ProbeClump(t.pedClumpAfterRebuild).geometry != ProbeClump(t.model0ClumpAfterRebuild).geometry) {
        Reinstance(ped, -1);
        t.reinstanceForced = true;
      }
      t.pedClumpFinal = ReadGame<uint32_t>(ped + layout::kEntityRwObject);
    });
    // This build redid every piece: the clothes fix's pending retry is moot unless it gave one up itself.
    if (ok) fixes::pedbody::OnPlayerClothesRebuilt(giveUpsBefore);
    // Copied after a fault too: the fields filled before it show how far the build got.
    if (trace != nullptr) *trace = t;
    return ok;
  }
  bool ModelHasClump(int32_t model) override { return ModelClump(model) != 0; }
  ClumpProbe ProbePed(uint32_t ped) override { return ProbeEntityClump(ped); }
  ClumpProbe ProbeModel(int32_t model) override { return ProbeModelClump(model); }
  ClumpTextures ModelTextures(int32_t model) override { return ReadClumpTextures(ModelClump(model)); }
  bool RepairShoulderHelpers(int32_t model) override { return gta::RepairShoulderHelpers(model); }
  // Model 0 is refused here as well as negative ids, so Reinstance always writes the model id on
  // this path.
  bool ReinstancePedOnModel(uint32_t ped, int32_t model) override {
    return ped != 0 && model > 0 && Reinstance(ped, model);
  }
  int LocalPlayerId() override { return network::SampPool::Instance().GetLocalPlayerId(); }
  // Ids at or above the limit never reach the pool and read as no ped.
  uint32_t PeerPed(uint16_t player) override {
    return player < kSampPlayerLimit ? network::SampPool::Instance().GetRemotePlayerPed(player) : 0;
  }
  bool BindOutfitClone(uint16_t player, int32_t clone) override {
    return assets::AssetManager::Instance().BindOutfitClone(player, clone);
  }
  void UnbindOutfitClone(uint16_t player) override { assets::AssetManager::Instance().UnbindOutfitClone(player); }
  void MarkOutfitRedressed(uint16_t player) override { assets::AssetManager::Instance().MarkOutfitRedressed(player); }
};

}  // namespace

ClothesGame& ProductionClothesGame() {
  static GameClothes game;
  return game;
}

// The game object is constructed as the manager's argument, so it is complete first and, at exit,
// destroyed after the manager that refers to it.
ClothesManager& ClothesManager::Instance() {
  static ClothesManager manager(ProductionClothesGame());
  return manager;
}

void ClothesManagerInit() { ClothesManager::Instance().Init(); }
void ClothesManagerTick() { ClothesManager::Instance().Tick(); }
void ClothesManagerShutdown() { ClothesManager::Instance().Shutdown(); }
void HandleClothesRpc(RakNet::BitStream& bs) { ClothesManager::Instance().OnClothesRpc(bs); }

}  // namespace qv::gta
