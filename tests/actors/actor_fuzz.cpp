// Hostile actor traffic: channel #0 commands, the relayed position sync and
// the nine observed SA:MP RPCs (vehicle, combat and marker orders among the
// commands), with frame steps where the input asks for them (at most
// kFramesAsked) and one at its end, over a small simulated world. At the end of each input: no non-finite float in a record
// or in the world's peds and vehicles, activeCount and the in-use ids equal
// to the records in use, and every held route slot owned by its record.
//
// Input: repeated [selector][length][length bytes][clock: bit 7 a frame step, bits 0-6 x 8 ms].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/log/line_sink.h"
#include "world/actors/actor_links.h"
#include "world/actors/civ_ped_hook.h"
#include "world/actors/actor_manager.h"
#include "world/actors/actor_players.h"
#include "world/actors/actor_table.h"
#include "world/actors/drive_path_slot.h"
#include "world/actors/drive_path_step.h"
#include "game/game_types.h"
#include "world/actors/plugin_ped_list.h"
#include "wire/bitstream.h"
#include "platform/os_env.h"
#include "support/fake_os.h"
#include "support/fuzz_oracle.h"
#include "support/sim_world.h"

namespace {

using qv::gta::ActorManager;
using qv::gta::ActorState;
using Handler = void (ActorManager::*)(RakNet::BitStream&);

constexpr int kPeds = 8, kVehicles = 4;
// Frame steps an input may ask for besides the one at its end: one between
// each of the four longest messages MAX_LEN holds. Uncapped, inputs grew to
// dozens of steps and the step was most of every input's time.
constexpr int kFramesAsked = 4;

constexpr Handler kHandlers[] = {
    &ActorManager::OnQvActorSpawn,        &ActorManager::OnQvActorDespawn,     &ActorManager::OnQvActorUpdate,
    &ActorManager::OnQvActorMove,         &ActorManager::OnQvActorSetAuthority, &ActorManager::OnQvActorSetPatrol,
    &ActorManager::OnQvActorVehicleHealth, &ActorManager::OnQvActorTeleport,   &ActorManager::OnQvActorDrivePath,
    &ActorManager::OnQvActorPosSync,      &ActorManager::OnShowActor,          &ActorManager::OnHideActor,
    &ActorManager::OnApplyActorAnimation, &ActorManager::OnClearActorAnimation, &ActorManager::OnSetActorFacingAngle,
    &ActorManager::OnSetActorPos,         &ActorManager::OnSetActorHealth,     &ActorManager::OnSetVehiclePos,
    &ActorManager::OnSetVehicleZAngle,    &ActorManager::OnQvActorEnterVehicle, &ActorManager::OnQvActorExitVehicle,
    &ActorManager::OnQvActorDriveTo,      &ActorManager::OnQvActorSetWeapon,   &ActorManager::OnQvActorShootPlayer,
    &ActorManager::OnQvActorShootPos,     &ActorManager::OnQvActorShotEvent,   &ActorManager::OnQvActorSetMarker,
    &ActorManager::OnQvActorRemoveMarker, &ActorManager::OnQvActorKill,        &ActorManager::OnQvActorDriveByPlayer,
    &ActorManager::OnQvActorDriveByPos,
};

// Whether a record still holds a fresh one's bytes: a plain word compare over
// the table (the program's own memory, already checked by the sanitizer where
// the code wrote it), without the intercepted memcmp's shadow walk per record.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize_address, noinline))
#endif
QV_FUZZ_ORACLE bool SameBytes(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    diff |= u ^ v;
  }
  for (; i < n; ++i) diff |= static_cast<uint64_t>(x[i] ^ y[i]);
  return diff == 0;
}

class NullSink : public qv::core::LineSink {
 public:
  void Line(qv::core::LogLevel, std::string_view) override {}
};

struct Fixture {
  qv::test::SimWorld world;
  qv::test::FakeOs os;
  qv::platform::ScopedOsBinding osBinding{os};
  NullSink sink;
  uint32_t peds[kPeds] = {};
  uint32_t vehicles[kVehicles] = {};
  static inline Fixture* self = nullptr;

