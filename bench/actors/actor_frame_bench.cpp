// One actor frame step with 1000 actors in use: SELF and REMOTE walkers,
// patrols, eight routes, held drivers and actors whose ped is not there yet,
// over flat memory; a second run turns 200 walkers into shooters and 50
// drivers into drive-by shooters. Goal: at most 0.4 ms a frame. It runs the
// shipped access path: each frame opens the region scope the frame dispatcher
// opens, and actor, vehicle and player lookups go through SampPool over an R5
// samp.dll layout. It reports the guards and region queries of a frame and
// what they cost at the measured prices of the 32-bit Windows path.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "core/log/line_sink.h"
#include "world/actors/actor_links.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_players.h"
#include "world/actors/civ_ped_hook.h"
#include "world/actors/actor_table.h"
#include "world/actors/drive_path_slot.h"
#include "world/actors/drive_path_step.h"
#include "world/actors/plugin_ped_list.h"
#include "game/game_routines.h"
#include "game/game_types.h"
#include "wire/bitstream.h"
#include "platform/game_memory.h"
#include "platform/os_env.h"
#include "platform/region_scope.h"
#include "samp/pools/samp_pool.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/sim_memory.h"
#include "../frame_price.h"

namespace {

using qv::gta::ActorAuthority;
using qv::gta::ActorManager;
using qv::gta::ActorState;
using qv::gta::ActorType;
using qv::gta::GameVector;

constexpr uint32_t kPedVtable = 0x86D168, kVehicleVtable = 0x871120;
constexpr uint32_t kHeap = 0x02000000, kHeapSize = 0x01000000;
constexpr uint16_t kVehicleCount = 64;
constexpr uint32_t kSamp = 0x10000000;

class NullSink : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

struct World {
  qv::test::FlatMemory mem{qv::bench::kWorldPlacement};
  uint32_t next = kHeap;
  uint32_t vehicles[kVehicleCount] = {};
  uint32_t Alloc(uint32_t n) {
    const uint32_t at = next;
    next += (n + 15) & ~15u;
    return at;
  }
  uint32_t Matrix(float x, float y, float z) {
    const uint32_t m = Alloc(0x48);
    mem.Put(m + 0x00, GameVector{0, -1, 0});
    mem.Put(m + 0x10, GameVector{1, 0, 0});
    mem.Put(m + 0x20, GameVector{0, 0, 1});
    mem.Put(m + 0x30, GameVector{x, y, z});
    return m;
  }
  uint32_t Ped(float x, float y) {
    const uint32_t p = Alloc(0x7C4), intelligence = Alloc(0x100);
    mem.Put(p, kPedVtable);
    mem.Put(p + 0x14, Matrix(x, y, 0));
    mem.Put(p + 0x04, GameVector{x, y, 0});
    mem.Put(p + 0x47C, intelligence);
    mem.Put(p + 0x540, 100.f);
    mem.Put(p + 0x534, uint32_t{4});  // walking
    return p;
  }
  uint32_t Vehicle(float x, float y) {
    const uint32_t v = Alloc(0xA00);
    mem.Put(v, kVehicleVtable);
    mem.Put(v + 0x14, Matrix(x, y, 0));
    mem.Put(v + 0x4C0, 1000.f);
    mem.Put<uint8_t>(v + 0x36, 0x12);
    return v;
  }
  uint32_t actorPool = 0, vehiclePool = 0, playerPool = 0;
  World() {
    mem.AddRange(kHeap, kHeapSize);
    // samp.dll R5: the net game, its pools block and the actor, vehicle and player pools.
    mem.AddRange(kSamp, 0x300000);
    static const uint8_t kSig[] = {0xC0, 0x74, 0x06, 0x88, 0x9E, 0x34, 0x02, 0x00, 0x00, 0x88, 0x9E, 0x32, 0x02, 0x00,
                                   0x00, 0x88, 0x9E, 0x33, 0x02, 0x00, 0x00, 0xFF, 0x15, 0x38, 0x52, 0x0E, 0x10};
    mem.Write(kSamp + 0xBABE, kSig, sizeof(kSig));
    const uint32_t netGame = Alloc(0x400), pools = Alloc(0x40);
    actorPool = Alloc(0x3000);
    vehiclePool = Alloc(0x7000);
    playerPool = Alloc(0x4000);
    mem.Put(kSamp + 0x26EB94, netGame);
    mem.Put(netGame + 0x3DE, pools);
    mem.Put(pools + 0x0, vehiclePool);
    mem.Put(pools + 0x4, playerPool);
    mem.Put(pools + 0x10, actorPool);
    // The civilian-ped slot as the game holds it before SA:MP hooks it.
    mem.AddRange(qv::gta::kCivPedUpdateSlot & ~0xFFFu, 0x1000);
    mem.Put(qv::gta::kCivPedUpdateSlot, qv::gta::kCivPedGameUpdate);
    for (uint16_t i = 0; i < kVehicleCount; ++i) {
      vehicles[i] = Vehicle(10.f * i, 100.f);
      mem.Put(vehiclePool + 0x4FB4 + 4u * i, vehicles[i]);
    }
  }
  // A remote player whose ped is `ped`.
  void Player(uint16_t id, uint32_t ped) {
    const uint32_t remote = Alloc(0x20), sampPed = Alloc(0x200), wrapper = Alloc(0x2B0);
    mem.Put(remote + 0x10, sampPed);
    mem.Put(sampPed + 0x1DD, wrapper);
    mem.Put(wrapper + 0x2A4, ped);
    mem.Put(playerPool + 0x1F8A + 4u * id, remote);
    mem.Put<uint32_t>(playerPool + 0x2A + 4u * id, 1);
  }
};

#if defined(__i386__)
// On i686 a game call runs the code at its address, and no game is here: every
// routine the actor layer calls gets a fake that returns what a 64-bit build's
// unbound call returns (zero), so the combat frame runs as it does on the host.
template <class Routine>
class ZeroCall {
 public:
  explicit ZeroCall(const Routine& routine) : address_(routine.Address()) {
    fn_ = [](auto...) -> typename Routine::Result { return typename Routine::Result(); };
    qv::platform::BindGameFake(address_, typeid(typename Routine::Signature), &fn_);
  }
  ~ZeroCall() { qv::platform::UnbindGameFake(address_); }
  ZeroCall(const ZeroCall&) = delete;
  ZeroCall& operator=(const ZeroCall&) = delete;

