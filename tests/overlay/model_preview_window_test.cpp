// The preview window on the headless ImGui harness: the view rectangle it
// hands to the in-frame draw, dragging and the wheel within their bounds,
// the spin's pause, the buttons each state shows, and Escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/model_preview_window.h"
#include "render/model_preview/model_preview.h"
#include "support/imgui_harness.h"

namespace qv::test {
namespace {

using overlay::DrawModelPreviewWindow;
using overlay::PreviewWindowLayout;
using render::ModelPreview;
using render::ModelPreviewState;

// The tests draw the preview window in headless ImGui frames and read the results from three
// places: the ModelPreview fields the window changes, the layout it reports, and the answers it
// sends. The dependencies are a fake that records each answer as a pair of code and asset and does
// no loading or rendering. So the tests set the preview's state by hand instead of reaching it
// through a load. The layout of one frame tells the test where to put the mouse in the next, which
// is why frames are drawn before a click.
class AnsweringDeps final : public render::ModelPreviewDeps {
 public:
  std::string CachedPath(uint32_t) override { return {}; }
  void SendResult(uint8_t code, uint32_t dff) override { sent.push_back({code, dff}); }
  bool GameWindowFocused() override { return true; }
  bool InstallSplice() override { return true; }
  void RevertSplice() override {}
  bool RendererDisabled() override { return false; }
  bool EnsureScene() override { return true; }
  uint32_t LoadClump(const std::string&, const std::string&, bool) override { return 0; }
  bool ComputeBounds(uint32_t, float*, float*) override { return false; }
  void HideDamageAtomics(uint32_t) override {}
  bool RenderInFrame(uint32_t, const float*, float, float, float, float, int32_t, int32_t, int32_t, int32_t, bool,
                     bool) override {
    return true;
  }
  void DestroyClump(uint32_t) override {}
  void ReleaseTxd() override {}
  void TeardownScene() override {}
  std::vector<std::pair<uint8_t, uint32_t>> sent;
};

class PreviewWindowTest : public ::testing::Test {
 protected:
  // Starts in the state that shows both buttons: shown, drawn once, with flag 1 set. An answer is
  // still owed, for asset 77.
  PreviewWindowTest() {
    p_.state = ModelPreviewState::Shown;
    p_.resultOwed = true;
    p_.dffAsset = 77;
    p_.flags = 1;
    p_.drawnOnce = true;
    // Frames drawn at kNow are zero milliseconds after this, so the model does not spin unless a
    // test moves the time on.
    p_.lastInteractionTick = kNow;
  }
  // A few frames, so the auto-sized window has settled where it stays.
  void Frames(int n = 3, uint32_t now = kNow) {
    // All n frames get the same time; only the frame count moves.
    for (int i = 0; i < n; ++i) h_.Frame([&] { DrawModelPreviewWindow(p_, 1.0f, false, now, &layout_); });
  }
  // The corners point into layout_, which the frames below rewrite, so the middle is worked out
  // before the first of them. Move, press and release each get a frame, as ImGui needs to see the
  // hover before the press and the press before the release.
  void Click(const float min[2], const float max[2]) {
    h_.MouseMove((min[0] + max[0]) / 2, (min[1] + max[1]) / 2);
    Frames(1);
    h_.MouseButton(0, true);
    Frames(1);
    h_.MouseButton(0, false);
    Frames(1);
  }