  Fixture() {
    self = this;
    qv::gta::ActorLinks& l = qv::gta::Links();
    // Actor ids 0..7 have peds; ids above them find none.
    l.actorPed = [](uint16_t id, bool) { return id < kPeds ? self->peds[id] : 0u; };
    l.vehiclePtr = [](uint16_t id) { return id < kVehicles ? self->vehicles[id] : 0u; };
    l.sendRpc = [](int, RakNet::BitStream*) { return true; };
    l.setSendCommand = [](int) {};
    l.suppressCurrent = [] {};
    l.checkDetour = [] {};
    l.nearbyPathTick = [] {};
    l.readDebugSetting = [] { return true; };  // every debug line is built too
    l.log = &sink;
    // Players: the local one is id 0; remote ids 1..3 have the last peds; peer sync is absent.
    qv::gta::ActorPlayerLinks& p = qv::gta::PlayerLinks();
    p.localPlayerId = [] { return uint16_t{0}; };
    p.remotePlayerPed = [](uint16_t id) { return id >= 1 && id <= 3 ? self->peds[kPeds - id] : 0u; };
    p.peerRecord = [](uint16_t, qv::gta::PeerSighting*) { return false; };
  }

  // The world as every input starts from; Reset puts back only what an input changed.
  void BuildWorld() {
    for (int i = 0; i < kPeds; ++i) peds[i] = world.AddPed(i, 10.f * i, 5.f, 1.f).address;
    for (int i = 0; i < kVehicles; ++i) {
      vehicles[i] = world.AddVehicle(i, 20.f * i, -5.f, 1.f);
      world.Memory().PokeValue<float>(vehicles[i] + qv::test::sim_game::kVehicleHealth, 1000.f);
      world.Memory().PokeValue(vehicles[i] + qv::test::sim_game::kMoveSpeed, qv::gta::GameVector{});
    }
    // The takeover of the civilian ped update is in place, as after the first
    // frame in the game: the frame step only looks at it.
    world.Memory().Map(qv::gta::kCivPedUpdateSlot & ~0xFFFu, 0x1000);
    world.Memory().PokeValue<uint32_t>(qv::gta::kCivPedUpdateSlot, qv::gta::CivPedCallbackAddress());
    // Blocks from the game's allocator may be held for the process (a table
    // built once): they keep what the code wrote into them.
    world.Memory().KeepOnRollback(qv::test::SimWorld::kArena, qv::test::SimWorld::kArenaSize);
    for (int i = 0; i < kEntities; ++i)
      builtMatrix[i] = world.Memory().PeekValue<uint32_t>(EntityAt(i) + qv::test::sim_game::kMatrix);
    world.Memory().Checkpoint();
  }

  void Reset() {
    world.Memory().Rollback();
    qv::gta::PluginPedList& list = qv::gta::PluginPedList::Instance();
    while (list.Count() > 0) list.Remove(list.At(0));
    ActorManager& mgr = ActorManager::Instance();
    if (!mgr.initialised) {
      mgr.Init();
    } else {
      // What Init's reset does, for the records the last input changed only:
      // the rest already hold a fresh record.
      ActorState* t = qv::gta::GetActorTable();
      for (uint16_t i : dirty) {
        if (t[i].inUse && t[i].routeSlot >= 0) qv::gta::ReleaseDrivePathSlot(t[i]);
        mgr.MarkUnused(i);
        t[i] = ActorState();
      }
    }
    dirty.clear();
    touched.Clear();
    os.tick = 1000;
  }

  // The records an input may have written. A record is written only while it
  // is in use (by its own commands, the frame, a vehicle claim), when it goes
  // into or out of use, or by the two animation observers, which note the
  // tick on any id: so every record in use after each call, and the id each
  // message names first.
  QV_FUZZ_ORACLE void NoteInUse() {
    const ActorManager::InUseIds& ids = ActorManager::Instance().inUseIds();
    for (uint32_t i = ids.Next(0); i != ActorManager::InUseIds::kEnd; i = ids.Next(i + 1)) touched.Add(i);
  }
  QV_FUZZ_ORACLE void NoteNamed(const uint8_t* message, size_t len) {
    if (len < 2) return;
    touched.Add(static_cast<uint32_t>(message[0]) | static_cast<uint32_t>(message[1]) << 8);
  }
  ActorManager::InUseIds touched;
  // Every so many inputs the whole table is compared, so a write that the
  // list above misses stops the run instead of leaking into later inputs.
  static constexpr uint32_t kAuditEvery = 1024;
  uint32_t inputs = 0;

