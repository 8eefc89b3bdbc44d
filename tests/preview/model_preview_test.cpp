// The preview's state machine over a scripted RenderWare side: the open
// command cut at every field, the load, the in-frame draw, failures with
// their toast, one result per open, and shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/config.h"
#include "platform/os_env.h"
#include "render/model_preview/model_preview.h"
#include "render/toast_ops.h"
#include "support/fake_os.h"
#include "support/log_capture.h"
#include "wire/bitstream.h"

namespace qv::test {
namespace {

using render::ModelPreview;
using render::ModelPreviewState;

// A ModelPreview is fed commands as bit streams and moved on by hand with OnGameProcess and
// DrawInFrame. Whatever it asks of the renderer, the cache or the server goes to a scripted object
// that answers from flags and records the calls. An open leads from Idle to Loading, then to Shown
// or Failed, and a close passes through Closing back to Idle. The tests check these steps and that
// a client-side end of an open is answered once, with its code and model id.
struct Sent {
  uint8_t code;
  uint32_t dff;
  bool operator==(const Sent&) const = default;
};

class ScriptedPreviewDeps final : public render::ModelPreviewDeps {
 public:
  // An empty path means the asset is not in the cache yet, which keeps the preview in Loading.
  std::string CachedPath(uint32_t id) override {
    for (const auto& [asset, path] : cached)
      if (asset == id) return path;
    return {};
  }
  void SendResult(uint8_t code, uint32_t dff) override { sent.push_back({code, dff}); }
  bool GameWindowFocused() override { return focused; }
  bool InstallSplice() override {
    ++spliceCalls;
    return spliceOk;
  }
  void RevertSplice() override { ++reverts; }
  bool RendererDisabled() override { return disabled; }
  bool EnsureScene() override { return sceneOk; }
  // Both paths and the vehicle flag are joined into one string so a test can compare a load at
  // once. A clump of 0 stands for a failed load.
  uint32_t LoadClump(const std::string& dff, const std::string& txd, bool vehicle) override {
    loads.push_back(dff + "|" + txd + (vehicle ? "|vehicle" : "|other"));
    return clumpToLoad;
  }
  // The fixed centre 1, 2, 3 and radius 4 come back in the preview's log line and in its radius
  // field.
  bool ComputeBounds(uint32_t, float c[3], float* r) override {
    if (!boundsOk) return false;
    c[0] = 1;
    c[1] = 2;
    c[2] = 3;
    *r = 4;
    return true;
  }
  void HideDamageAtomics(uint32_t clump) override { hidden.push_back(clump); }
  // Only the values that tests check are kept; the unnamed parameters are ignored.
  bool RenderInFrame(uint32_t clump, const float*, float radius, float yaw, float, float, int32_t x, int32_t y,
                     int32_t w, int32_t h, bool, bool) override {
    renders.push_back({clump, radius, yaw, x, y, w, h});
    return renderOk;
  }
  void DestroyClump(uint32_t clump) override { destroyed.push_back(clump); }
  void ReleaseTxd() override { ++txdReleases; }
  void TeardownScene() override { ++teardowns; }

