// The crash fixes on real 32-bit code at the game's addresses: each redirect
// written into a planted caller reaches its replacement and then the planted
// callee with the caller's registers and arguments; each detour on a planted
// prologue holding the verified bytes answers through its trampoline; the
// dummy task's operations pop what the game pushes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "core/hooks/hook_manager.h"
#include "fixes/crash/crash_fix_env.h"
#include "fixes/crash/detour_fixes.h"
#include "fixes/crash/redirect_fixes.h"
#include "support/raw_call_x86.h"
#include "support/recording_sink.h"
#include "support/sim_game_image.h"

namespace qv::test {
namespace {

namespace c = fixes::crash;
using c::Redirect;

// What the planted callees saw.
struct Seen {
  uint32_t ecx = 0, edx = 0;
  std::vector<uint32_t> args;
  int calls = 0;
} g_seen;
uint32_t g_ecxSlot, g_edxSlot;

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <class F>
const void* Fn(F* f) {
  return reinterpret_cast<const void*>(f);
}

void Note(std::initializer_list<uint32_t> args) {
  g_seen.ecx = g_ecxSlot;
  g_seen.edx = g_edxSlot;
  g_seen.args = args;
  ++g_seen.calls;
}

uint32_t __attribute__((fastcall)) Fast3(uint32_t, uint32_t, uint32_t a) { return Note({a}), 0xB0B0; }
uint32_t __attribute__((fastcall)) Fast2Task(uint32_t, uint32_t) { return Note({}), 0x7A5C; }
uint32_t __attribute__((fastcall)) Fast2NoTask(uint32_t, uint32_t) { return Note({}), 0; }
uint32_t __attribute__((fastcall)) Fast2(uint32_t, uint32_t) { return Note({}), 0xF2; }
uint32_t __attribute__((cdecl)) Cdecl1(uint32_t a) { return Note({a}), 0xAB10C; }
uint32_t __attribute__((cdecl)) Cdecl2(uint32_t a, uint32_t b) { return Note({a, b}), 0xC2; }
uint32_t __attribute__((cdecl)) Cdecl3(uint32_t a, uint32_t b, uint32_t n) { return Note({a, b, n}), n; }
uint32_t __attribute__((cdecl)) Cdecl4(uint32_t a, int32_t g, int32_t n, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return Note({a, static_cast<uint32_t>(g), static_cast<uint32_t>(n), bits}), 0xA11;
}
uint32_t g_setFindArg;
uint32_t __attribute__((cdecl)) SetFind(uint32_t f) { return g_setFindArg = f, 0xCB0; }
void __attribute__((cdecl)) RadarGame() { Note({}); }
// A collision model without collision data: the game copes, so the record goes to it.
uint32_t g_colModel[16] = {};
uint32_t __attribute__((fastcall)) GetColModel(uint32_t, uint32_t) { return Addr(g_colModel); }
uint32_t g_entity[16] = {};
uint32_t g_record[1] = {};

// `mov [ecxSlot], ecx ; mov [edxSlot], edx ; jmp fake` at `address`.
void PlantRegisterRecorder(uint32_t address, const void* fake) {
  const uint32_t e = Addr(&g_ecxSlot), d = Addr(&g_edxSlot);
  SimGameImage::Write(address, {0x89, 0x0D, uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16), uint8_t(e >> 24), 0x89, 0x15,
                                uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)});
  SimGameImage::PlantJump(address + 12, fake);
}

// The collision shadow's "use" prologue reads fs:[0], on Windows the head of
// the thread's exception list. For a call, fs is given an LDT segment over a
// word of our own (Linux leaves fs empty here: the read would fault).
class WindowsLikeFs {
 public:
  WindowsLikeFs() {
    struct {
      uint32_t entry, base, limit, flags;
    } desc{0, Addr(&head_), 0xFFF, 0x41};  // 32-bit data segment, usable
    ok_ = syscall(SYS_modify_ldt, 1, &desc, sizeof desc) == 0;
    asm volatile("mov %%fs, %0" : "=r"(saved_));
    const uint16_t selector = 0 << 3 | 4 | 3;  // LDT entry 0, ring 3
    if (ok_) asm volatile("mov %0, %%fs" : : "r"(selector));
  }
  ~WindowsLikeFs() { asm volatile("mov %0, %%fs" : : "r"(saved_)); }
  bool ok() const { return ok_; }