 private:
  uint32_t address_;
  typename Routine::Fake fn_;
};

#define QV_ZERO_CALL(name) ZeroCall<std::remove_cvref_t<decltype(qv::gta::routines::name)>> name{qv::gta::routines::name};
struct NoGameCode {
  QV_ZERO_CALL(kGetPedRef)
  QV_ZERO_CALL(kGetVehicleRef)
  QV_ZERO_CALL(kRequestModel)
  QV_ZERO_CALL(kLoadAllRequestedModels)
  QV_ZERO_CALL(kGetWeaponInfo)
  QV_ZERO_CALL(kFindPlayerPed)
  QV_ZERO_CALL(kTaskNew)
  QV_ZERO_CALL(kSetTask)
  QV_ZERO_CALL(kSetTaskSecondary)
  QV_ZERO_CALL(kFlushTasks)
  QV_ZERO_CALL(kFlushTasksImmediately)
  QV_ZERO_CALL(kGoToPointCtor)
  QV_ZERO_CALL(kFollowNodeRouteCtor)
  QV_ZERO_CALL(kKillPedOnFootCtor)
  QV_ZERO_CALL(kCarDriveCtor)
  QV_ZERO_CALL(kGunAimCtor)
  QV_ZERO_CALL(kScriptInit)
  QV_ZERO_CALL(kScriptProcessOneCommand)
  QV_ZERO_CALL(kFireWeapon)
  QV_ZERO_CALL(kAddBulletTrace)
  QV_ZERO_CALL(kProcessLineOfSight)
  QV_ZERO_CALL(kFindGroundZ)
  QV_ZERO_CALL(kDriveToCoors)
  QV_ZERO_CALL(kPedRestoreOnFoot)
  QV_ZERO_CALL(kPedSetCreatedBy)
  QV_ZERO_CALL(kPedRestartLocomotion)
  QV_ZERO_CALL(kPedRefreshOnFoot)
  QV_ZERO_CALL(kPedClearWeaponHold)
  QV_ZERO_CALL(kPedClearVehicleAnim)
  QV_ZERO_CALL(kSurfaceIsSteep)
  QV_ZERO_CALL(kWorldRemove)
  QV_ZERO_CALL(kWorldAdd)
  QV_ZERO_CALL(kFirstClumpAnim)
  QV_ZERO_CALL(kNextClumpAnim)
  QV_ZERO_CALL(kCalcScreenCoors)
  QV_ZERO_CALL(kBlipForEntity)
  QV_ZERO_CALL(kBlipColour)
  QV_ZERO_CALL(kBlipSprite)
  QV_ZERO_CALL(kBlipDisplay)
  QV_ZERO_CALL(kBlipRemove)
  QV_ZERO_CALL(kCreateObject)
  QV_ZERO_CALL(kMatrixSetRotate)
  QV_ZERO_CALL(kMatrixUpdateRw)
  QV_ZERO_CALL(kSimpleTransformUpdateRw)
  QV_ZERO_CALL(kEntityUpdateRwFrame)
  QV_ZERO_CALL(kConvertHandlingToGameUnits)
  QV_ZERO_CALL(kAutomobileSuspension)
  QV_ZERO_CALL(kMonsterTruckSuspension)
  QV_ZERO_CALL(kQuadSuspension)
  QV_ZERO_CALL(kBikeSuspension)
  QV_ZERO_CALL(kTrailerSuspension)
  QV_ZERO_CALL(kAnimatePedColModelSkinned)
  QV_ZERO_CALL(kGiveWeapon)
  QV_ZERO_CALL(kAddWeaponModel)
  QV_ZERO_CALL(kRemoveWeaponModel)
  QV_ZERO_CALL(kSetCurrentWeapon)
  QV_ZERO_CALL(kDriveByCtor)
  QV_ZERO_CALL(kSetPedInCar)
  QV_ZERO_CALL(kVehicleDriveReset)
  QV_ZERO_CALL(kSearchVehicleDictionary)
  QV_ZERO_CALL(kCivilianPedProcessControl)
};
#undef QV_ZERO_CALL
#else
struct NoGameCode {};
#endif

World* g_world = nullptr;
NullSink g_sink;
qv::network::SampPool* g_pool = nullptr;

void BindLinks() {
  qv::gta::ActorLinks& l = qv::gta::Links();
  l.actorPed = [](uint16_t id, bool verbose) { return g_pool->GetActorPed(id, verbose); };
  l.vehiclePtr = [](uint16_t id) { return g_pool->GetVehiclePtr(id); };
  l.sendRpc = [](int, RakNet::BitStream*) { return true; };
  l.setSendCommand = [](int) {};
  l.suppressCurrent = [] {};
  l.checkDetour = [] {};
  l.nearbyPathTick = [] {};
  l.readDebugSetting = [] { return false; };
  l.log = &g_sink;
}

// 1000 actors: 300 SELF walkers, 300 REMOTE followers, 200 patrols, 8 routes,
// 56 held drivers, 136 without a ped yet.
void Populate(World& w, uint32_t now) {
  ActorManager& m = ActorManager::Instance();
  m.Init();
  for (uint16_t id = 0; id < 1000; ++id) {
    ActorState& a = qv::gta::GetOrCreateActor(id);
    const float x = static_cast<float>(id % 100) * 3.f, y = static_cast<float>(id / 100) * 3.f;
    if (id < 300) {
      a.ped = w.Ped(x, y);
    } else if (id < 600) {
      a.ped = w.Ped(x, y);
      a.authority = ActorAuthority::kRemote;
      a.posSync = 1;
      a.syncTick = now;
      a.syncPos[0] = x + 0.5f;
      a.syncPos[1] = y;
      a.syncVelocity[0] = 0.05f;
    } else if (id < 800) {
      a.ped = w.Ped(x, y);
      a.type = ActorType::kPatrolWalker;
      a.patrolActive = 1;
      a.patrolWalking = 1;
      a.patrolCount = 2;
      a.patrolX[0] = x + 5.f, a.patrolY[0] = y;
      a.patrolX[1] = x - 5.f, a.patrolY[1] = y;
    } else if (id < 864) {
      a.type = ActorType::kVehicleDriver;
      a.vehicleId = static_cast<uint16_t>(id - 800);
      if (id < 808) {
        const int slot = qv::gta::AcquireDrivePathSlot(a);
        qv::gta::DrivePathSlot& s = qv::gta::DrivePathSlots()[slot];
        s.vehicleId = a.vehicleId;
        s.durationMs = 1000000;
        s.flags = qv::gta::kRouteKeepStatus;
        s.startTick = now;
        const float pts[3][3] = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}};
        qv::gta::BuildRouteCurve(s.curve, pts, 3, false, false);
      } else {
        a.atRestRepeats = 1000000;  // keeps the held repeats going
      }
    }
  }
}

