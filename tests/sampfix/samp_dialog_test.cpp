// SA:MP dialog placement over a simulated samp.dll: finding the dialog
// object, where each anchor puts it inside the game window, when it writes,
// the first-dialog sanity check, and the dialog held during the model preview.
#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "fixes/samp_dialog/samp_dialog.h"
#include "network/owner_rows/held_dialog.h"
#include "network/owner_rows/model_preview_view.h"
#include "network/owner_rows/samp_dialog_placement.h"
#include "network/rpc/rpc_inline_handlers.h"
#include "sampfix/samp_image_rig.h"
#include "support/log_capture.h"

namespace qv::test {
namespace {

// Finds SA:MP's dialog object in a simulated samp.dll, places it by anchor and offset inside the
// game window, and replays a dialog held back during the model preview. Init has to succeed before
// placement works; after that each Tick reads the shared placement settings, follows the pointer
// variable to the dialog and corrects its position. Held dialogs take a separate path through Tick
// that needs no Init. Build number, preview state and replays pass through globals in this file,
// and the fixture resets them along with the shared placement and held-dialog objects.
constexpr uint8_t kR5 = 7;
// Equals row 7 of the offset table checked below, the row that build kR5 selects. The variable
// holds a pointer to the dialog, not the dialog itself.
constexpr uint32_t kPointerVar = SampImageRig::kBase + 0x26EB50;
constexpr uint32_t kDialog = 0x30000000;
constexpr uint32_t kDxut = 0x30001000;
constexpr uint8_t kSignature[18] = {0x89, 0x4E, 0x04, 0x89, 0x46, 0x08, 0x89, 0x8A, 0x16,
                                    0x01, 0x00, 0x00, 0x89, 0x82, 0x1A, 0x01, 0x00, 0x00};

// A global because the dependencies are plain function pointers, which cannot carry a captured
// value.
uint8_t g_build = kR5;
uint8_t Build() { return g_build; }
const char* BuildName() { return "0.3.7-R5"; }

struct Replay {
  uint8_t id;
  std::vector<uint8_t> bytes;
};
std::vector<Replay> g_replays;
// Copies the bytes, so a test can compare them after the held dialog has been cleared.
void RecordReplay(uint8_t id, const uint8_t* bytes, int32_t size) { g_replays.push_back({id, {bytes, bytes + size}}); }

render::ModelPreviewState g_preview = render::ModelPreviewState::Idle;
render::ModelPreviewState PreviewState() { return g_preview; }
constexpr render::ModelPreviewView kPreviewRow{&PreviewState};

TEST(SampDialogPlacement, AxisTable) {
  struct Case {
    const char* what;
    // 0 is the near edge, 1 the centre and 2 the far edge.
    int k;
    int32_t total, size, offset, want;
  };
  const Case cases[] = {
      {"centre", 1, 800, 300, 0, 250},
      {"centre rounds towards zero", 1, 801, 300, 0, 250},
      {"far edge, pushed further, is cut", 2, 800, 300, 40, 500},
      {"near edge pulled out is cut at 0", 0, 800, 300, -50, 0},
      {"near edge moved in", 0, 600, 200, 10, 10},
      {"wider than the area, near", 0, 800, 1000, 0, 0},
      {"wider than the area, centre", 1, 800, 1000, 0, 0},
      {"wider than the area, far", 2, 800, 1000, 0, 0},
  };
  // Expected values are k * (total - size) / 2 plus the offset, kept between 0 and total - size.
  // Centre of 801 and 300: 501 / 2 = 250. Far edge of 800 and 300 with offset 40: 540, cut to 500.
  // If the dialog is wider than the area the answer is 0.
  for (const Case& c : cases) EXPECT_EQ(fixes::PlaceAxis(c.k, c.total, c.size, c.offset), c.want) << c.what;
}

TEST(SampDialogPlacement, PointerOffsetsMatchTheTypedCopy) {
  // Indexed by build number. Row 0 has no address, and zero means unknown; builds 3 and 4 share an
  // offset, as do 5 and 6.
  const uint32_t want[9] = {0, 0x21A0B8, 0x21A0C0, 0x26E898, 0x26E898, 0x26E9C8, 0x26E9C8, 0x26EB50, 0x2AC9E0};
  // One row per build number and no more: a lookup bounded by anything but
  // the table's own size reads past it.
  ASSERT_EQ(fixes::DialogPointerOffsets().size(), std::size(want));
  for (uint8_t b = 0; b < 9; ++b) EXPECT_EQ(fixes::DialogPointerOffset(b), want[b]) << int(b);
  // Build numbers past the last row also give 0, which Init can treat like an unknown build.
  EXPECT_EQ(fixes::DialogPointerOffset(9), 0u);
  EXPECT_EQ(fixes::DialogPointerOffset(255), 0u);
}

class SampDialogTest : public ::testing::Test {
 protected:
  SampDialogTest() {
    g_build = kR5;
    g_replays.clear();
    g_preview = render::ModelPreviewState::Idle;
    // Binding returns the view that was active before; the destructor puts it back so other tests
    // are not left with this one.
    previousPreview_ = render::BindModelPreviewView(&kPreviewRow);
    fixes::HeldDialog::Instance().Clear();
    // Placement is a single shared object returned by reference, so settings from an earlier test
    // would otherwise carry over.
    fixes::DialogPlacement() = fixes::SampDialogPlacement{};
    dialog.SetDeps({&Build, &BuildName, &RecordReplay});
    rig.Plant(SampImageRig::kText + 0x500, kSignature, sizeof(kSignature));
    rig.sim.Map(kDialog, 0x100);
    rig.sim.Map(kDxut, 0x200);
    rig.sim.PokeValue<uint32_t>(kPointerVar, kDialog);
    // A shown 300x200 dialog in the 800x600 window below leaves 500 by 400 free, the source of
    // most positions expected in these tests.
    ShowDialog(1, 300, 200);
    window = rig.os.windows.Create(fixes::kGameWindowClass, "GTA: San Andreas", 0, 0, 0, 800, 600);
  }
  ~SampDialogTest() override {
    render::BindModelPreviewView(previousPreview_);
    fixes::DialogPlacement() = fixes::SampDialogPlacement{};
  }