 private:
  static inline uint32_t head_[4] = {0xFFFFFFFFu};
  uint16_t saved_ = 0;
  bool ok_ = false;
};

void LaySites(std::span<const c::VerifiedSite> sites) {
  for (const auto& s : sites) SimGameImage::Write(s.address, s.bytes, s.length);
}

class CrashFixX86 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimGameImage::Map());
    SimGameImage::Clear();
    g_seen = Seen{};
    saved_ = c::Env();
    c::Env() = c::DefaultCrashFixEnv();
    c::Env().log = &log;
    c::Env().currentDevice = [] { return uintptr_t{0}; };
    c::ResetRedirectFixesForTest();
    c::ResetDetourFixesForTest();
  }
  void TearDown() override {
    core::HookManager::Instance().RemoveAll();
    c::ResetDetourFixesForTest();
    c::ResetRedirectFixesForTest();
    c::Env() = saved_;
  }

  // A caller around the redirected site: it pushes the `args` it was given
  // again, makes the call at the site and, for a caller-cleans callee,
  // drops them; then returns. Called like a cdecl routine.
  uint32_t Caller(Redirect which, uint32_t argCount, bool callerCleans) {
    const c::RedirectRow& row = c::kRedirects[static_cast<size_t>(which)];
    const uint32_t start = row.site - 4 * argCount;
    for (uint32_t i = 0; i < argCount; ++i) SimGameImage::Write(start + 4 * i, {0xFF, 0x74, 0x24, uint8_t(4 * argCount)});
    std::vector<uint8_t> tail;
    if (callerCleans && argCount != 0) tail = {0x83, 0xC4, uint8_t(4 * argCount)};
    tail.push_back(0xC3);
    SimGameImage::Write(row.site + 5, tail.data(), tail.size());
    return start;
  }

  RecordingSink log;
  c::CrashFixEnv saved_{};
};

struct RedirectShape {
  Redirect which;
  uint32_t argCount;
  bool callerCleans;
  const void* callee;
  uint32_t args[4];
  uint32_t result;
};

TEST_F(CrashFixX86, EachRedirectRunsItsReplacementThenTheCalleeWithTheSameRegistersAndArguments) {
  static uint8_t clump[64];
  float delta = 4.0f;
  uint32_t deltaBits;
  std::memcpy(&deltaBits, &delta, 4);
  const RedirectShape shapes[] = {
      {Redirect::kPedskel, 1, false, Fn(&Fast3), {Addr(clump)}, 0xB0B0},
      {Redirect::kPedtask, 0, false, Fn(&Fast2Task), {}, 0x7A5C},
      {Redirect::kAnimblock, 1, true, Fn(&Cdecl1), {0x00C00000}, 0xAB10C},
      {Redirect::kPedanim, 4, true, Fn(&Cdecl4), {Addr(clump), 5, 17, deltaBits}, 0xA11},
      {Redirect::kTexread, 3, true, Fn(&Cdecl3), {0x7700, Addr(clump), 48}, 48},
      {Redirect::kCutscene, 0, false, Fn(&Fast2), {}, 0xCB0},
  };
  for (const RedirectShape& s : shapes) {
    const c::RedirectRow& row = c::kRedirects[static_cast<size_t>(s.which)];
    SCOPED_TRACE(row.id);
    SimGameImage::Clear();
    LaySites(row.sites);
    ASSERT_TRUE(c::InstallRedirect(s.which));
    const uint32_t caller = Caller(s.which, s.argCount, s.callerCleans);
    PlantRegisterRecorder(row.callee, s.callee);
    SimGameImage::PlantReturn(c::kClumpSkinnedAtomic.Address(), 1);
    SimGameImage::PlantJump(c::kSetTextureFindCallback.Address(), Fn(&SetFind));
    g_seen = Seen{};

    RawCallFrame f{caller, 0x0EC0EC0, 0x0ED0ED0, s.argCount, {}};
    for (uint32_t i = 0; i < s.argCount; ++i) f.args[i] = s.args[i];
    const RawCallResult r = CallRaw(f);
    EXPECT_EQ(r.eax, s.result);
    EXPECT_EQ(r.espDelta, -4 * static_cast<int32_t>(s.argCount)) << "the caller's own pushes are balanced";
    EXPECT_EQ(g_seen.calls, 1);
    if (!s.callerCleans) {  // a fastcall callee: ECX and EDX are passed through
      EXPECT_EQ(g_seen.ecx, 0x0EC0EC0u);
      EXPECT_EQ(g_seen.edx, 0x0ED0ED0u);
    }
    EXPECT_EQ(g_seen.args, std::vector<uint32_t>(s.args, s.args + s.argCount));
    if (s.which == Redirect::kCutscene) EXPECT_EQ(g_setFindArg, c::CutsceneTextureFindAddress());
    ASSERT_TRUE(c::UninstallRedirect(s.which));
    EXPECT_EQ(SimGameImage::Read(row.site, 5), std::vector<uint8_t>(row.sites[0].bytes, row.sites[0].bytes + 5));
  }
}