  static constexpr uint32_t kNow = 100000;
  ImGuiHarness h_;
  AnsweringDeps deps_;
  // Built from deps_, which therefore has to be declared above it.
  ModelPreview p_{deps_};
  PreviewWindowLayout layout_;
};

TEST_F(PreviewWindowTest, HandsTheViewRectangleToTheInFrameDraw) {
  Frames();
  // min(0.62 x 768, 420 x 1) = 420 pixels, centred on the 1024-wide display.
  EXPECT_EQ(p_.viewW, 420);
  EXPECT_EQ(p_.viewH, 420);
  EXPECT_EQ(p_.viewX, static_cast<int32_t>(layout_.viewMin[0]));
  // The window (the view and its padding on both sides) is centred; the view sits at its padding.
  const float pad = ImGui::GetStyle().WindowPadding.x;
  EXPECT_NEAR(layout_.viewMin[0] - pad + (420 + 2 * pad) / 2.0f, 512, 1);
  // Cleared by hand, so a size found after the next frames could only come from drawing in the
  // loading state.
  p_.viewW = p_.viewH = 0;
  p_.state = ModelPreviewState::Loading;
  Frames();
  EXPECT_EQ(p_.viewW, 0);  // no view while loading
}

TEST_F(PreviewWindowTest, DragAndWheelStayInTheirBounds) {
  Frames();
  const float cx = (layout_.viewMin[0] + layout_.viewMax[0]) / 2, cy = (layout_.viewMin[1] + layout_.viewMax[1]) / 2;
  h_.MouseMove(cx, cy);
  Frames(1, kNow + 10);
  // The press happens at the centre of the view, before any movement, so the drag starts inside
  // it.
  h_.MouseButton(0, true);
  Frames(1, kNow + 20);
  // In all 30 pixels to the left and 400 down. From i = 6 the pointer is 240 below the centre,
  // outside the view's half height of 210.
  for (int i = 1; i <= 10; ++i) {
    h_.MouseMove(cx - 3 * i, cy + 40 * i);
    Frames(1, kNow + 30);
  }
  // The long way down ends at the upper limit of the pitch.
  EXPECT_FLOAT_EQ(p_.pitch, 1.25f);
  EXPECT_GT(p_.yaw, 0.6f);
  EXPECT_EQ(p_.lastInteractionTick, kNow + 30);
  h_.MouseButton(0, false);
  // Back over the view after the button is up, so that the wheel acts on the view and nothing is
  // dragged.
  h_.MouseMove(cx, cy);
  // Sixty notches in all, enough to reach the lower limit of the zoom.
  for (int i = 0; i < 20; ++i) {
    ImGui::GetIO().AddMouseWheelEvent(0.0f, -3.0f);
    Frames(1, kNow + 40);
  }
  EXPECT_FLOAT_EQ(p_.zoom, 0.4f);
}

TEST_F(PreviewWindowTest, SpinsOnlyAfterAPauseOfMoreThan1200Ms) {
  // Exactly 1200 ms after the last interaction is not yet a long enough pause.
  Frames(3, kNow + 1200);
  EXPECT_FLOAT_EQ(p_.spinAngle, 0.0f);
  Frames(1, kNow + 1201);
  // A single frame past the pause adds one step: 0.45 times the harness's frame time.
  EXPECT_NEAR(p_.spinAngle, 0.45f * ImGuiHarness::kStep, 1e-6f);
}

TEST_F(PreviewWindowTest, ButtonsFollowTheState) {
  struct Case {
    const char* name;
    ModelPreviewState state;
    bool drawnOnce;
    uint8_t flags;
    bool buy;
  };
  // Buy needs flag 1 and either a model that has been drawn or a failed load; Close is there in
  // all five cases.
  const Case cases[] = {
      {"shown and drawn", ModelPreviewState::Shown, true, 1, true},
      {"shown, not drawn yet", ModelPreviewState::Shown, false, 1, false},
      {"loading", ModelPreviewState::Loading, false, 1, false},
      {"failed", ModelPreviewState::Failed, false, 1, true},
      {"no offer", ModelPreviewState::Shown, true, 0, false},
  };
  for (const Case& c : cases) {
    p_.state = c.state;
    p_.drawnOnce = c.drawnOnce;
    p_.flags = c.flags;
    Frames();
    EXPECT_EQ(layout_.buy, c.buy) << c.name;
    EXPECT_TRUE(layout_.close) << c.name;
    const float closeWidth = layout_.closeMax[0] - layout_.closeMin[0];
    // Two buttons share the 420 pixels less the gap: with a gap of 8 each is 206 wide. Close alone
    // takes the full width.
    EXPECT_NEAR(closeWidth, c.buy ? (420.0f - ImGui::GetStyle().ItemSpacing.x) / 2 : 420.0f, 1.0f) << c.name;
  }
  p_.state = ModelPreviewState::Closing;
  Frames();
  EXPECT_FALSE(layout_.drawn);
}

// The buttons once stood further from the right edge than from the left,
// and the window changed height between loading, failed and shown.
TEST_F(PreviewWindowTest, EqualMarginsAndOneHeightInEveryState) {
  // Negative means no reference yet: the loading state sets both values and the other two states
  // are held against them.
  float closeTop = -1.0f, height = -1.0f;
  for (const ModelPreviewState state : {ModelPreviewState::Loading, ModelPreviewState::Failed, ModelPreviewState::Shown}) {
    p_.state = state;
    Frames();
    ASSERT_TRUE(layout_.drawn);
    // The leftmost button is Buy when it is shown and Close otherwise; Close is the rightmost in
    // both cases.
    const float left = (layout_.buy ? layout_.buyMin[0] : layout_.closeMin[0]) - layout_.windowMin[0];
    const float right = layout_.windowMax[0] - layout_.closeMax[0];
    EXPECT_NEAR(left, right, 1.0f) << static_cast<int>(state);
    const float top = layout_.closeMin[1] - layout_.windowMin[1];
    const float h = layout_.windowMax[1] - layout_.windowMin[1];
    if (closeTop < 0.0f) {
      closeTop = top;
      height = h;
    }
    EXPECT_NEAR(top, closeTop, 1.0f) << static_cast<int>(state);
    EXPECT_NEAR(h, height, 1.0f) << static_cast<int>(state);
  }
}

TEST_F(PreviewWindowTest, BuyAndCloseAnswerWithTheirCodes) {
  Frames();
  Click(layout_.buyMin, layout_.buyMax);
  // Code 1 for Buy, with the asset set in the fixture.
  EXPECT_EQ(deps_.sent, (std::vector<std::pair<uint8_t, uint32_t>>{{1, 77}}));
  EXPECT_EQ(p_.state, ModelPreviewState::Closing);

  // A second preview with its own dependencies, so its list of answers starts empty. The Click
  // helper draws only p_, so the move, press and release are written out here.
  AnsweringDeps deps;
  ModelPreview failed(deps);
  failed.state = ModelPreviewState::Failed;
  failed.failCode = 3;
  failed.resultOwed = true;
  failed.dffAsset = 5;
  PreviewWindowLayout layout;
  // The window has to settle before its layout is used to aim the mouse.
  for (int i = 0; i < 3; ++i) h_.Frame([&] { DrawModelPreviewWindow(failed, 1.0f, true, kNow, &layout); });
  h_.MouseMove((layout.closeMin[0] + layout.closeMax[0]) / 2, (layout.closeMin[1] + layout.closeMax[1]) / 2);
  h_.Frame([&] { DrawModelPreviewWindow(failed, 1.0f, true, kNow, &layout); });
  h_.MouseButton(0, true);
  h_.Frame([&] { DrawModelPreviewWindow(failed, 1.0f, true, kNow, &layout); });
  h_.MouseButton(0, false);
  h_.Frame([&] { DrawModelPreviewWindow(failed, 1.0f, true, kNow, &layout); });
  // Closing a failed preview sends its failCode, 3, and not the 0 of a plain close.
  EXPECT_EQ(deps.sent, (std::vector<std::pair<uint8_t, uint32_t>>{{3, 5}}));
}

TEST_F(PreviewWindowTest, EscapeClosesWithCodeZero) {
  Frames();
  h_.Key(ImGuiKey_Escape, true);
  Frames(1);
  h_.Key(ImGuiKey_Escape, false);
  Frames(1);
  // One answer only, although another frame was drawn after the key press.
  EXPECT_EQ(deps_.sent, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 77}}));
  EXPECT_EQ(p_.state, ModelPreviewState::Closing);
}

}  // namespace
}  // namespace qv::test