  struct Render {
    uint32_t clump;
    float radius, yaw;
    int32_t x, y, w, h;
  };
  // Ids 11 and 12 match the defaults of Open in the fixture, so a plain Open finds both assets at
  // once.
  std::vector<std::pair<uint32_t, std::string>> cached{{11, "/cache/11.dff"}, {12, "/cache/12.txd"}};
  std::vector<Sent> sent;
  std::vector<std::string> loads;
  std::vector<uint32_t> hidden, destroyed;
  std::vector<Render> renders;
  bool focused = true, spliceOk = true, disabled = false, sceneOk = true, boundsOk = true, renderOk = true;
  uint32_t clumpToLoad = 0x5000;
  int spliceCalls = 0, reverts = 0, txdReleases = 0, teardowns = 0;
};

struct Toast {
  render::ToastType type;
  std::string title, body;
  uint32_t ms;
};
// Global because ToastOps holds a plain function pointer, which cannot carry a test object. The
// fixture clears it for each test.
std::vector<Toast> g_toasts;
void RecordToast(render::ToastType type, const char* title, const char* body, uint32_t ms) {
  g_toasts.push_back({type, title, body, ms});
}
const render::ToastOps kRecordingToasts{&RecordToast};

// The layout is a zero byte for open, two 32-bit ids, kind, flags, then two texts with a length
// byte each. With one-character texts that makes 15 bytes.
RakNet::BitStream OpenCommand(uint32_t dff, uint32_t txd, uint8_t kind, uint8_t flags, const std::string& title,
                              const std::string& text) {
  RakNet::BitStream s;
  s.Write(static_cast<uint8_t>(0));
  s.Write(dff);
  s.Write(txd);
  s.Write(kind);
  s.Write(flags);
  s.Write(static_cast<uint8_t>(title.size()));
  s.Write(title.data(), static_cast<uint32_t>(title.size()));
  s.Write(static_cast<uint8_t>(text.size()));
  s.Write(text.data(), static_cast<uint32_t>(text.size()));
  return s;
}

RakNet::BitStream CloseCommand() {
  RakNet::BitStream s;
  s.Write(static_cast<uint8_t>(1));
  return s;
}

class ModelPreviewTest : public ::testing::Test {
 protected:
  ModelPreviewTest() {
    g_toasts.clear();
    // The earlier binding is kept and put back by the destructor, so later tests do not record
    // into this list.
    previousToasts_ = render::BindToastOps(&kRecordingToasts);
    // The configuration is one shared instance, so the switch is set on here whatever an earlier
    // test left.
    core::Config::Instance().Set("asset_preview", "1");
  }
  ~ModelPreviewTest() override { render::BindToastOps(previousToasts_); }

  void Open(uint32_t dff = 11, uint32_t txd = 12, uint8_t kind = 0, uint8_t flags = 1) {
    RakNet::BitStream s = OpenCommand(dff, txd, kind, flags, "Infernus", "Buy it now");
    preview_.OnPreviewCommand(s);
  }
  void Command(RakNet::BitStream s) { preview_.OnPreviewCommand(s); }
  // Opens and loads to Shown.
  void Show() {
    Open();
    // One step is enough, because the default assets are already in the cache.
    preview_.OnGameProcess();
    ASSERT_EQ(preview_.state, ModelPreviewState::Shown);
  }
  // Plays the part of the window that leaves a rectangle for the draw. It is needed before every
  // draw, since a draw takes the rectangle away.
  void SetView(int32_t x, int32_t y, int32_t w, int32_t h) {
    preview_.viewX = x;
    preview_.viewY = y;
    preview_.viewW = w;
    preview_.viewH = h;
  }

