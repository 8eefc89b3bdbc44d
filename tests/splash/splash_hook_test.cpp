// The splash detour at attach: the site's bytes decide, the hook goes through
// the installer given (HookManager's) to the splash thunk, and the one
// outcome line is written for the start-up thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/loadscreen_art/loadscreen_art.h"
#include "render/loadscreen_art/splash_hook.h"
#include "render/model_preview/forward_thunk.h"
#include "support/sim_memory.h"

namespace qv::test {
namespace {

using namespace qv::render;

// A recognisable address for the trampoline. The tests only compare it with what the thunk has
// stored.
constexpr uint32_t kTrampolineAt = 0x00B10000;

// Stands in for the real installer. The hook code takes a plain function, so the recorded sites
// and the chosen error are static, and SetUp has to clear them between tests.
struct Installer {
  static inline std::vector<core::HookSite> sites;
  static inline core::HookError error = core::HookError::kNone;
  static core::HookResult Install(const core::HookSite& site) {
    sites.push_back(site);
    core::HookResult r;
    r.error = error;
    // The trampoline is written only on success, so after a refusal the thunk's slot must still
    // read 0.
    if (error == core::HookError::kNone) *site.trampoline = reinterpret_cast<void*>(uintptr_t{kTrampolineAt});
    return r;
  }
};

class SplashHookTest : public ::testing::Test {
 protected:
  // Whether the hook is installed is remembered outside the fixture, so it is reset before and
  // after each test. One page is mapped around the routine, from 0x58F000, and filled with the
  // expected bytes.
  void SetUp() override {
    ResetSplashHookForTest();
    Installer::sites.clear();
    Installer::error = core::HookError::kNone;
    mem_.Map(kDisplaySplashScreen & ~0xFFFu, 0x1000, SimMemory::kReadWrite | SimMemory::kCode);
    mem_.Write(kDisplaySplashScreen, kDisplaySplashScreenBytes, sizeof kDisplaySplashScreenBytes);
  }
  void TearDown() override { ResetSplashHookForTest(); }
  // The buffer starts zeroed, so the result is an empty string if no outcome line is written.
  std::string Install() {
    char line[192] = {};
    hooked_ = InstallSplashHook(&Installer::Install, line, sizeof line);
    return line;
  }
  SimMemory mem_;
  ScopedMemBinding binding_{mem_};
  bool hooked_ = false;
};

TEST_F(SplashHookTest, SiteIsCheckedByteForByte) {
  EXPECT_TRUE(LoadscreenArt::CheckHookSite());
  for (uint32_t i = 0; i < sizeof kDisplaySplashScreenBytes; ++i) {
    // Flipping one bit is enough to spoil the match. The byte is put back afterwards, so each
    // round tests a single position.
    const uint8_t changed = static_cast<uint8_t>(kDisplaySplashScreenBytes[i] ^ 0x01);
    mem_.Write(kDisplaySplashScreen + i, &changed, 1);
    EXPECT_FALSE(LoadscreenArt::CheckHookSite()) << i;
    mem_.Write(kDisplaySplashScreen + i, &kDisplaySplashScreenBytes[i], 1);
  }
  // All the bytes are correct again here, so only the failed read at the eighth one can cause the
  // mismatch.
  mem_.InjectFault(kDisplaySplashScreen + 7);
  EXPECT_FALSE(LoadscreenArt::CheckHookSite()) << "an unreadable site does not match";
}

TEST_F(SplashHookTest, MatchingSiteIsHookedThroughTheSplashThunk) {
  EXPECT_EQ(Install(),
            "LoadscreenArt: DisplaySplashScreen @0x0058FF60 hooked - splash_enable decides whether it draws anything");
  EXPECT_TRUE(hooked_);
  ASSERT_EQ(Installer::sites.size(), 1u);
  EXPECT_EQ(Installer::sites[0].target, kDisplaySplashScreen);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Installer::sites[0].detour), ForwardThunkAddress(ForwardSlot::kSplash));
  EXPECT_EQ(ForwardOriginal(ForwardSlot::kSplash), kTrampolineAt) << "the thunk calls the game's routine first";
  EXPECT_EQ(ForwardOriginal(ForwardSlot::kPreview), 0u) << "the preview's slot is left alone";
  // A second call must not hook again, as the detour would then be laid over itself.
  Install();
  EXPECT_EQ(Installer::sites.size(), 1u) << "installed once";
}

// No reset comes between the two halves: a refused attempt does not count as installed, so the
// second call examines the site afresh.
TEST_F(SplashHookTest, RefusedOrForeignSiteLeavesTheGameAlone) {
  Installer::error = core::HookError::kCreateFailed;
  EXPECT_EQ(Install(), "LoadscreenArt: could not hook DisplaySplashScreen @0x0058FF60");
  EXPECT_FALSE(hooked_);
  EXPECT_EQ(ForwardOriginal(ForwardSlot::kSplash), 0u);

  const uint8_t jmp = 0xE9;  // another module got there first
  mem_.Write(kDisplaySplashScreen, &jmp, 1);
  // The refused attempt was recorded too, so the list is emptied to show that a foreign site never
  // reaches the installer.
  Installer::sites.clear();
  EXPECT_EQ(Install(),
            "LoadscreenArt: DisplaySplashScreen @0x0058FF60 does not match the 1.0 US signature - custom loading "
            "screens are OFF on this build.");
  EXPECT_FALSE(hooked_);
  EXPECT_TRUE(Installer::sites.empty());
}

// The artwork the module embeds: a PNG of the size the screens were drawn for.
TEST(SplashArtwork, EmbeddedArtIsA1402By1122Png) {
  std::ifstream f(QV_SPLASH_PNG, std::ios::binary);
  const std::vector<uint8_t> png{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // 33 bytes are the 8-byte signature and the whole 25-byte IHDR chunk, so every index used below
  // stays in range.
  ASSERT_GE(png.size(), 33u);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // The chunk's type follows the signature and a 4-byte length, hence offset 12.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // PNG numbers are big-endian. The bytes 00 00 05 7A give 5 * 256 + 122 = 1402, the width at
  // offset 16, and the height follows at 20.
  auto be32 = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 1402u);
  EXPECT_EQ(be32(20), 1122u);
}

}  // namespace
}  // namespace qv::test
