/*
 * Lets a test play cutscenes against plain memory and recorded calls. The constructor pokes stock
 * values into mapped pages and gives the routine fakes their behaviour: the load fake sets the
 * load status to 1 and fills the cast tables, and the release fake sets the status back to 0. A
 * test then calls the player, moves the load on with StreamCast and SetLoaded, moves the clock
 * with Advance, and reads the outcome from memory, call counts and Reports(). Settings, reports
 * and screenshot counters are process-wide statics, so a new CutsceneSim wipes them for one still
 * alive too.
 */
#pragma once
// A simulated game for the cutscene player: the world's model and streaming
// tables, the cutscene globals and cast tables, the loader sites with their
// stock values, a ped store with room, the local player's ped, and recording
// fakes of the game's cutscene routines. The game folder is C:\Games\GTA in
// an in-memory file store; the clock is the fake OS's tick.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/watchdog/watchdog.h"
#include "world/cutscene/cutscene_body.h"
#include "world/cutscene/cutscene_manager.h"
#include "world/cutscene/cutscene_routines.h"
#include "world/cutscene/cutscene_slots.h"
#include "game/game_blocks.h"
#include "support/fake_game_calls.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "support/sim_world.h"

namespace qv::test::cutscene_sim {

using namespace qv::gta;
namespace R = qv::gta::routines;

// The game's addresses, typed again here so a wrong production constant fails a test.
inline constexpr uint32_t kLoadStatus = 0xB5F84C, kProcessing = 0xB5F852, kSkipped = 0xB5F854,
                          kClearedByte = 0xB5F85C, kLoaderByte = 0xBC4005, kCameraPath = 0xBC4006,
                          kOffset = 0xBC4034, kCastCount = 0xBC3FE8, kCastModels = 0xBC31C0, kCastNames = 0xBC38C8,
                          kObjectCount = 0xBC3FE4, kObjects = 0xBC3F18, kSkipCheck = 0x4D5D10,
                          kPedStoreUsed = 0xB478F8, kPedStore = 0xB478FC, kArchives = 0x8E48D8, kTxdPool = 0xC8800C,
                          kDevice = 0xC97C28, kSkinExt = 0xC978A4, kFailedBytes = 0xB5F851;
inline constexpr uint32_t kPedClass = 0x85BDC0;  // a ped model info's vtable
inline constexpr uint8_t kStockSkipBytes[3] = {0xA0, 0x54, 0xF8};
inline constexpr uint32_t kPed = SimWorld::kPedObjects;
inline const std::string kFolder = "C:/Games/GTA";

// Settings and the report's way out, as the production deps reach them.
inline std::map<std::string, std::string>& Settings() {
  static std::map<std::string, std::string> s;
  return s;
}
// Only the exact text "0" reads as false; a key that is absent gives the caller's default.
inline bool GetBool(const char* key, bool def) {
  auto it = Settings().find(key);
  return it == Settings().end() ? def : it->second != "0";
}
inline std::string GetString(const char* key) {
  auto it = Settings().find(key);
  return it == Settings().end() ? std::string() : it->second;
}
inline std::vector<std::vector<uint8_t>>& Reports() {
  static std::vector<std::vector<uint8_t>> r;
  return r;
}
inline bool Send(const std::vector<uint8_t>& p) {
  Reports().push_back(p);
  return true;
}
inline bool& ShotsEnabled() {
  static bool on = true;
  return on;
}
inline int& Shots() {
  static int n = 0;
  return n;
}
inline uint32_t& Clothes() {
  static uint32_t c = 0;
  return c;
}
inline bool ShotsOn() { return ShotsEnabled(); }
inline void Shot() { ++Shots(); }
inline uint32_t ClothesOf() { return Clothes(); }
inline const CutsceneDeps& Deps() {
  // The deps hold plain function addresses, which can carry no object with them, so everything
  // these functions touch lives in statics and not in CutsceneSim.
  static const CutsceneDeps d{&GetBool, &GetString, &Send, &ShotsOn, &Shot, &ClothesOf};
  return d;
}

// One decoded report. Kind 0 is a scene that started, 1 one that ended, 2 one that was refused or
// failed to load.
struct Report {
  uint8_t kind, status;
  uint32_t played;
  std::string name;
  uint8_t interior;
};
inline Report Decode(const std::vector<uint8_t>& p) {
  Report r{};
  EXPECT_GE(p.size(), 8u);
  // EXPECT_GE only records the failure and runs on, so this return is what keeps a short packet
  // from being read past its end.
  if (p.size() < 8) return r;
  r.kind = p[0];
  r.status = p[1];
  std::memcpy(&r.played, p.data() + 2, 4);
  // The name length sits at byte 6, the name from byte 7 and the interior in the last byte: a
  // report for SWEET1A is 8 + 7 = 15 bytes with the interior at index 14.
  const uint8_t n = p[6];
  EXPECT_EQ(p.size(), 8u + n);
  r.name.assign(p.begin() + 7, p.begin() + 7 + n);
  r.interior = p.back();
  return r;
}

// A VER2 archive with these names (offset i*10, streaming size 1+i, archive size 2+i).
inline std::vector<uint8_t> Img(const std::vector<std::string>& names, int32_t count = -1) {
  std::vector<uint8_t> out = {'V', 'E', 'R', '2'};
  // A count of -1 means the real number of names; any count from 0 up goes into the header as
  // given, so a header can disagree with the entries that follow it.
  const uint32_t n = count < 0 ? static_cast<uint32_t>(names.size()) : static_cast<uint32_t>(count);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (size_t i = 0; i < names.size(); ++i) {
    uint8_t e[32] = {};
    const uint32_t off = static_cast<uint32_t>(i * 10);
    std::memcpy(e, &off, 4);
    e[4] = static_cast<uint8_t>(1 + i);
    e[6] = static_cast<uint8_t>(2 + i);
    // The name field is 24 bytes of the 32-byte entry. A longer name is cut there, and one of 24
    // or more leaves no terminating zero.
    std::memcpy(e + 8, names[i].data(), names[i].size() < 24 ? names[i].size() : 24);
    out.insert(out.end(), e, e + 32);
  }
  return out;
}

// Owns the simulated world, the fake OS and the routine fakes for one test. Build it before the
// player's Init, so that the player finds the stock values in place.
class CutsceneSim {
 public:
  CutsceneSim()
      : osBinding_(os),
        load(R::kCutsceneLoad),
        release(R::kCutsceneRelease),
        afterRelease(R::kCutsceneAfterFailedRelease),
        start(R::kCutsceneStart),
        update(R::kCutsceneUpdate),
        finished(R::kCutsceneFinished),
        finish(R::kCutsceneFinish),
        findPed(R::kFindPlayerPed),
        nameKey(R::kNameKey),
        addPed(R::kAddPedModel),
        request(R::kRequestModel),
        loadAll(R::kLoadAllRequestedModels) {
    os.files.onDisk = false;
    os.hostFileName = "C:\\Games\\GTA\\gta_sa.exe";
    os.workingDirectory = kFolder;
    os.files.Put("ANIM/CUTS.IMG", "");  // visible from the working folder
    SimMemory& m = Mem();
    m.Map(0xBC3000, 0x2000);
    m.Map(0xB47000, 0x6000);
    m.Map(0x8E4000, 0x1000);
    m.Map(0xC88000, 0x1000);
    m.Map(0xC97000, 0x1000);
    m.Map(0xB4E000, 0x1000);
    m.Map(0xBBC000, 0x1000);
    m.Map(0x968000, 0x1000);
    m.Map(0x4D5000, 0x1000, SimMemory::kReadCode);
    m.Map(0x5B0000, 0x2000, SimMemory::kReadCode);
    m.Map(0x53B000, 0x2000, SimMemory::kReadCode);
    m.Poke(kSkipCheck, kStockSkipBytes, 3);
    // Only each site's address and stock value are used here; the values a patch would write are
    // not.
    for (const LoaderPatchSite& s : LoaderPatchSites(18700, 20, 0x07000000)) m.PokeValue(s.address, s.expected);
    m.PokeValue<int32_t>(kPedStoreUsed, 100);
    // The class pointer goes into all 278 entries up front because the addPed fake only raises the
    // used count and writes nothing into the entry it hands out.
    for (int i = 0; i < 278; ++i) m.PokeValue<uint32_t>(kPedStore + 68 * i, kPedClass);
    world.AddPed(0, 0, 0, 0);
    info1 = NewModelInfo(1);
    NewModelInfo(290);
    findPed.Returns(kPed);
    nameKey.Does([](const char* name) { return Key(name); });
    addPed.Does([this](int32_t id) {
      const int32_t used = Mem().PeekValue<int32_t>(kPedStoreUsed);
      // With 100 entries used, the first added model lands at 0xB478FC + 68 * 100 = 0xB4938C and
      // the count becomes 101.
      const uint32_t info = kPedStore + 68u * static_cast<uint32_t>(used);
      world.SetModelInfo(id, info);
      Mem().PokeValue<int32_t>(kPedStoreUsed, used + 1);
      return info;
    });
    // Releasing the scene's data leaves nothing loaded.
    release.Does([this] { Mem().PokeValue<int32_t>(kLoadStatus, 0); });
    // The loader starts a load and parses the scripted cast.
    load.Does([this](const char*) {
      // Read at call time, so a test may change loaderStarts or cast after construction. With
      // loaderStarts false the status stays 0, which the player reports as a faulted load.
      if (!loaderStarts) return;
      Mem().PokeValue<int32_t>(kLoadStatus, 1);
      SetCast(cast);
    });
    Settings().clear();
    Reports().clear();
    Shots() = 0;
    ShotsEnabled() = true;
    Clothes() = 0;
    CastDraw() = CastDrawTable{};
    // Taking the flag drops a focus loss left over from an earlier test, which would otherwise end
    // this test's first scene.
    core::Watchdog::Instance().TakeForegroundLost();
  }