TEST_F(CrashFixX86, ANullTaskIsAnsweredWithTheDummyWhoseOperationsPopTheirArguments) {
  const c::RedirectRow& row = c::kRedirects[static_cast<size_t>(Redirect::kPedtask)];
  LaySites(row.sites);
  ASSERT_TRUE(c::InstallRedirect(Redirect::kPedtask));
  const uint32_t caller = Caller(Redirect::kPedtask, 0, false);
  PlantRegisterRecorder(row.callee, Fn(&Fast2NoTask));
  const RawCallResult r = CallRaw({caller, 0x0EC0EC0, 0, 0, {}});
  ASSERT_EQ(r.eax, c::DummyTaskAddress());

  const uint32_t* table = *reinterpret_cast<const uint32_t* const*>(static_cast<uintptr_t>(r.eax));
  for (size_t slot = 0; slot < c::kDummyTaskOps; ++slot) {
    SCOPED_TRACE(slot);
    const uint32_t n = static_cast<uint32_t>(c::kDummyTaskOpArgs[slot]);
    const RawCallResult op = CallRaw({table[slot], r.eax, 0, n, {1, 2, 3}});
    EXPECT_EQ(op.espDelta, 0) << "thiscall: the operation pops its arguments";
    EXPECT_EQ(op.eax, slot == c::kDummyTaskTypeSlot ? 0xFFFFFFFFu : 0u);
  }
}

TEST_F(CrashFixX86, TheVehicleDictionaryRowIsFastcallWithTheObjectInEcx) {
  PlantRegisterRecorder(c::kSearchVehicleDictionary.Address(), Fn(&Fast2));
  for (uint32_t object : {0u, 0x0C001000u}) {
    g_seen = Seen{};
    c::kSearchVehicleDictionary(object, 0x1234);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.ecx, object);
    EXPECT_EQ(g_seen.edx, 0x1234u);
  }
}

// The detours: a planted function whose prologue holds the verified bytes,
// followed by code that undoes the prologue and hands over to a recording fake.
struct DetourShape {
  const char* name;
  bool (*install)();
  uint32_t target;
  std::vector<uint8_t> undo;  // after the verified bytes
  const void* fake;
  uint32_t ecx;
  std::vector<uint32_t> args;
  bool calleeCleans;
  uint32_t result;
};