// 200 SELF walkers shoot at remote players through the game's attack task;
// 50 held drivers get a seated ped and a drive-by order at a point.
uint32_t g_targets[4] = {};
void ArmCombat(World& w) {
  for (int i = 0; i < 4; ++i) {
    g_targets[i] = w.Ped(150.f + i, 150.f);
    w.Player(static_cast<uint16_t>(i + 1), g_targets[i]);
  }
  qv::gta::ActorPlayerLinks& p = qv::gta::PlayerLinks();
  p.localPlayerId = [] { return uint16_t{0}; };
  p.remotePlayerPed = [](uint16_t id) { return g_pool->GetRemotePlayerPed(id); };
  p.peerRecord = [](uint16_t, qv::gta::PeerSighting*) { return false; };
  for (uint16_t id = 0; id < 200; ++id) {
    ActorState& a = qv::gta::GetActorTable()[id];
    a.shooting = 1;
    a.weapon = 31;
    a.targetPlayerId = static_cast<uint16_t>(1 + id % 4);
    a.targetKind = qv::gta::TargetKind::kOtherPlayer;
  }
  for (uint16_t id = 808; id < 858; ++id) {
    ActorState& a = qv::gta::GetActorTable()[id];
    const uint32_t vehicle = w.vehicles[a.vehicleId];
    a.ped = w.Ped(0.f, 0.f);
    w.mem.Put(a.ped + 0x58C, vehicle);
    w.mem.Put(vehicle + 0x460, a.ped);
    a.driveBy = 1;
    a.driveByAtPos = 1;
    a.weapon = 28;
    a.targetPos[0] = 20.f;
  }
}