  // FNV-1a with bit 0x20 set in each character, so "SWEET" and "sweet" give the same key. The
  // null-terminated name may be empty, which gives the starting value.
  static uint32_t Key(const char* name) {
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p | 0x20)) * 16777619u;
    return h;
  }

  SimMemory& Mem() { return world.Memory(); }

  // A 68-byte ped model info of class kPedClass for the id.
  uint32_t NewModelInfo(int32_t id, uint32_t cls = kPedClass) {
    const uint32_t info = qv::gta::GameBlocks().Allocate(68);
    Mem().PokeValue<uint32_t>(info, cls);
    world.SetModelInfo(id, info);
    return info;
  }
  // Both ends are included, and every id gets the same non-zero dummy pointer: enough to look
  // taken, but no model info stands behind it.
  void Occupy(int32_t first, int32_t last) {
    for (int32_t id = first; id <= last; ++id) world.SetModelInfo(id, 0x00A00000);
  }

  void SetCast(const std::vector<std::pair<int32_t, std::string>>& entries) {
    Mem().PokeValue<int32_t>(kCastCount, static_cast<int32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      Mem().PokeValue<int32_t>(kCastModels + 4 * static_cast<uint32_t>(i), entries[i].first);
      char name[32] = {};
      // Names must stay below 32 bytes to fit the buffer with their terminating zero. Entry 1 has
      // its model at 0xBC31C4 and its name at 0xBC38E8.
      std::memcpy(name, entries[i].second.data(), entries[i].second.size());
      Mem().Poke(kCastNames + 32 * static_cast<uint32_t>(i), name, 32);
    }
  }
  // Streams every cast model in, each with a clump unless told otherwise.
  void StreamCast(bool withClumps = true) {
    const int32_t n = Mem().PeekValue<int32_t>(kCastCount);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t model = Mem().PeekValue<int32_t>(kCastModels + 4 * static_cast<uint32_t>(i));
      world.SetStreamingState(model, 1);
      uint32_t info = Mem().PeekValue<uint32_t>(0xA9B0C8 + 4 * static_cast<uint32_t>(model));
      // Cast ids without a model info get one here, since the clump pointer needs a block to be
      // written into.
      if (!info) info = NewModelInfo(model);
      // The clump is a distinct non-zero number per model, 0x0A00490C for 18700, and not a real
      // object.
      Mem().PokeValue<uint32_t>(info + 0x1C, withClumps ? 0x0A000000u + static_cast<uint32_t>(model) : 0u);
    }
  }
  void SetLoaded(bool cameraPath = true) {
    Mem().PokeValue<int32_t>(kLoadStatus, 2);
    Mem().PokeValue<uint8_t>(kCameraPath, cameraPath ? 1 : 0);
  }
  void Advance(uint32_t ms) { os.tick += ms; }
  // A call of CCutsceneMgr::Update inside CGame::Process: the game pumps it.
  void PlantUpdateCall() {
    const uint32_t at = 0x53C000;
    // A near call counts from the end of its five bytes, so the distance is 0x4D5D00 - 0x53C005,
    // which wraps to 0xFFF99CFB as an unsigned value.
    const uint32_t rel = 0x4D5D00 - (at + 5);
    Mem().Poke(at, {0xE8});
    Mem().PokeValue(at + 1, rel);
  }

  std::vector<Report> DecodedReports() const {
    std::vector<Report> out;
    for (const auto& p : Reports()) out.push_back(Decode(p));
    return out;
  }

  // The world and the OS are declared ahead of the binding and the fakes: members are built in
  // this order and destroyed in reverse, so both outlive whatever is bound to them.
  SimWorld world;
  FakeOs os;

 private:
  platform::ScopedOsBinding osBinding_;

 public:
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneLoad)>> load;
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneRelease)>> release;
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneAfterFailedRelease)>> afterRelease;
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneStart)>> start;
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneUpdate)>> update;
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneFinished)>> finished;
  FakeGameRoutine<std::remove_const_t<decltype(R::kCutsceneFinish)>> finish;
  FakeGameRoutine<std::remove_const_t<decltype(R::kFindPlayerPed)>> findPed;
  FakeGameRoutine<std::remove_const_t<decltype(R::kNameKey)>> nameKey;
  FakeGameRoutine<std::remove_const_t<decltype(R::kAddPedModel)>> addPed;
  FakeGameRoutine<std::remove_const_t<decltype(R::kRequestModel)>> request;
  FakeGameRoutine<std::remove_const_t<decltype(R::kLoadAllRequestedModels)>> loadAll;
  bool loaderStarts = true;
  // Model 1 plus 18700, the base id the constructor passes to LoaderPatchSites.
  std::vector<std::pair<int32_t, std::string>> cast = {{1, "csplay"}, {18700, "sweet"}};
  uint32_t info1 = 0;
};

}  // namespace qv::test::cutscene_sim