TEST_F(CrashFixX86, EachDetourAnswersThroughItsTrampolineWithTheStackBalanced) {
  static uint8_t object[0x100];
  object[0x18] = 1;  // a vehicle with its RenderWare object; a reflection object whose first word is null
  g_record[0] = Addr(g_entity);
  const std::vector<DetourShape> shapes = {
      {"radar", &c::InstallRadarFix, 0x583670, {}, Fn(&RadarGame), 0, {}, false, 0},
      {"colshadow", &c::InstallColShadowFix, 0x710310, {0x83, 0xC4, 0x08}, Fn(&Cdecl1), 0, {Addr(g_record)}, false,
       0xAB10C},
      {"colshadow use", &c::InstallColShadowFix, 0x70FAE0, {0x83, 0xC4, 0x08}, Fn(&Cdecl1), 0, {Addr(g_record)}, false,
       0xAB10C},
      {"envmap use", &c::InstallEnvMapFix, 0x705D20, {0x83, 0xC4, 0x54}, Fn(&Fast2), Addr(object), {}, true, 0xF2},
      {"envmap rebuild", &c::InstallEnvMapFix, 0x706870, {0x5D, 0x5B, 0x83, 0xC4, 0x08}, Fn(&Fast2), Addr(object), {},
       true, 0xF2},
      {"animassoc", &c::InstallAnimAssocFix, 0x4D6C00, {}, Fn(&Cdecl1), 0, {Addr(object)}, false, 0xAB10C},
      {"vehicle fade", &c::InstallVehicleFadeFix, 0x6D2980, {0x83, 0xC4, 0x04, 0x8B, 0xCE, 0x5E}, Fn(&Fast2),
       Addr(object), {}, true, 0xF2},
      {"texfind", &c::InstallTexFindFix, 0x7F39F0, {0x5B}, Fn(&Cdecl2), 0, {0x00C00000, 0x00C00100}, false, 0xC2},
      {"rwdynvb", &c::InstallDynVbFix, 0x7F5A00, {0x5B}, Fn(&Cdecl2), 0, {64, 0}, false, 0xC2},
  };
  for (const DetourShape& s : shapes) {
    SCOPED_TRACE(s.name);
    SimGameImage::Clear();
    for (auto sites : {std::span<const c::VerifiedSite>(c::kColShadowSites), std::span<const c::VerifiedSite>(c::kEnvMapUseSites),
                       std::span<const c::VerifiedSite>(c::kEnvMapRebuildSites), std::span<const c::VerifiedSite>(c::kAnimAssocSites),
                       std::span<const c::VerifiedSite>(c::kVehicleFadeSites), std::span<const c::VerifiedSite>(c::kTexFindSites),
                       std::span<const c::VerifiedSite>(c::kDynVbSites)})
      LaySites(sites);
    // The prologue's own call (vehicle fade) lands on a plain return.
    SimGameImage::Write(0x732B20, {0xC3});
    // Data the detours read: the menu open (the radar goes to the game), an empty node list, no device.
    SimGameImage::Write(c::kMenuActive, {1});
    SimGameImage::Write(c::kDynVbList, {0, 0, 0, 0});
    SimGameImage::Write(c::kRwD3d9Device, {0, 0, 0, 0});
    std::vector<uint8_t> bytes;
    for (const auto& site : {c::kColShadowSites[0], c::kColShadowSites[1], c::kEnvMapUseSites[0], c::kEnvMapRebuildSites[0],
                             c::kAnimAssocSites[0], c::kVehicleFadeSites[0], c::kTexFindSites[0], c::kDynVbSites[0]}) {
      if (site.address == s.target) bytes.assign(site.bytes, site.bytes + site.length);
    }
    const uint32_t undoAt = s.target + static_cast<uint32_t>(bytes.size());
    if (!s.undo.empty()) SimGameImage::Write(undoAt, s.undo.data(), s.undo.size());
    PlantRegisterRecorder(undoAt + static_cast<uint32_t>(s.undo.size()), s.fake);
    ASSERT_TRUE(s.install());
    // The collision-model getter is checked at install, then answers our model.
    SimGameImage::PlantJump(c::kEntityColModel.Address(), Fn(&GetColModel));
    g_seen = Seen{};
    RawCallFrame f{s.target, s.ecx, 0x0ED0ED0, static_cast<uint32_t>(s.args.size()), {}};
    for (size_t i = 0; i < s.args.size(); ++i) f.args[i] = s.args[i];
    WindowsLikeFs fs;
    ASSERT_TRUE(fs.ok());
    const RawCallResult r = CallRaw(f);
    if (s.result != 0) {
      EXPECT_EQ(r.eax, s.result);
    }
    EXPECT_EQ(r.espDelta, s.calleeCleans ? 0 : -4 * static_cast<int32_t>(s.args.size()));
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.args, s.args);
    if (s.ecx != 0) {
      EXPECT_EQ(g_seen.ecx, s.ecx);
      EXPECT_EQ(g_seen.edx, 0x0ED0ED0u);
    }
    core::HookManager::Instance().RemoveAll();
    c::ResetDetourFixesForTest();
  }
}

}  // namespace
}  // namespace qv::test