  // Leaves the position fields alone, so a test can change size or visibility and still see
  // whether Tick moved the dialog.
  void ShowDialog(int32_t active, int32_t width, int32_t height) {
    rig.sim.PokeValue<int32_t>(kDialog + fixes::kDialogActive, active);
    rig.sim.PokeValue<int32_t>(kDialog + fixes::kDialogWidth, width);
    rig.sim.PokeValue<int32_t>(kDialog + fixes::kDialogHeight, height);
    rig.sim.PokeValue<uint32_t>(kDialog + fixes::kDialogDxut, kDxut);
  }
  void Place(uint8_t anchor, int32_t x, int32_t y) { fixes::DialogPlacement() = {anchor, x, y, true}; }
  struct Pos {
    int32_t x, y, dx, dy;
    bool operator==(const Pos&) const = default;
  };
  // The position is stored twice, in the dialog and in its DXUT object. Reading both shows when
  // they have drifted apart.
  Pos At() const {
    return {rig.sim.PeekValue<int32_t>(kDialog + 4), rig.sim.PeekValue<int32_t>(kDialog + 8),
            rig.sim.PeekValue<int32_t>(kDxut + 0x116), rig.sim.PeekValue<int32_t>(kDxut + 0x11A)};
  }

  SampImageRig rig;
  LogCapture log;
  fixes::SampDialog dialog;
  platform::WindowHandle window = 0;