  FakeOs os_;
  platform::ScopedOsBinding osBinding_{os_};
  LogCapture log_;
  ScriptedPreviewDeps deps_;
  // Declared after deps_, the binding and the log, so all of them are still there while the
  // preview is destroyed.
  ModelPreview preview_{deps_};
  const render::ToastOps* previousToasts_ = nullptr;
};

TEST_F(ModelPreviewTest, OpenStoresTheOfferAndLoadsWhenTheAssetsAreCached) {
  // Left over on purpose, to show that an open sets the yaw to 0.6 and the spin to 0.
  preview_.yaw = 3;
  preview_.spinAngle = 2;
  Open(11, 12, 7, 1);  // a kind past the last becomes a vehicle
  // The command itself loads nothing; the clump is loaded in the next OnGameProcess.
  EXPECT_EQ(preview_.state, ModelPreviewState::Loading);
  EXPECT_EQ(preview_.kind, 0);
  EXPECT_EQ(preview_.title, "Infernus");
  EXPECT_EQ(preview_.text, "Buy it now");
  EXPECT_FLOAT_EQ(preview_.yaw, 0.6f);
  EXPECT_FLOAT_EQ(preview_.spinAngle, 0.0f);
  EXPECT_EQ(log_.Count("ModelPreview: open requested - dff asset 11, txd 12, kind 0 (buy button)"), 1u);

  preview_.OnGameProcess();
  EXPECT_EQ(preview_.state, ModelPreviewState::Shown);
  EXPECT_EQ(deps_.loads, (std::vector<std::string>{"/cache/11.dff|/cache/12.txd|vehicle"}));
  EXPECT_EQ(deps_.hidden, (std::vector<uint32_t>{0x5000}));
  EXPECT_FLOAT_EQ(preview_.radius, 4.0f);
  EXPECT_EQ(log_.Count("ModelPreview: clump loaded - preview window up (centre 1.00 2.00 3.00, radius 4.00)"), 1u);
}

TEST_F(ModelPreviewTest, MalformedOpenCommandsAreDroppedSilently) {
  RakNet::BitStream whole = OpenCommand(11, 0, 1, 0, "t", "x");
  const uint32_t bytes = whole.GetNumberOfBytesUsed();
  // Lengths 1 to 14 of the 15 bytes are tried, so each field is missing or cut at least once,
  // including both texts and their length bytes.
  for (uint32_t cut = 1; cut < bytes; ++cut) {  // short at every field
    RakNet::BitStream s(whole.GetData(), cut, true);
    preview_.OnPreviewCommand(s);
    EXPECT_EQ(preview_.state, ModelPreviewState::Idle) << cut;
  }
  Command(OpenCommand(0, 0, 1, 0, "t", "x"));                          // no model
  Command(OpenCommand(11, 0, 1, 0, std::string(49, 'a'), "x"));        // title past its limit
  Command(OpenCommand(11, 0, 1, 0, "t", std::string(97, 'b')));        // text past its limit
  // A first byte of 2 is neither open nor close, and it is ignored like the broken opens.
  RakNet::BitStream other;
  other.Write(static_cast<uint8_t>(2));
  Command(std::move(other));
  EXPECT_EQ(preview_.state, ModelPreviewState::Idle);
  EXPECT_TRUE(log_.Messages().empty());
  // 48 and 96 bytes are still accepted. This also shows that the refused commands left the preview
  // able to open.
  Command(OpenCommand(11, 0, 1, 0, std::string(48, 'a'), std::string(96, 'b')));  // both at their limits
  EXPECT_EQ(preview_.state, ModelPreviewState::Loading);
}

TEST_F(ModelPreviewTest, FailuresShowTheWindowWithAToastAndTheirCode) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*arrange)(ScriptedPreviewDeps&);
    const char* reason;
    uint8_t code;
  };
  const Case cases[] = {
      {"renderer off", [](ScriptedPreviewDeps& d) { d.disabled = true; }, "RW preview renderer unavailable (earlier fault)", 2},
      {"no camera", [](ScriptedPreviewDeps& d) { d.sceneOk = false; }, "preview camera could not be built", 2},
      {"no splice", [](ScriptedPreviewDeps& d) { d.spliceOk = false; }, "no place in the game's frame to draw from", 2},
      {"no clump", [](ScriptedPreviewDeps& d) { d.clumpToLoad = 0; }, "DFF did not load as a clump", 2},
  };
  for (const Case& c : cases) {
    // Each row gets its own dependencies and preview, so a fault arranged in one row does not
    // reach the next.
    ScriptedPreviewDeps deps;
    c.arrange(deps);
    ModelPreview preview(deps);
    g_toasts.clear();
    // Dictionary id 0 means there is none to wait for, so a single step gets as far as loading the
    // clump.
    RakNet::BitStream s = OpenCommand(11, 0, 1, 1, "", "");
    preview.OnPreviewCommand(s);
    preview.OnGameProcess();
    EXPECT_EQ(preview.state, ModelPreviewState::Failed) << c.name;
    EXPECT_EQ(preview.failCode, c.code) << c.name;
    EXPECT_EQ(log_.Count(std::string("ModelPreview: FAILED (dff asset 11) - ") + c.reason), 1u) << c.name;
    ASSERT_EQ(g_toasts.size(), 1u) << c.name;
    EXPECT_EQ(g_toasts[0].type, render::ToastType::Warning);
    EXPECT_EQ(g_toasts[0].title, "3D náhled / preview");
    EXPECT_EQ(g_toasts[0].body, "Model se nepodařilo zobrazit.");
    EXPECT_EQ(g_toasts[0].ms, 4000u);
    EXPECT_TRUE(deps.sent.empty()) << "the server learns it when the window closes";
    // The code stored at the failure is sent now, together with the model id from the open.
    preview.Close(preview.failCode);
    EXPECT_EQ(deps.sent, (std::vector<Sent>{{c.code, 11}})) << c.name;
  }
}

