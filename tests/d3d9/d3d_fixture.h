/*
 * Builds a simulated process around one hook object, so that tests can drive it without Direct3D.
 * The hook reaches the fakes through the function pointers and objects packed by Deps(), and
 * through the OS and memory bindings that hold while the fixture lives. Callbacks without a
 * context argument use static inputs and counters, which outlive a test and have to be put back by
 * the constructor and SetUp(). From there a test can bind a device, send Presents through the
 * hook, move the clock and read what the fakes recorded.
 */
#pragma once
// One hook over fakes: the recording device, a scripted hooking kit, FakeOs
// (clock, windows, modules), SimMemory for the game's globals and code.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/watchdog/watchdog_present_feed.h"
#include "game/game_layout.h"
#include "render/d3d9/d3d_hook.h"
#include "support/fake_d3d_device.h"
#include "support/fake_os.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace qv::test {

// The hooking kit as a record: per-target statuses can be scripted; created
// hooks get a trampoline address of their own.
struct FakeKit {
  int initStatus = 0;
  // A target absent from a map, or mapped to 0, succeeds; another value is returned to the caller
  // as the failure code.
  std::map<uintptr_t, int> createStatus, enableStatus;
  std::map<uintptr_t, void*> created;  // target -> detour
  std::vector<uintptr_t> enabled;
  std::vector<std::string> log;  // "create 0x..", "enable 0x..", "disable 0x..", "remove 0x.."

  // The callbacks below are plain functions with no context argument, so this must point at a live
  // kit before one of them runs.
  static inline FakeKit* current = nullptr;
  static int Init() { return current->initStatus; }
  static int Create(void* t, void* d, void** original) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(t);
    current->log.push_back("create " + Hex(a));
    // Checked ahead of the scripted status, so a second create of a target gives 3 whatever
    // createStatus says. The attempt is already logged, and `original` is left untouched on both
    // failure paths.
    if (current->created.count(a)) return 3;  // already created
    auto it = current->createStatus.find(a);
    if (it != current->createStatus.end() && it->second != 0) return it->second;
    // The trampoline is the target plus 0x100000, a number to compare and not code to call:
    // kPresent, 0x4E002000, gets 0x4E102000.
    current->created[a] = d;
    *original = reinterpret_cast<void*>(a + 0x100000);
    return 0;
  }
  static int Enable(void* t) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(t);
    current->log.push_back("enable " + Hex(a));
    auto it = current->enableStatus.find(a);
    if (it != current->enableStatus.end() && it->second != 0) return it->second;
    // Appended without checking that the target was created, and Disable takes nothing out: this
    // is the history of successful enables, not the set of live hooks.
    current->enabled.push_back(a);
    return 0;
  }
  static int Disable(void* t) {
    current->log.push_back("disable " + Hex(reinterpret_cast<uintptr_t>(t)));
    return 0;
  }
  static int Remove(void* t) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(t);
    current->log.push_back("remove " + Hex(a));
    return current->created.erase(a) == 1 ? 0 : 4;
  }
  static std::string Hex(uintptr_t a) {
    char b[24];
    // Upper-case digits without padding, so a log line for kPresent reads "create 0x4E002000";
    // expected strings have to match that.
    std::snprintf(b, sizeof b, "0x%zX", static_cast<size_t>(a));
    return b;
  }
  bool Hooked(uintptr_t target) const { return created.count(target) == 1; }
};

struct FakeSettings {
  static inline std::string vsync = "auto";
  static inline bool coerce = true, borderless = false, recovery = true, dialog = false;
  static std::string Vsync() { return vsync; }
  static bool Coerce() { return coerce; }
  static bool Borderless() { return borderless; }
  static bool Recovery() { return recovery; }
  static bool Dialog() { return dialog; }
  // Has to name every field above: the values are static, and one left out would carry over into
  // the next test.
  static void Defaults() {
    vsync = "auto";
    coerce = true;
    borderless = false;
    recovery = true;
    dialog = false;
  }
};

// Addresses of the simulated world.
inline constexpr uintptr_t kD3d9Base = 0x4E000000;     // the loaded d3d9.dll
inline constexpr uintptr_t kD3d9Size = 0x200000;
inline constexpr uintptr_t kOurBase = 0x10000000;      // this plug-in
inline constexpr uintptr_t kOtherOverlay = 0x30000000; // another overlay's module
inline constexpr uintptr_t kCreate9 = kD3d9Base + 0x1000;
inline constexpr uintptr_t kPresent = kD3d9Base + 0x2000;
inline constexpr uintptr_t kReset = kD3d9Base + 0x3000;
inline constexpr uintptr_t kDeviceVtable = kD3d9Base + 0x8000;
inline constexpr uintptr_t kDevice = 0x02000000;       // the game's device object
inline constexpr uintptr_t kDevice2 = 0x02000100;      // a second device, same class
inline constexpr uintptr_t kWrapper = 0x02000200;      // an object of another class
inline constexpr uintptr_t kDetourPresent = kOurBase + 0x100;
inline constexpr uintptr_t kDetourReset = kOurBase + 0x200;