 private:
  const render::ModelPreviewView* previousPreview_ = nullptr;
};

TEST_F(SampDialogTest, InitFindsTheDialogOnceAndForAll) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_TRUE(dialog.IsAvailable());
  EXPECT_EQ(log.Count("SampDialog: layout overen signaturou @"), 1u);
  EXPECT_EQ(log.Count("(0.3.7-R5) - presun dialogu k dispozici"), 1u);
  // Even arguments that name no image return true, because the result of the first probe is kept.
  EXPECT_TRUE(dialog.Init(0, 0));  // probed: the first answer stays
  EXPECT_EQ(log.Count("layout overen"), 1u);
}

TEST_F(SampDialogTest, InitRefusals) {
  struct Case {
    const char* what;
    void (*setUp)(SampImageRig&);
    uint32_t base;
    const char* line;
  };
  const Case cases[] = {
      {"no samp.dll", [](SampImageRig&) {}, 0, "SampDialog: samp.dll neni nactena - presun dialogu vypnut"},
      {"two signatures", [](SampImageRig& r) { r.Plant(SampImageRig::kText + 0x900, kSignature, sizeof(kSignature)); },
       SampImageRig::kBase, "SampDialog: signatura CDialog::UpdateRects nalezena 2x (ceka se 1) - presun dialogu vypnut"},
      {"no signature", [](SampImageRig& r) { r.Plant(SampImageRig::kText + 0x500, {0x90}); }, SampImageRig::kBase,
       "SampDialog: signatura CDialog::UpdateRects nalezena 0x (ceka se 1) - presun dialogu vypnut"},
      {"unknown build", [](SampImageRig&) { g_build = 0; }, SampImageRig::kBase,
       "SampDialog: pro tuhle verzi SA:MP nemam adresu CDialog - presun dialogu vypnut"},
  };
  for (const Case& c : cases) {
    // A refused probe is final, so each case needs its own image, log and dialog.
    SampImageRig r;
    LogCapture l;
    fixes::SampDialog d;
    d.SetDeps({&Build, &BuildName, &RecordReplay});
    g_build = kR5;
    r.Plant(SampImageRig::kText + 0x500, kSignature, sizeof(kSignature));
    // Runs after the normal setup so that a case can spoil it: "no signature" overwrites the first
    // planted byte, "two signatures" adds another copy.
    c.setUp(r);
    EXPECT_FALSE(d.Init(c.base, SampImageRig::kSize)) << c.what;
    EXPECT_FALSE(d.IsAvailable()) << c.what;
    EXPECT_EQ(l.Count(c.line), 1u) << c.what;
  }
}

TEST(SampDialogInit, APointerOutsideDataSwitchesPlacementOff) {
  SampImageRig rig({{".text", SampImageRig::kTextRva, SampImageRig::kTextSize, SampImageRig::kCodeChars},
                    {".data", SampImageRig::kDataRva, 0x1000, SampImageRig::kDataChars}});
  LogCapture log;
  rig.Plant(SampImageRig::kText + 0x500, kSignature, sizeof(kSignature));
  fixes::SampDialog d;
  g_build = kR5;
  d.SetDeps({&Build, &BuildName, &RecordReplay});
  EXPECT_FALSE(d.Init(SampImageRig::kBase, SampImageRig::kSize));
  EXPECT_EQ(log.Count("SampDialog: adresa CDialog nelezi v .data - presun dialogu vypnut"), 1u);
}

TEST_F(SampDialogTest, AnchorsPlaceTheDialogInTheGameWindow) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  struct Case {
    uint8_t anchor;
    int32_t ox, oy;
    Pos want;
  };
  // Anchors number a 3x3 grid row by row: anchor % 3 picks the column and anchor / 3 the row.
  // Anchor 6 is column 0, row 2, so offsets 5 and -5 give x = 5 and y = 400 - 5 = 395.
  const Case cases[] = {
      {4, 0, 0, {250, 200, 250, 200}},     // centred
      {8, 40, 40, {500, 400, 500, 400}},   // W-w, H-h: the offsets are cut
      {0, -50, 10, {0, 10, 0, 10}},
      {2, -20, 0, {480, 0, 480, 0}},
      {6, 5, -5, {5, 395, 5, 395}},
  };
  for (const Case& c : cases) {
    Place(c.anchor, c.ox, c.oy);
    dialog.Tick();
    EXPECT_EQ(At(), c.want) << int(c.anchor);
  }
}

// The server's switches land where Tick reads them: off keeps the anchor,
// so the next "on" places by it again.
TEST_F(SampDialogTest, TheServersSwitchesReachTheTick) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  const network::InlineTargets& server = network::ProductionInlineTargets();
  // Anchor 8 starts from 500, 400, and the offsets move it to 490, 380.
  server.dialogPlacementSet(8, -10, -20);
  dialog.Tick();
  EXPECT_EQ(At(), (Pos{490, 380, 490, 380}));
  server.dialogPlacementOff();
  EXPECT_EQ(fixes::DialogPlacement().anchor, 8);
  EXPECT_EQ(fixes::DialogPlacement().offsetX, -10);
  // Marks the field with a value no placement here would produce, so an unwanted write shows up.
  rig.sim.PokeValue<int32_t>(kDialog + 4, 1);
  dialog.Tick();
  EXPECT_EQ(At().x, 1);
  // Sets only the flag. Anchor and offsets have to survive the switch-off for x to return to 490.
  fixes::DialogPlacement().enabled = true;
  dialog.Tick();
  EXPECT_EQ(At().x, 490);
}