  QV_FUZZ_ORACLE static bool FiniteIn(const float* v, int floats) {
    for (int i = 0; i < floats; ++i)
      if (!std::isfinite(v[i])) return false;
    return true;
  }
  // Every ped's and vehicle's position, speed and matrix, each ped's health
  // and rotation and each vehicle's health: the fields near an entity's start
  // that hold the first three, then its own fields and its matrix, each
  // round read in one batch (a copy of everything up to the last field cost
  // more than the input). Only what the input wrote is read: the rest holds
  // the finite values the world was built with.
  static constexpr int kEntities = kPeds + kVehicles;
  uint32_t builtMatrix[kEntities] = {};  // each entity's matrix as built
  QV_FUZZ_ORACLE uint32_t EntityAt(int i) const { return i < kPeds ? peds[i] : vehicles[i - kPeds]; }
  QV_FUZZ_ORACLE bool EntitiesFinite() {
    namespace S = qv::test::sim_game;
    using qv::platform::ReadPiece;
    const qv::test::SimMemory& mem = world.Memory();
    constexpr uint32_t kFrom = S::kPlacement, kTo = S::kMoveSpeed + 3 * sizeof(float);
    static_assert(S::kMatrix >= kFrom && S::kMatrix + 4 <= kTo);
    // From the first field read to past the last, for peds and vehicles.
    constexpr uint32_t kPedSpan = S::kRotation + 2 * sizeof(float), kVehicleSpan = S::kVehicleHealth + sizeof(float);
    static_assert(kTo <= kVehicleSpan && S::kPedHealth < kPedSpan);
    uint8_t near[kEntities][kTo - kFrom];
    bool written[kEntities];
    ReadPiece pieces[3 * kEntities];
    size_t n = 0;
    for (int i = 0; i < kEntities; ++i) {
      written[i] = mem.ChangedSinceCheckpoint(EntityAt(i) + kFrom, (i < kPeds ? kPedSpan : kVehicleSpan) - kFrom);
      if (written[i]) pieces[n++] = {EntityAt(i) + kFrom, near[i], kTo - kFrom};
    }
    mem.PeekAll(pieces, n);
    float own[kEntities][3], matrix[kEntities][16];
    n = 0;
    for (int i = 0; i < kEntities; ++i) {
      const uint32_t at = EntityAt(i);
      uint32_t m = builtMatrix[i];
      if (written[i]) {
        float placement[3], speed[3];
        std::memcpy(placement, near[i] + (S::kPlacement - kFrom), sizeof placement);
        std::memcpy(speed, near[i] + (S::kMoveSpeed - kFrom), sizeof speed);
        if (!FiniteIn(placement, 3) || !FiniteIn(speed, 3)) return false;
        std::memcpy(&m, near[i] + (S::kMatrix - kFrom), 4);
        if (i < kPeds) {
          pieces[n++] = {at + S::kPedHealth, &own[i][0], sizeof(float)};
          pieces[n++] = {at + S::kRotation, &own[i][1], 2 * sizeof(float)};
        } else {
          pieces[n++] = {at + S::kVehicleHealth, &own[i][0], sizeof(float)};
        }
      }
      // A matrix pointer the input wrote may name any block.
      if (m != 0 && (m != builtMatrix[i] || mem.ChangedSinceCheckpoint(m, sizeof matrix[i])))
        pieces[n++] = {m, matrix[i], sizeof matrix[i]};
    }
    mem.PeekAll(pieces, n);
    for (size_t k = 0; k < n; ++k)
      if (!FiniteIn(static_cast<const float*>(pieces[k].out), static_cast<int>(pieces[k].n / sizeof(float))))
        return false;
    return true;
  }

  // Records that differ from a fresh one, found by the end-of-input check and
  // reset before the next input.
  std::vector<uint16_t> dirty;
  static_assert(std::is_trivially_copyable_v<ActorState>);

  // The records that may differ from a fresh one: those the input touched,
  // or on an audit every record.
  std::vector<uint16_t> candidates;
  QV_FUZZ_ORACLE void ListCandidates(bool audit) {
    candidates.clear();
    if (audit) {
      for (uint32_t i = 0; i < qv::gta::kActorTableSize; ++i) candidates.push_back(static_cast<uint16_t>(i));
      return;
    }
    for (uint32_t i = touched.Next(0); i != ActorManager::InUseIds::kEnd; i = touched.Next(i + 1))
      candidates.push_back(static_cast<uint16_t>(i));
  }