TEST_F(ModelPreviewTest, PreviewsSwitchedOffFailAtOnceWithCodeThree) {
  core::Config::Instance().Set("asset_preview", "0");
  Open();
  // Failed straight from the command, with no OnGameProcess between.
  EXPECT_EQ(preview_.state, ModelPreviewState::Failed);
  EXPECT_EQ(preview_.failCode, 3);
  EXPECT_EQ(log_.Count("previews disabled in qv-plugin.ini (asset_preview=0)"), 1u);
  // Switched on again because the configuration outlives this test.
  core::Config::Instance().Set("asset_preview", "1");
}

TEST_F(ModelPreviewTest, AMissingTextureDictionaryFailsAfterThirtySeconds) {
  deps_.cached = {{11, "/cache/11.dff"}};  // the DFF is there, the TXD never comes
  Open();
  // One millisecond short of the limit still waits; the step at exactly 30000 ms fails.
  os_.tick += 29999;
  preview_.OnGameProcess();
  EXPECT_EQ(preview_.state, ModelPreviewState::Loading);
  os_.tick += 1;
  preview_.OnGameProcess();
  EXPECT_EQ(preview_.state, ModelPreviewState::Failed);
  EXPECT_EQ(log_.Count("assets never arrived in the cache (30 s)"), 1u);
  // The model file alone is not loaded while its dictionary is missing.
  EXPECT_TRUE(deps_.loads.empty());
}

TEST_F(ModelPreviewTest, OneResultPerOpenAndNoneForAServerClose) {
  Show();
  preview_.Close(1);
  // The first close has already answered, so this second code is dropped.
  preview_.Close(0);
  EXPECT_EQ(deps_.sent, (std::vector<Sent>{{1, 11}}));
  EXPECT_EQ(preview_.state, ModelPreviewState::Closing);
  // Closing lasts until this step, after which the clump is gone and the state is Idle.
  preview_.OnGameProcess();
  EXPECT_EQ(preview_.state, ModelPreviewState::Idle);
  EXPECT_EQ(deps_.destroyed, (std::vector<uint32_t>{0x5000}));

  Show();
  // The server asked for this close, so it is owed no answer. Neither the Close nor the Shutdown
  // that follows may send one, and the count stays at the 1 from the first half.
  Command(CloseCommand());
  EXPECT_EQ(preview_.state, ModelPreviewState::Closing);
  preview_.Close(0);
  preview_.Shutdown();
  EXPECT_EQ(deps_.sent.size(), 1u);
}

TEST_F(ModelPreviewTest, ANewOpenReplacesTheShownOneAndOnlyItIsAnswered) {
  Show();
  deps_.cached.push_back({21, "/cache/21.dff"});
  // Opening over a shown model destroys the old clump within the command itself. The replaced
  // offer, id 11, gets no result; the close below answers for 21 only.
  Open(21, 0, 2, 0);
  EXPECT_EQ(deps_.destroyed, (std::vector<uint32_t>{0x5000}));
  EXPECT_EQ(preview_.state, ModelPreviewState::Loading);
  preview_.Close(0);
  EXPECT_EQ(deps_.sent, (std::vector<Sent>{{0, 21}}));
}

TEST_F(ModelPreviewTest, InFrameDrawTakesTheRectangleOnce) {
  Show();
  preview_.spinAngle = 0.5f;
  SetView(10, 20, 300, 300);
  preview_.DrawInFrame();
  ASSERT_EQ(deps_.renders.size(), 1u);
  EXPECT_EQ(deps_.renders[0].x, 10);
  EXPECT_EQ(deps_.renders[0].w, 300);
  // The drawn angle is the sum of the two: 0.6 from the open plus the 0.5 set above.
  EXPECT_FLOAT_EQ(deps_.renders[0].yaw, 0.6f + 0.5f);
  EXPECT_TRUE(preview_.drawnOnce);
  // A width of 0 marks the rectangle as used, so a frame in which the window leaves none draws
  // nothing.
  EXPECT_EQ(preview_.viewW, 0);
  preview_.DrawInFrame();  // no new rectangle: nothing drawn
  SetView(0, 0, 7, 300);   // too small
  preview_.DrawInFrame();
  // Without focus nothing is drawn, but the rectangle is still taken, as the last check shows.
  deps_.focused = false;
  SetView(0, 0, 300, 300);
  preview_.DrawInFrame();
  EXPECT_EQ(deps_.renders.size(), 1u);
  EXPECT_EQ(preview_.viewW, 0);
}

