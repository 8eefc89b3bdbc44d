/*
 * Drives window messages into a manager over fake browser backends and reads back what each page
 * was given. OnInput returns whether a layer took the message, and the backend's record holds the
 * key or mouse text, with the point already turned into page pixels. Layers are opened with a
 * capture flag and a rectangle, then given a texture size by hand because no draw runs here. The
 * last test leaves the fixture and goes through the overlay's bound entries to the process-wide
 * manager.
 */
#include <gtest/gtest.h>

#include "nui/nui_fixture.h"
#include "overlay/overlay_owners.h"
#include "overlay/overlay_wndproc.h"
#include "plugin/wiring/overlay_wiring.h"
#include "ui/cef/browser_runtime_state.h"

namespace qv::test {
namespace {

// Records print the number in decimal, so kKeyDown, 0x100, shows up as "key 256".
constexpr uint32_t kKeyDown = 0x100, kDeadChar = 0x103, kMouseMove = 0x200, kLDown = 0x201, kLDouble = 0x203,
                   kRUp = 0x205, kMDown = 0x207, kWheel = 0x20A;

// Packs a point as a mouse message's lParam does: x in the low 16 bits, y in the high 16. The
// casts to 16 bits keep a negative x from spilling into y, and the step through int32_t
// sign-extends the result as on a 64-bit window procedure. Point(10, 10) is 0x000A000A.
intptr_t Point(int x, int y) {
  return static_cast<intptr_t>(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                                    static_cast<uint16_t>(x)));
}

class NuiInputTest : public NuiFixture {
 protected:
  // A layer drawn at 1000x500 over 0.25,0.5 .. +0.5x0.25 of a 2000x2000 view:
  // its top-left pixel sits at 500,1000.
  void OpenWindowed(uint8_t layer, uint8_t flags = ui::kNuiCapturesInput) {
    Open(layer, flags, {0.25f, 0.5f, 0.5f, 0.25f});
    // A windowed layer has texture size 0 until its first draw, so the size is written here. It
    // fixes the view that hits are measured against: 1000 / 0.5 and 500 / 0.25 both give 2000.
    const_cast<ui::NuiLayer&>(mgr_.Layer(layer)).texWidth = 1000;
    const_cast<ui::NuiLayer&>(mgr_.Layer(layer)).texHeight = 500;
  }
};

TEST_F(NuiInputTest, NothingIsTakenWhileNoLayerCaptures) {
  Open(0, 0);
  // The layer is open and covers the screen, so the missing capture flag is what makes both calls
  // return false.
  EXPECT_FALSE(mgr_.OnInput(kKeyDown, 65, 0));
  EXPECT_FALSE(mgr_.OnInput(kLDown, 0, Point(5, 5)));
  EXPECT_TRUE(world_.Last().keys.empty() && world_.Last().mouse.empty());
}

TEST_F(NuiInputTest, AWindowedLayerGetsKeysAlwaysButOnlyClicksInsideIt) {
  OpenWindowed(1);
  EXPECT_TRUE(mgr_.OnInput(kKeyDown, 65, Point(10, 10)));  // the mouse is far outside
  EXPECT_FALSE(mgr_.OnInput(kLDown, 0, Point(10, 10)));
  // The layer spans x from 500 up to but not including 500 + 1000 = 1500.
  EXPECT_FALSE(mgr_.OnInput(kLDown, 0, Point(1500, 1000)));  // one past the right edge
  EXPECT_TRUE(mgr_.OnInput(kLDown, 0, Point(1499, 1499)));   // the last pixel
  EXPECT_TRUE(mgr_.OnInput(kMouseMove, 0, Point(500, 1000)));
  EXPECT_TRUE(mgr_.OnInput(kRUp, 0, Point(600, 1100)));
  EXPECT_TRUE(mgr_.OnInput(kMDown, 0, Point(600, 1100)));
  EXPECT_EQ(world_.Last().keys, (std::vector<std::string>{"key 256 65"}));
  // The two refused clicks leave no entry. The others are relative to the layer's corner: 1499 -
  // 500 = 999 and 1499 - 1000 = 499. Buttons are 0 for left, 1 for middle and 2 for right.
  EXPECT_EQ(world_.Last().mouse, (std::vector<std::string>{"click 0 down 999,499", "move 0,0", "click 2 up 100,100",
                                                           "click 1 down 100,100"}));
}

TEST_F(NuiInputTest, EachMouseMessageReachesThePageAsItsOwnEvent) {
  OpenWindowed(1);
  const struct {
    uint32_t msg;
    const char* event;
  } cases[] = {{0x200, "move 100,100"},         {0x201, "click 0 down 100,100"}, {0x202, "click 0 up 100,100"},
               {0x204, "click 2 down 100,100"}, {0x205, "click 2 up 100,100"},   {0x207, "click 1 down 100,100"},
               {0x208, "click 1 up 100,100"}};
  for (const auto& c : cases) {
    world_.Last().mouse.clear();
    EXPECT_TRUE(mgr_.OnInput(c.msg, 0, Point(600, 1100))) << c.msg;
    EXPECT_EQ(world_.Last().mouse, (std::vector<std::string>{c.event})) << c.msg;
  }
}

// Both directions must count in the hit test: a layer that fills the view one way is still not
// full screen.
TEST_F(NuiInputTest, ALayerNarrowInOneDirectionTakesOnlyClicksOnItself) {
  // Full height but half the width, then full width but half the height.
  const struct {
    float rect[4];
    int outX, outY, inX, inY;
  } cases[] = {{{0.5f, 0.0f, 0.5f, 1.0f}, 100, 100, 1100, 100}, {{0.0f, 0.5f, 1.0f, 0.5f}, 100, 100, 100, 1100}};
  for (const auto& c : cases) {
    // Opening the same layer again makes a new backend, so the second case starts with an empty
    // mouse log and the count of one below holds for each.
    Open(1, ui::kNuiCapturesInput, {c.rect[0], c.rect[1], c.rect[2], c.rect[3]});
    auto& layer = const_cast<ui::NuiLayer&>(mgr_.Layer(1));
    layer.texWidth = static_cast<int>(2000 * c.rect[2]);
    layer.texHeight = static_cast<int>(2000 * c.rect[3]);
    EXPECT_FALSE(mgr_.OnInput(kLDown, 0, Point(c.outX, c.outY)));
    EXPECT_TRUE(mgr_.OnInput(kLDown, 0, Point(c.inX, c.inY)));
    EXPECT_EQ(world_.Last().mouse.size(), 1u);
  }
}

TEST_F(NuiInputTest, DoubleClicksAndDeadCharsAreNotDispatched) {
  // Full screen and capturing, so the point cannot be why these messages are refused.
  Open(0, ui::kNuiCapturesInput);
  EXPECT_FALSE(mgr_.OnInput(kLDouble, 0, Point(5, 5)));
  EXPECT_FALSE(mgr_.OnInput(kDeadChar, 'a', 0));
  EXPECT_TRUE(world_.Last().keys.empty() && world_.Last().mouse.empty());
}

TEST_F(NuiInputTest, TwoCapturingLayersBothGetAKeyAndANonCapturingOneNone) {
  Open(2, ui::kNuiCapturesInput);
  Open(4, 0);
  // The extra bit 0x80 must not disturb the capture flag beside it.
  Open(6, ui::kNuiCapturesInput | 0x80);
  EXPECT_TRUE(mgr_.OnInput(kKeyDown, 13, 0));
  // Records are in order of opening, not by layer: 0 is layer 2, 1 is layer 4 and 2 is layer 6.
  EXPECT_EQ(world_.made[0]->keys.size(), 1u);
  EXPECT_TRUE(world_.made[1]->keys.empty());
  EXPECT_EQ(world_.made[2]->keys.size(), 1u);
}

TEST_F(NuiInputTest, TheWheelArrivesInClientCoordinatesFromTheWindowProcedure) {
  OpenWindowed(3);
  // The overlay's procedure turns the screen point into a client one with
  // the window's origin, then hands the message over.
  const intptr_t screen = Point(900 + 40, 1200 + 30);
  // 940,1230 less the window's origin 40,30 is 900,1200, which is 400,200 inside the layer.
  const intptr_t client = overlay::WheelPointToClient(screen, 40, 30);
  // The wheel's delta is a signed value in the high 16 bits. -120 is stored as 0xFF88 and must be
  // read back with its sign, or it would be 65416.
  const auto wParam = static_cast<uintptr_t>(static_cast<uint16_t>(-120)) << 16;
  EXPECT_TRUE(mgr_.OnInput(kWheel, wParam, client));
  EXPECT_EQ(world_.Last().mouse, (std::vector<std::string>{"wheel -120 400,200"}));
}

TEST(NuiOverlayOwners, TheBoundEntriesReachTheProcessManager) {
  const overlay::OverlayOwners& owners = core::ProductionOverlayOwners();
  ui::NuiManager& mgr = ui::NuiManager::Instance();
  // The shared instance must be ready first, or the later check that it is not Ready would prove
  // nothing about the shutdown entry.
  mgr.Init();
  EXPECT_FALSE(owners.browserCapturesInput());
  EXPECT_FALSE(owners.browserOnInput(kKeyDown, 65, 0));
  owners.browserLayersShutdown();  // WM_CLOSE
  EXPECT_FALSE(mgr.Ready());
  owners.browserRuntimeShutdown();  // with no runtime up: nothing to drain
  EXPECT_FALSE(ui::GetBrowserRuntimeState().runtimeUp.load());
}

}  // namespace
}  // namespace qv::test