TEST_F(SampDialogTest, ADialogWiderThanTheWindowStartsAtZeroUnderEveryAnchor) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  dialog.Tick();  // placement off: the sane first dialog is checked once it is on
  // 800 - 1000 leaves no free width, so x is 0 in all three columns. The height still fits, which
  // is why y is not compared.
  ShowDialog(1, 1000, 200);
  for (uint8_t anchor = 0; anchor <= 8; ++anchor) {
    Place(anchor, 0, 0);
    dialog.Tick();
    EXPECT_EQ(At().x, 0) << int(anchor);
    EXPECT_EQ(At().dx, 0) << int(anchor);
  }
}

TEST_F(SampDialogTest, NothingMovesWhilePlacementIsOffOrNoDialogIsShown) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  // 77 is a marker: each of the three ticks below would overwrite it if its condition were
  // ignored.
  rig.sim.PokeValue<int32_t>(kDialog + 4, 77);
  dialog.Tick();  // off
  EXPECT_EQ(At().x, 77);
  Place(4, 0, 0);
  ShowDialog(0, 300, 200);  // hidden
  dialog.Tick();
  EXPECT_EQ(At().x, 77);
  EXPECT_FALSE(dialog.IsDialogActive());
  rig.sim.PokeValue<uint32_t>(kPointerVar, 0u);  // no dialog object
  dialog.Tick();
  EXPECT_EQ(At().x, 77);
}

TEST_F(SampDialogTest, FieldsAreWrittenOnlyWhenTheyDiffer) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  Place(4, 0, 0);
  dialog.Tick();
  ASSERT_EQ(At(), (Pos{250, 200, 250, 200}));
  // Read-only now: any write would be a refused access.
  rig.sim.Protect(kDialog, 0x100, SimMemory::kRead);
  rig.sim.Protect(kDxut, 0x200, SimMemory::kRead);
  const uint64_t faults = rig.sim.FaultCount();
  dialog.Tick();
  EXPECT_EQ(rig.sim.FaultCount(), faults);
  rig.sim.Protect(kDxut, 0x200, SimMemory::kReadWrite);
  // Only one of the four fields is changed, and only in the DXUT copy, so comparing the dialog's
  // own fields would miss it.
  rig.sim.PokeValue<int32_t>(kDxut + 0x11A, 3);  // SA:MP moved its DXUT dialog
  rig.sim.Protect(kDialog, 0x100, SimMemory::kReadWrite);
  dialog.Tick();
  EXPECT_EQ(At(), (Pos{250, 200, 250, 200}));
}

TEST_F(SampDialogTest, AnImplausibleFirstDialogSwitchesPlacementOffForGood) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  Place(4, 0, 0);
  // A shown dialog has active = 1; 2 suggests that the pointer leads to some other object.
  ShowDialog(2, 300, 200);
  dialog.Tick();
  EXPECT_FALSE(dialog.IsAvailable());
  EXPECT_EQ(log.Count("SampDialog: prvni dialog vypada nesmyslne (active=2, 300x200) - ukazatel nepatri CDialog, presun vypnut"), 1u);
  // A valid dialog afterwards does not bring placement back: the verdict is permanent, since
  // writing through a wrong pointer would damage foreign memory.
  ShowDialog(1, 300, 200);
  dialog.Tick();
  EXPECT_EQ(At().x, 0);
  EXPECT_FALSE(dialog.IsDialogActive());
  EXPECT_FALSE(dialog.GetDialogRect(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SampDialogTest, AHugeFirstDialogIsImplausibleToo) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  Place(4, 0, 0);
  // The size is judged as well as the active flag: 4096 is refused, while the 1000-wide dialog
  // above was accepted.
  ShowDialog(1, 300, 4096);
  dialog.Tick();
  EXPECT_FALSE(dialog.IsAvailable());
}

