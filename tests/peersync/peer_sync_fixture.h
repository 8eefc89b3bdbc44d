/*
 * Gives the peer sync tests a world they control. PeerSyncTest points the globals g_peerEnv and
 * g_lagClient at its own members, and the lambdas in TestPeerSyncDeps read through them at call
 * time, so a test changes peer_ or Env() and the next Tick() sees it. What the manager sends is
 * recorded in peer_.sent with its bytes and the time. Wire builds byte sequences by hand, both as
 * the expected output and as incoming reports.
 */
#pragma once
// A private PeerSyncManager beside a private LagCompClient, over a scripted
// clock and settings, a recording sender and a local player ped laid out in
// SimMemory (offsets typed here, apart from the production layout).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "game/game_routines.h"
#include "lagcomp/lag_comp_env.h"
#include "network/peersync/peer_sync.h"
#include "wire/bitstream.h"
#include "support/fake_game_calls.h"
#include "support/log_capture.h"
#include "support/sim_memory.h"

namespace qv::test {

// The game's layout as this test knows it.
namespace game {
constexpr uint32_t kVtable = 0x0086C000;  // inside the game image
constexpr uint32_t kPlacement = 0x04, kMatrix = 0x14, kMoveSpeed = 0x44, kPedHealth = 0x540, kPedVehicle = 0x58C;
constexpr uint32_t kDriver = 0x460, kPassengers = 0x464;
constexpr uint32_t kRowRight = 0x00, kRowForward = 0x10, kRowUp = 0x20, kRowPos = 0x30;
constexpr uint32_t kHeap = 0x02000000;
// The blocks lie 0x1000 apart inside the 0x10000 bytes mapped from kHeap, so objects of up to
// 0x600 bytes cannot overlap.
constexpr uint32_t kPed = kHeap, kPedMatrix = kHeap + 0x1000, kVehicle = kHeap + 0x2000, kVehicleMatrix = kHeap + 0x3000;
}  // namespace game

// The defaults describe a connected client at rest: hello done, no transfer, sends succeed. A size
// of 0 x 0 means unknown, so no screen report goes out until a test sets one.
struct PeerEnv {
  int rate = 0;
  int downloadingMs = 200;
  uint32_t transfers = 0;
  bool hello = true;
  uint32_t width = 0, height = 0;
  bool sendOk = true;
  struct Sent {
    uint8_t command;
    std::vector<uint8_t> bytes;
    uint32_t at;
  };
  std::vector<Sent> sent;
};

// Null except while a PeerSyncTest exists; the deps dereference both pointers without a check.
inline PeerEnv* g_peerEnv = nullptr;
inline qv::network::LagCompClient* g_lagClient = nullptr;

inline const qv::network::PeerSyncDeps& TestPeerSyncDeps() {
  // The entries are matched by position, so their order must follow PeerSyncDeps. The clock is the
  // lag compensation's own, which keeps both clients on the same time.
  static const qv::network::PeerSyncDeps deps{
      [] { return g_lagEnv->now; },
      [] { return g_peerEnv->rate; },
      [] { return g_peerEnv->downloadingMs; },
      [] { return g_peerEnv->transfers; },
      [] { return g_peerEnv->hello; },
      [](uint32_t* w, uint32_t* h) {
        *w = g_peerEnv->width;
        *h = g_peerEnv->height;
      },
      [](RakNet::BitStream* payload, uint8_t command) {
        const uint8_t* data = payload->GetData();
        // Recorded before sendOk is looked at, so `sent` lists failed attempts too.
        g_peerEnv->sent.push_back({command, std::vector<uint8_t>(data, data + payload->GetNumberOfBytesUsed()),
                                   g_lagEnv->now});
        return g_peerEnv->sendOk;
      },
      []() -> qv::network::LagCompClient& { return *g_lagClient; },
  };
  return deps;
}

class PeerSyncTest : public ::testing::Test {
 protected:
  PeerSyncTest() {
    // Set only after the members, mgr_ included, are built, and cleared before they are destroyed.
    // The manager's constructor and destructor therefore must not call the deps.
    g_peerEnv = &peer_;
    g_lagClient = &lag_.client;
    mem_.Map(game::kHeap, 0x10000);
    findPed_.Returns(0);
  }
  ~PeerSyncTest() override {
    g_peerEnv = nullptr;
    g_lagClient = nullptr;
  }

  LagEnv& Env() { return lag_.env; }

  // An on-foot local player ped with a matrix.
  void PlaceLocalPed(float x, float y, float z, float headingDeg = 0.f) {
    // Object() clears the block, so the vehicle pointer is 0 and the ped is on foot.
    mem_.Object(game::kPed, 0x600)
        .U32(0, game::kVtable)
        .Ptr(game::kMatrix, game::kPedMatrix)
        .F32(game::kPedHealth, 100.f);
    SetPedPose(x, y, z, headingDeg);
    findPed_.Returns(game::kPed);
  }
  void SetPedPose(float x, float y, float z, float headingDeg) {
    // Heading 0 faces along +x and 90 degrees along +y, as the forward row is (cos, sin).
    const float h = headingDeg * 3.14159265f / 180.f;
    mem_.Object(game::kPedMatrix, 0x40)
        .F32(game::kRowForward, std::cos(h))
        .F32(game::kRowForward + 4, std::sin(h))
        .F32(game::kRowUp + 8, 1.f)
        .F32(game::kRowPos, x)
        .F32(game::kRowPos + 4, y)
        .F32(game::kRowPos + 8, z);
  }
  void SetPedHeadingRad(float h) {
    // The position stays as it was, so the turn is the only change the manager can notice.
    Put(game::kPedMatrix + game::kRowForward, std::cos(h));
    Put(game::kPedMatrix + game::kRowForward + 4, std::sin(h));
  }
  // One value written over what is there (Object() would clear the block).
  template <class T>
  void Put(uint32_t addr, T v) {
    mem_.PokeValue(addr, v);
  }

  // Steps the clock by `stepMs` up to `untilMs` later, ticking each time.
  void RunFor(uint32_t untilMs, uint32_t stepMs) {
    const uint32_t end = Env().now + untilMs;
    // The last step may overshoot: 100 ms in steps of 16 is 7 ticks and ends at 112. The step must
    // not be 0, and the end must not pass the 32-bit limit.
    while (Env().now < end) {
      Env().now += stepMs;
      mgr_.Tick();
    }
  }

  size_t SentOf(uint8_t command) const {
    size_t n = 0;
    for (const auto& s : peer_.sent) n += s.command == command ? 1 : 0;
    return n;
  }

  LagEnvScope lag_;
  PeerEnv peer_;
  SimMemory mem_;
  ScopedMemBinding bind_{mem_};
  FakeGameRoutine<std::remove_cvref_t<decltype(qv::gta::routines::kFindPlayerPed)>> findPed_{
      qv::gta::routines::kFindPlayerPed};
  // Declared last, so it is destroyed first, while the memory, the fake routine and the lag client
  // still exist.
  qv::network::PeerSyncManager mgr_{TestPeerSyncDeps()};
};

// Little-endian wire bytes, written without BitStream.
struct Wire {
  std::vector<uint8_t> bytes;
  Wire& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Wire& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Wire& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Wire& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  Wire& Text(const std::string& s) {
    // Neither a length nor a terminator is written; the caller puts the length byte in front.
    for (char c : s) U8(static_cast<uint8_t>(c));
    return *this;
  }
  RakNet::BitStream Stream() const {
    return RakNet::BitStream(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
  }
};

}  // namespace qv::test