TEST_F(ModelPreviewTest, NinetyFailedDrawsInARowFail) {
  Show();
  auto draws = [&](int n, bool ok) {
    deps_.renderOk = ok;
    for (int i = 0; i < n; ++i) {
      // Set again for each round, as a draw without a rectangle never reaches the renderer and so
      // could not fail there.
      SetView(0, 0, 100, 100);
      preview_.DrawInFrame();
    }
  };
  // One good draw starts the count again.
  draws(89, false);
  draws(1, true);
  // That makes 178 failed draws in all, but only 89 in a row, one short of the limit.
  draws(89, false);
  EXPECT_EQ(preview_.state, ModelPreviewState::Shown);
  deps_.renderOk = false;
  SetView(0, 0, 100, 100);
  // The 90th failure in a row ends it.
  preview_.DrawInFrame();
  EXPECT_EQ(preview_.state, ModelPreviewState::Failed);
  EXPECT_EQ(log_.Count("the model could not be drawn into the frame"), 1u);
}

TEST_F(ModelPreviewTest, IdleSpinStartsThreeSecondsAfterTheLastTouch) {
  Show();
  os_.tick += 3000;
  preview_.OnGameProcess();
  EXPECT_FLOAT_EQ(preview_.yaw, 0.6f);  // 3000 ms is not past the pause
  // The pause is now over, and the 100 ms since the last step turn the model by 0.05.
  os_.tick += 100;
  preview_.OnGameProcess();
  EXPECT_NEAR(preview_.yaw, 0.6f + 0.05f, 1e-6f);
  os_.tick += 400;  // a long frame does not jump the model round
  preview_.OnGameProcess();
  // The 400 ms step adds nothing at all: the yaw is still 0.65 rather than moved by a shortened
  // step.
  EXPECT_NEAR(preview_.yaw, 0.65f, 1e-6f);
}

TEST_F(ModelPreviewTest, DeviceResetSkipsOneDraw) {
  Show();
  SetView(0, 0, 100, 100);
  preview_.OnDeviceReset();
  // A rectangle is waiting and the state is Shown, so the reset alone holds this draw back.
  preview_.DrawInFrame();
  EXPECT_TRUE(deps_.renders.empty());
  EXPECT_EQ(log_.Count("ModelPreview: device Reset while the preview was open - one frame skipped, the window stays"), 1u);
}

TEST_F(ModelPreviewTest, ShutdownAnswersAnOwedResultOnceAndRevertsTheSplice) {
  Show();
  preview_.Shutdown();
  preview_.Shutdown();
  // The open was never closed, so the first Shutdown answers it with code 0 and the second finds
  // nothing left to send.
  EXPECT_EQ(deps_.sent, (std::vector<Sent>{{0, 11}}));
  EXPECT_EQ(preview_.state, ModelPreviewState::Idle);
  EXPECT_EQ(deps_.destroyed, (std::vector<uint32_t>{0x5000}));
  // Only a lower bound, so the test does not fix how often the scene is torn down, while the
  // splice must be reverted exactly once.
  EXPECT_GE(deps_.teardowns, 1);
  EXPECT_EQ(deps_.reverts, 1);
  // The spliced call may still come: it draws nothing.
  preview_.state = ModelPreviewState::Shown;
  // State, clump and rectangle are all forced to values that would normally draw, so the refusal
  // can only come from the shutdown.
  preview_.clump = 0x5000;
  SetView(0, 0, 100, 100);
  preview_.DrawInFrame();
  EXPECT_TRUE(deps_.renders.empty());
}

}  // namespace
}  // namespace qv::test