// Despawns all but every `keepEvery`th actor, as the server would: a frame
// over a sparse table must cost what its actors cost, not the table.
void Thin(uint16_t keepEvery) {
  for (uint16_t id = 0; id < 1000; ++id) {
    if (id % keepEvery == 0) continue;
    RakNet::BitStream bs;
    bs.Write(id);
    ActorManager::Instance().OnQvActorDespawn(bs);
  }
}

void RunFrames(benchmark::State& state, bool combat, uint16_t keepEvery = 1) {
  World world;
  g_world = &world;
  std::optional<NoGameCode> noGameCode;  // the frame without combat makes no game call
  if (combat) noGameCode.emplace();
  qv::bench::WorldBinding binding(world.mem);
  qv::test::FakeOs os;
  qv::platform::ScopedOsBinding osBinding(os);
  const qv::gta::ActorLinks saved = qv::gta::Links();
  BindLinks();
  const qv::gta::ActorPlayerLinks savedPlayers = qv::gta::PlayerLinks();
  qv::network::SampPool pool(qv::network::SampPool::Deps{[] { return std::string("R5"); }, [] { return false; },
                                                         [](int, uint32_t, std::string*) { return false; }});
  pool.Init(kSamp, 0x300000);
  g_pool = &pool;
  Populate(world, os.tick.load());
  if (combat) ArmCombat(world);
  if (keepEvery > 1) Thin(keepEvery);
  ActorManager& m = ActorManager::Instance();
  m.OnGameProcess();
  world.mem.ResetCounts();
  qv::bench::FramePrice price(world.mem);
  price.Start();
  uint64_t frames = 0;
  for (auto _ : state) {
    os.tick = os.tick.load() + 16;
    qv::platform::RegionScope frame;  // as the frame dispatcher opens it
    m.OnGameProcess();
    ++frames;
  }
  price.Report(state, frames);
  const double accesses = static_cast<double>(world.mem.Accesses()) / static_cast<double>(frames);
  // The price of one production access, measured on a page of this process.
  void* page = mmap(reinterpret_cast<void*>(0x30000000), 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (page == reinterpret_cast<void*>(0x30000000)) {
    qv::platform::GameMemory& process = qv::platform::ProcessMemory();
    constexpr int kReads = 200000;
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t sum = 0;
    for (int i = 0; i < kReads; ++i) sum += process.ReadOr<uint32_t>(0x30000000 + 4 * (i & 1023), 0);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kReads;
    state.counters["production_access_ns"] = ns;
    state.counters["production_access_ms_per_frame"] = accesses * ns / 1e6;
    munmap(page, 4096);
  }
  m.Shutdown();
  qv::gta::Links() = saved;
  qv::gta::PlayerLinks() = savedPlayers;
}

void BM_ActorFrame(benchmark::State& state) { RunFrames(state, false); }
void BM_ActorFrameWithCombat(benchmark::State& state) { RunFrames(state, true); }
// 20 actors left, spread over the ids.
void BM_ActorFrameSparse(benchmark::State& state) { RunFrames(state, false, 50); }
BENCHMARK(BM_ActorFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorFrameWithCombat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorFrameSparse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
