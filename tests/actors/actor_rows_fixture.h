#pragma once
// The actor world with the production vehicle and combat rows bound, and the
// game routines those rows call recorded: seating, script handles and the
// script interpreter (per opcode, each can be made to refuse), the drive-to
// routines, arming, firing and the player lookups.
#include <cstring>
#include <set>

#include "actor_fixture.h"
#include "world/actors/actor_players.h"
#include "game/game_access.h"
#include "game/script_command.h"

namespace qv::test {

class ActorRowsTest : public ActorTest {
 protected:
  ActorRowsTest() {
    rowsSelf_ = this;
    gta::Rows() = gta::ProductionActorRows();
    gta::Rows().civPedHookInstall = [] {};
    savedPlayers_ = gta::PlayerLinks();
    gta::ActorPlayerLinks& p = gta::PlayerLinks();
    p.localPlayerId = [] { return rowsSelf_->localId; };
    p.remotePlayerPed = [](uint16_t id) {
      auto it = rowsSelf_->remotePeds.find(id);
      return it == rowsSelf_->remotePeds.end() ? 0u : it->second;
    };
    p.peerRecord = [](uint16_t id, gta::PeerSighting* out) {
      auto it = rowsSelf_->peers.find(id);
      if (it == rowsSelf_->peers.end()) return false;
      *out = it->second;
      return true;
    };
    seat_.Does([this](uint32_t ped, uint32_t vehicle, int32_t seat, int32_t) {
      if (seatsForReal) world.Seat(vehicle, ped, seat);
    });
    pedRef_.Returns(7);
    vehRef_.Returns(9);
    script_.Does([this](uint32_t block) -> uint8_t {
      const uint32_t ip = Peek<uint32_t>(block + gta::kScriptCurrentIp);
      const uint16_t op = Peek<uint16_t>(ip);
      opcodes.push_back(op);
      if (refused.count(op)) throw gta::GameAccessFault{};
      return 0;
    });
  }
  ~ActorRowsTest() override {
    gta::PlayerLinks() = savedPlayers_;
    rowsSelf_ = nullptr;
  }

  uint32_t Ped(uint16_t id) { return A(id).ped; }
  // A ped bound to actor `id` sitting in `vehicle` on `seat`.
  void SeatActor(uint16_t id, uint32_t vehicle, int seat) { world.Seat(vehicle, A(id).ped, seat); }
  int Opcode(uint16_t op) const { return static_cast<int>(std::count(opcodes.begin(), opcodes.end(), op)); }
  void PokeF(uint32_t addr, float v) { world.Memory().PokeValue<float>(addr, v); }
  void MoveTo(uint32_t entity, float x, float y, float z) {
    const uint32_t m = Peek<uint32_t>(entity + sim_game::kMatrix);
    world.Memory().PokeValue(m + sim_game::kMatrixPos, gta::GameVector{x, y, z});
  }
  // Events of custom RPC 206 with their command byte.
  std::vector<SentRpc> Events(int command) const {
    std::vector<SentRpc> out;
    for (const SentRpc& s : sent)
      if (s.id == 206 && !s.bytes.empty() && s.bytes[0] == command) out.push_back(s);
    return out;
  }
  template <class T>
  static T At(const std::vector<uint8_t>& b, size_t offset) {
    T v{};
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
  }

  uint16_t localId = 0;
  std::map<uint16_t, uint32_t> remotePeds;
  std::map<uint16_t, gta::PeerSighting> peers;
  std::vector<uint16_t> opcodes;
  std::set<uint16_t> refused;
  bool seatsForReal = true;

  ActorFake<gta::routines::kSetPedInCar> seat_{gta::routines::kSetPedInCar};
  ActorFake<gta::routines::kGetVehicleRef> vehRef_{gta::routines::kGetVehicleRef};
  ActorFake<gta::routines::kScriptProcessOneCommand> script_{gta::routines::kScriptProcessOneCommand};
  ActorFake<gta::routines::kDriveToCoors> driveTo_{gta::routines::kDriveToCoors};
  ActorFake<gta::routines::kVehicleDriveReset> driveReset_{gta::routines::kVehicleDriveReset};

 private:
  gta::ActorPlayerLinks savedPlayers_{};
  static inline ActorRowsTest* rowsSelf_ = nullptr;
};

}  // namespace qv::test