  QV_FUZZ_ORACLE void Check() {
    const ActorManager& mgr = ActorManager::Instance();
    const ActorState* t = qv::gta::GetActorTable();
    static const ActorState kFresh{};
    uint32_t inUse = 0;
    const bool audit = ++inputs % kAuditEvery == 0;
    ListCandidates(audit);
    for (const uint16_t i : candidates) {
      const ActorState& r = t[i];
      // A fresh record holds nothing to check.
      if (SameBytes(&r, &kFresh, sizeof r)) continue;
      if (!touched.Has(i)) __builtin_trap();  // written without being noted
      dirty.push_back(i);
      inUse += r.inUse ? 1 : 0;
      const float* all[] = {r.pos, &r.heading, &r.health, r.walkOrderPos, r.traceLastPos, r.tracePrevPos,
                            &r.tracePeakStep, &r.vehicleHpBaseline, r.lastReportedPos, r.syncPos, &r.syncHeading,
                            r.syncVelocity, r.syncForward, r.syncUp, r.lastMovedPos, r.stuckRefPos, &r.patrolSpeed,
                            r.targetPos, r.driveTarget, &r.driveSpeed};
      const int sizes[] = {3, 1, 1, 3, 3, 3, 1, 1, 3, 3, 1, 3, 3, 3, 3, 3, 1, 3, 3, 1};
      for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k)
        for (int c = 0; c < sizes[k]; ++c)
          if (!std::isfinite(all[k][c])) __builtin_trap();
      for (int p = 0; p < qv::gta::kPatrolPointCount; ++p)
        if (!std::isfinite(r.patrolX[p]) || !std::isfinite(r.patrolY[p]) || !std::isfinite(r.patrolZ[p]))
          __builtin_trap();
      if (r.routeSlot >= 0) {
        if (r.routeSlot >= qv::gta::kDrivePathSlotCount) __builtin_trap();
        const qv::gta::DrivePathSlot& s = qv::gta::DrivePathSlots()[r.routeSlot];
        if (!s.inUse || s.actorId != r.id || !r.inUse) __builtin_trap();
      }
    }
    if (inUse != mgr.activeCount) __builtin_trap();
    // The in-use ids the frame walks: exactly the records in use. A record in
    // use differs from a fresh one, so it is among those counted above.
    const ActorManager::InUseIds& ids = mgr.inUseIds();
    if (ids.Count() != inUse) __builtin_trap();
    for (uint32_t i = ids.Next(0); i != ActorManager::InUseIds::kEnd; i = ids.Next(i + 1))
      if (!t[i].inUse) __builtin_trap();
    if (!EntitiesFinite()) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    f->BuildWorld();
    f->dirty.reserve(qv::gta::kActorTableSize);
    f->candidates.reserve(qv::gta::kActorTableSize);
    return f;
  }();
  fixture->Reset();
  ActorManager& mgr = ActorManager::Instance();
  auto frame = [&] {
    mgr.PreGameProcess();
    mgr.OnGameProcess();
    fixture->NoteInUse();
  };
  size_t at = 0;
  int framesLeft = kFramesAsked;
  while (at + 2 <= size) {
    const uint8_t selector = data[at];
    const size_t len = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
    at += 2;
    RakNet::BitStream bs(data + at, static_cast<uint32_t>(len), true);
    fixture->NoteNamed(data + at, len);
    at += len;
    (mgr.*kHandlers[selector % (sizeof kHandlers / sizeof kHandlers[0])])(bs);
    fixture->NoteInUse();
    // The clock byte: its low bits move the clock, its top bit runs a frame
    // step now while the input has steps left.
    const uint8_t clock = at < size ? data[at++] : 4;
    fixture->os.tick = fixture->os.tick.load() + (clock & 0x7Fu) * 8u;
    if ((clock & 0x80) && framesLeft > 0) {
      --framesLeft;
      frame();
    }
  }
  frame();
  // Once per input: what a run of steps leaves must hold after any of them.
  fixture->Check();
  return 0;
}