// An empty dialog (no width or no height) is not placed: nothing is written.
TEST_F(SampDialogTest, AnEmptyDialogIsLeftWhereItIs) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  Place(4, 0, 0);
  rig.sim.PokeValue<int32_t>(kDialog + 4, 12);
  rig.sim.PokeValue<int32_t>(kDialog + 8, 34);
  // Zero and negative sizes are skipped without spending the sanity check, so the 300x200 dialog
  // that follows is still placed.
  for (auto [w, h] : {std::pair<int32_t, int32_t>{300, 0}, {0, 200}, {300, -4}}) {
    ShowDialog(1, w, h);
    dialog.Tick();
    EXPECT_EQ(At(), (Pos{12, 34, 0, 0})) << w << "x" << h;
  }
  EXPECT_TRUE(dialog.IsAvailable()) << "not taken for a foreign object";
  ShowDialog(1, 300, 200);
  dialog.Tick();
  EXPECT_EQ(At(), (Pos{250, 200, 250, 200}));
}

TEST_F(SampDialogTest, WithoutTheGameWindowTheScreenIsTheArea) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  rig.os.windows.Destroy(window);
  rig.os.windows.screenWidth = 1000;
  rig.os.windows.screenHeight = 700;
  Place(8, 0, 0);
  dialog.Tick();
  // The screen replaces the window as the area: 1000 - 300 = 700 and 700 - 200 = 500.
  EXPECT_EQ(At(), (Pos{700, 500, 700, 500}));
}

TEST_F(SampDialogTest, AnUnreadableDxutDialogSkipsTheFrame) {
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  Place(4, 0, 0);
  // Nothing is mapped at this address. The dialog's own x stays 0 as well, so one copy is not
  // moved without the other, and later frames may try again.
  rig.sim.PokeValue<uint32_t>(kDialog + fixes::kDialogDxut, 0x50000000u);
  dialog.Tick();
  EXPECT_EQ(At().x, 0);
  EXPECT_TRUE(dialog.IsAvailable());
}

TEST_F(SampDialogTest, RectAndActiveAnswerForTheShownDialog) {
  int32_t x = -1, y = -1, w = -1, h = -1;
  // Before Init the call fails even though a dialog is already shown in memory.
  EXPECT_FALSE(dialog.GetDialogRect(&x, &y, &w, &h));  // not probed
  ASSERT_TRUE(dialog.Init(SampImageRig::kBase, SampImageRig::kSize));
  rig.sim.PokeValue<int32_t>(kDialog + 4, 12);
  rig.sim.PokeValue<int32_t>(kDialog + 8, 34);
  EXPECT_TRUE(dialog.IsDialogActive());
  ASSERT_TRUE(dialog.GetDialogRect(&x, &y, &w, &h));
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 34);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
}

TEST_F(SampDialogTest, AHeldDialogIsReplayedOnceWhenThePreviewCloses) {
  g_preview = render::ModelPreviewState::Shown;
  // Init is not called in this test, so replaying does not depend on the placement probe. This
  // tick lets the dialog see the preview open.
  dialog.Tick();
  const uint8_t payload[] = {0x05, 0x00, 0x02, 'h', 'i'};
  fixes::HeldDialog::Instance().Hold(payload, sizeof(payload));
  dialog.Tick();
  EXPECT_TRUE(g_replays.empty());
  // Closing is enough to release the dialog; it does not wait for Idle.
  g_preview = render::ModelPreviewState::Closing;
  dialog.Tick();
  ASSERT_EQ(g_replays.size(), 1u);
  EXPECT_EQ(g_replays[0].id, fixes::kShowDialogRpc);
  EXPECT_EQ(g_replays[0].bytes, std::vector<uint8_t>(payload, payload + sizeof(payload)));
  // The slot is emptied by the replay, so neither the next Closing tick nor the change to Idle
  // sends it again.
  EXPECT_TRUE(fixes::HeldDialog::Instance().Empty());
  EXPECT_EQ(log.Count("sampdlg: nahled modelu zavreny - poustim zadrzeny dialog (5 B)"), 1u);
  dialog.Tick();
  g_preview = render::ModelPreviewState::Idle;
  dialog.Tick();
  EXPECT_EQ(g_replays.size(), 1u);
}

TEST_F(SampDialogTest, NothingHeldNothingReplayed) {
  // The preview opens and ends with an empty slot, so its closing alone must not send an empty
  // dialog.
  g_preview = render::ModelPreviewState::Loading;
  dialog.Tick();
  g_preview = render::ModelPreviewState::Idle;
  dialog.Tick();
  EXPECT_TRUE(g_replays.empty());
}

}  // namespace
}  // namespace qv::test