class D3dTest : public ::testing::Test {
 protected:
  D3dTest() {
    FakeKit::current = &kit;
    FakeSettings::Defaults();
    os.modules["d3d9.dll"] = {static_cast<uint32_t>(kD3d9Base), static_cast<uint32_t>(kD3d9Size)};
    os.modules["qv-plugin.asi"] = {static_cast<uint32_t>(kOurBase), 0x100000};
    os.modules["other-overlay.dll"] = {static_cast<uint32_t>(kOtherOverlay), 0x100000};
    os.moduleNames[kPresent] = "d3d9.dll";
    os.ownBase = kOurBase;
    os.ownEnd = kOurBase + 0x100000;
    os.exports[{kD3d9Base, "Direct3DCreate9"}] = kCreate9;
    os.tick = 100000;
    mem.Map(0xC97000, 0x6000);   // RenderWare's device globals and window
    mem.Map(0x8D6000, 0x1000);
    mem.Map(0xBA6000, 0x1000);
    mem.Map(0x7F7000, 0x2000);
    mem.Map(static_cast<uint32_t>(kD3d9Base), 0x10000);
    // The 0x1000 bytes also hold kDevice2 at +0x100 and kWrapper at +0x200, so their vtable words
    // below need no mapping of their own.
    mem.Map(static_cast<uint32_t>(kDevice), 0x1000);
    mem.PokeValue<uint32_t>(static_cast<uint32_t>(kDevice), static_cast<uint32_t>(kDeviceVtable));
    mem.PokeValue<uint32_t>(static_cast<uint32_t>(kDevice2), static_cast<uint32_t>(kDeviceVtable));
    // 0x30001000 lies in other-overlay.dll's range, so the wrapper's class differs from the
    // device's and belongs to another module.
    mem.PokeValue<uint32_t>(static_cast<uint32_t>(kWrapper), 0x30001000);
    AddDevice(kDevice);
    core::PresentFeed& feed = core::GetPresentFeed();
    feed.presentCount = 0;
    feed.lastPresentTick = 0;
    hook.create9Trampoline = nullptr;
  }

  // Registers a device with the fake only. The vtable word in SimMemory is written by the
  // constructor for kDevice and kDevice2, so another address needs its own poke to look the same
  // in both places.
  FakeD3dDevice::Device& AddDevice(uintptr_t address) {
    FakeD3dDevice::Device& d = device.Add(address);
    d.vtable = kDeviceVtable;
    d.entries[render::kSlotPresent] = kPresent;
    d.entries[render::kSlotReset] = kReset;
    d.params.backBufferWidth = 1280;
    d.params.backBufferHeight = 720;
    d.params.windowed = 1;
    d.params.backBufferFormat = render::kFmtX8R8G8B8;
    return d;
  }

  render::D3DHookDeps Deps() {
    // Filled by position, so the order must follow D3DHookDeps. The last group holds addresses in
    // our module's range with no code behind them.
    return {&device,
            {&FakeKit::Init, &FakeKit::Create, &FakeKit::Enable, &FakeKit::Disable, &FakeKit::Remove},
            {&FakeSettings::Vsync, &FakeSettings::Coerce, &FakeSettings::Borderless, &FakeSettings::Recovery},
            &sink,
            &IdleGuardCheck,
            &BackendReady,
            &NullRef,
            &StackWords,
            &FakeSettings::Dialog,
            {reinterpret_cast<void*>(kOurBase + 0x10), reinterpret_cast<void*>(kOurBase + 0x20),
             reinterpret_cast<void*>(kDetourPresent), reinterpret_cast<void*>(kDetourReset),
             reinterpret_cast<void*>(kOurBase + 0x300), reinterpret_cast<void*>(kOurBase + 0x400)}};
  }

  // Binds the game's device through CreateDevice's path.
  void HookFromDevice() { ASSERT_TRUE(hook.HookFromGameDevice(kDevice)); }

  static render::HResult PresentOk(void* ctx) {
    ++*static_cast<int*>(ctx);
    return presentResult;
  }
  // One Present of `dev`; the unhooked Present's calls are counted.
  render::HResult Present(uintptr_t dev = kDevice, uintptr_t overrideWindow = 0) {
    // Lets a test present without installing the hook first. The value only has to be non-null
    // here, because the real Present is passed along as PresentOk; a trampoline that is already
    // set is kept.
    if (hook.presentTrampoline == nullptr) hook.presentTrampoline = reinterpret_cast<void*>(0x1);
    return hook.OnPresent(dev, overrideWindow, &PresentOk, &realPresents);
  }
  void Advance(uint32_t ms) { os.tick += ms; }

  static void IdleGuardCheck() { ++idleChecks; }
  static bool BackendReady() { return backendReady; }
  static bool NullRef(uintptr_t create9, uintptr_t window, render::NullRefTable* out) {
    nullRefCalls.push_back({create9, window});
    *out = nullRefAnswer;
    return nullRefMade;
  }
  static int StackWords(uintptr_t* out, int max) {
    int n = 0;
    for (uintptr_t w : stack) {
      if (n == max) break;
      out[n++] = w;
    }
    return n;
  }

  static inline int idleChecks = 0;
  static inline bool backendReady = true;
  static inline bool nullRefMade = true;
  static inline render::NullRefTable nullRefAnswer{0, true, kDeviceVtable, kReset, kPresent};
  static inline std::vector<std::pair<uintptr_t, uintptr_t>> nullRefCalls;
  static inline std::vector<uintptr_t> stack;
  static inline render::HResult presentResult = render::kD3dOk;

  FakeKit kit;
  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  SimMemory mem;
  ScopedMemBinding memBinding{mem};
  FakeD3dDevice device;
  RecordingSink sink;
  int realPresents = 0;
  // Declared last: Deps() takes the addresses of device and sink, and the bindings must be in
  // force from the hook's construction to its destruction.
  render::D3DHook hook{Deps()};

  // Puts back each static of this class before a test; a new static needs a line here as well.
  void SetUp() override {
    idleChecks = 0;
    backendReady = true;
    nullRefMade = true;
    nullRefAnswer = {0, true, kDeviceVtable, kReset, kPresent};
    nullRefCalls.clear();
    stack.clear();
    presentResult = render::kD3dOk;
  }
};

}  // namespace qv::test
