// What the HUD keeps between frames (measured texts, recorded shapes) must
// never change what is drawn: every frame drawn through the caches matches,
// vertex for vertex, the same frame built afresh, also after the text, the
// font size, the display or an element changes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "overlay/hud/hud_draw.h"
#include "overlay/hud/hud_manager.h"
#include "overlay/hud/mesh_replay.h"
#include "mesh_compare.h"
#include "hud_element_maker.h"
#include "support/imgui_harness.h"

namespace qv::overlay {
namespace {

using testing::ShownElement;

using test::Mesh;
using test::SameMesh;
using test::Snapshot;

float StillSpeed() { return 0.5f; }

class HudCache : public ::testing::Test {
 protected:
  void SetUp() override {
    hud.Init();
    frame.width = test::ImGuiHarness::kWidth;
    frame.height = test::ImGuiHarness::kHeight;
    frame.dt = test::ImGuiHarness::kStep;
    frame.moveSpeed = &StillSpeed;
    frame.radioPlaying = true;
    frame.bands.fill(0.4f);
    hud.elements[0] = ShownElement(kHudText, kHudBottomRight, 0, 0, 0, 0, 0, "server text");
    hud.elements[1] = ShownElement(kHudBar, kHudTopLeft, 0.1f, 0.1f, 0.2f, 0.03f, 0.6f, "HP");
    hud.elements[2] = ShownElement(kHudDial, kHudCentre, 0.5f, 0.5f, 0.2f, 0, 0.7f, "Fuel");
    hud.elements[3] = ShownElement(kHudDial, kHudBottomLeft, 0.1f, 0.1f, 0, 0, FLT_MAX, "CLIENT_KMH");
    hud.elements[4] = ShownElement(kHudLine, kHudTopRight, 0.1f, 0.1f, 0.3f, 0.3f, 2.0f, "");
    hud.elements[5] = ShownElement(kHudRect, kHudTopLeft, 0.2f, 0.2f, 0.3f, 0.3f, 0, "");
    hud.elements[6] = ShownElement(kHudCircle, kHudCentre, 0.5f, 0.5f, 0, 0, 20.0f, "");
    hud.elements[6].flags |= kHudFilled;
    hud.elements[7] = ShownElement(kHudDial, kHudTopRight, 0.3f, 0.1f, 0, 0, 1.0f, "Full");  // the needle jumps and rests
  }
  // One frame: the manager into the foreground list through its caches, the
  // same elements afresh into the background list from the same needles.
  void ExpectFrameMatchesFresh(const char* step) {
    harness.Frame([&] {
      std::array<float, kHudElements> needles = hud.needles;
      hud.DrawInto(ImGui::GetForegroundDrawList(), frame);
      ImDrawList* fresh = ImGui::GetBackgroundDrawList();
      for (int id = 0; id < kHudElements; ++id) {
        const HudElement& e = hud.elements[id];
        if (e.active && (e.flags & kHudVisible) != 0) DrawHudElement(fresh, e, needles[id], hud.spectrum, frame);
      }
      const Mesh cached = Snapshot(ImGui::GetForegroundDrawList());
      EXPECT_GT(cached.vtx.size(), 0u) << step;
      EXPECT_TRUE(SameMesh(cached, Snapshot(fresh))) << step;
    });
  }
  test::ImGuiHarness harness;
  HudManager hud;
  HudFrame frame;
};

TEST_F(HudCache, RepeatedFramesDrawWhatAFreshBuildDraws) {
  for (const char* step : {"first", "second", "third"}) ExpectFrameMatchesFresh(step);
}

TEST_F(HudCache, ChangesReachTheNextFrame) {
  ExpectFrameMatchesFresh("warm");
  ExpectFrameMatchesFresh("replayed");
  hud.elements[1].text = "Health points";  // the bar's box follows its text
  ExpectFrameMatchesFresh("bar text");
  hud.elements[0].text = "a longer server text";  // placed by its size at the corner
  ExpectFrameMatchesFresh("text");
  hud.elements[2].colour = 0x00FF00FF;
  hud.elements[5].w = 0.1f;
  ExpectFrameMatchesFresh("colour and size");
  ImGui::SetCurrentContext(harness.Context());
  ImGui::GetStyle().FontScaleMain = 1.5f;  // the UI scale: the HUD keeps its text sizes
  ExpectFrameMatchesFresh("font scale");
  frame.height = 1080.0f;  // the text scale follows the display
  frame.width = 1920.0f;
  ExpectFrameMatchesFresh("display");
  hud.Remove(1);
  hud.elements[1] = ShownElement(kHudCircle, kHudTopLeft, 0.3f, 0.3f, 0, 0, 12.0f, "");
  ExpectFrameMatchesFresh("kind");
  hud.elements[7].value = 0.0f;  // a resting needle jumps back
  ExpectFrameMatchesFresh("needle jump");
  ExpectFrameMatchesFresh("needle rests");
}

TEST(HudTextMeasure, RemeasuresWhenTextFontOrSizeChange) {
  test::ImGuiHarness harness;
  harness.Frame([] {
    ImFont* font = ImGui::GetFont();
    HudTextSize memo;
    const auto expect = [&](float size, const char* text) {
      const ImVec2 want = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
      const HudVec got = MeasureHudText(&memo, font, size, text);
      EXPECT_EQ(got.x, want.x) << text << " at " << size;
      EXPECT_EQ(got.y, want.y) << text << " at " << size;
    };
    expect(13.0f, "Fuel");
    expect(13.0f, "Fuel");
    expect(13.0f, "Fuel level");
    expect(20.0f, "Fuel level");
    memo.font = nullptr;  // another font at the same size
    expect(20.0f, "Fuel level");
  });
}

TEST(MeshRun, ReplaysAfterOtherShapesAndSkipsACommandChange) {
  test::ImGuiHarness harness;
  MeshRun run;
  const auto shapes = [](ImDrawList* dl) {
    dl->AddCircle(ImVec2(100, 100), 40.0f, 0xFF00FFFF, 0, 3.0f);
    dl->AddRectFilled(ImVec2(10, 10), ImVec2(60, 40), 0x8000FF00, 5.0f);
  };
  harness.Frame([&] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    DrawThroughRun(*dl, &run, [&] { shapes(dl); });
  });
  ASSERT_TRUE(run.Ready());
  // Replayed behind other vertices: the indices follow them.
  harness.Frame([&] {
    ImDrawList* replayed = ImGui::GetForegroundDrawList();
    ImDrawList* fresh = ImGui::GetBackgroundDrawList();
    for (ImDrawList* dl : {replayed, fresh}) dl->AddLine(ImVec2(0, 0), ImVec2(50, 80), 0xFFFFFFFF, 2.0f);
    DrawThroughRun(*replayed, &run, [] { ADD_FAILURE() << "recorded again"; });
    EXPECT_FALSE(run.ReplayedInPlace());
    shapes(fresh);
    EXPECT_TRUE(SameMesh(Snapshot(replayed), Snapshot(fresh)));
  });
  // A stretch that changes texture opens a draw command: drawn, not kept.
  MeshRun textured;
  harness.Frame([&] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int before = dl->VtxBuffer.Size;
    DrawThroughRun(*dl, &textured, [&] {
      shapes(dl);
      dl->AddImage(ImTextureRef(static_cast<ImTextureID>(0x42)), ImVec2(0, 0), ImVec2(8, 8));
    });
    EXPECT_GT(dl->VtxBuffer.Size, before);
  });
  EXPECT_FALSE(textured.Ready());
}

// A run that lands where it did in the frame before finds its own copy in
// the list's buffers and writes nothing; after a frame without it, or when
// something else wrote there, it copies.
TEST(MeshRun, TrustsItsCopyInPlaceOnlyRightAfterItsOwnFrame) {
  test::ImGuiHarness harness;
  MeshRun run;
  const auto shapes = [](ImDrawList* dl) {
    dl->AddCircle(ImVec2(100, 100), 40.0f, 0xFF00FFFF, 0, 3.0f);
    dl->AddText(ImVec2(20, 30), 0xFFFFFFFF, "kept text");
  };
  const auto frame = [&](const char* step, bool inPlace, const std::function<void(ImDrawList*)>& before = {}) {
    harness.Frame([&] {
      ImDrawList* replayed = ImGui::GetForegroundDrawList();
      ImDrawList* fresh = ImGui::GetBackgroundDrawList();
      if (before) before(replayed);
      DrawThroughRun(*replayed, &run, [] { ADD_FAILURE() << "recorded again"; });
      EXPECT_EQ(run.ReplayedInPlace(), inPlace) << step;
      shapes(fresh);
      EXPECT_TRUE(SameMesh(Snapshot(replayed), Snapshot(fresh))) << step;
    });
  };
  harness.Frame([&] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    DrawThroughRun(*dl, &run, [&] { shapes(dl); });
  });
  ASSERT_TRUE(run.Ready());
  frame("next frame", true);
  frame("again", true);
  // A frame without the run: others drew there, the same at both ends.
  harness.Frame([&] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    shapes(dl);
    dl->VtxBuffer.Data[dl->VtxBuffer.Size / 2].pos.x += 1.0f;
  });
  frame("after a frame without it", false);
  frame("settled again", true);
  // Something wrote over the run's first vertex behind the list's back.
  frame("overwritten", false, [](ImDrawList* dl) { dl->VtxBuffer.Data[0].col ^= 0x00FFFFFF; });
  frame("after the copy", true);
}

// A stretch that ran over the 16-bit index range cannot be kept in one draw
// command; from the next frame on it opens the next command first and is
// kept whole. Either way it draws the triangles a fresh build draws.
TEST(MeshRun, AStretchOverTheIndexRangeStartsTheNextCommand) {
  test::ImGuiHarness harness;
  MeshRun run;
  // One convex polygon, filled without its fringe: a vertex per point, just under 65536.
  std::vector<ImVec2> points(65400);
  for (size_t i = 0; i < points.size(); ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(points.size());
    points[i] = ImVec2(300.0f + 200.0f * std::cos(a), 300.0f + 200.0f * std::sin(a));
  }
  const auto filler = [&](ImDrawList* dl) {
    const ImDrawListFlags flags = dl->Flags;
    dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    dl->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), 0xFF102030);
    dl->Flags = flags;
  };
  const auto shapes = [](ImDrawList* dl) {
    dl->AddCircle(ImVec2(100, 100), 40.0f, 0xFF00FFFF, 0, 3.0f);
    dl->AddText(ImVec2(20, 30), 0xFFFFFFFF, "over the range");
  };
  for (const char* step : {"ran over", "opened the next command", "replayed", "replayed again"}) {
    harness.Frame([&] {
      ImDrawList* kept = ImGui::GetForegroundDrawList();
      ImDrawList* fresh = ImGui::GetBackgroundDrawList();
      filler(kept);
      filler(fresh);
      ASSERT_EQ(kept->CmdBuffer.Size, 1) << step;
      DrawThroughRun(*kept, &run, [&] { shapes(kept); });
      shapes(fresh);
      EXPECT_EQ(kept->CmdBuffer.Size, 2) << step;
      EXPECT_TRUE(test::SameTriangles(test::DrawnTriangles(kept), test::DrawnTriangles(fresh))) << step;
    });
    EXPECT_EQ(run.Ready(), std::string(step) != "ran over") << step;
  }
}

TEST(MeshContext, FollowsTheListsDrawingState) {
  test::ImGuiHarness harness;
  harness.Frame([] {
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const MeshContext a = CaptureMeshContext(*dl);
    EXPECT_TRUE(a == CaptureMeshContext(*dl));
    dl->Flags &= ~ImDrawListFlags_AntiAliasedLines;
    EXPECT_FALSE(a == CaptureMeshContext(*dl));
    dl->Flags = a.flags;
    dl->_FringeScale *= 2.0f;
    EXPECT_FALSE(a == CaptureMeshContext(*dl));
    dl->_FringeScale = a.fringe;
    ImGui::PushFont(nullptr, ImGui::GetFontSize() * 2.0f);  // texts drawn in the current font
    EXPECT_FALSE(a == CaptureMeshContext(*dl));
    ImGui::PopFont();
    EXPECT_TRUE(a == CaptureMeshContext(*dl));
  });
}

// Glyphs move only with a new atlas texture: the context follows it, and
// every kept text is built again. Repacked at the same size, after glyphs
// packed before the HUD's were dropped, the white pixel stays where it was
// and only the texture tells.
TEST_F(HudCache, ARepackedAtlasDrawsEveryTextAgain) {
  constexpr float kDroppedSize = 40.0f;
  harness.Frame([] {
    ImGui::GetForegroundDrawList()->AddText(ImGui::GetFont(), kDroppedSize, ImVec2(0, 0), 0xFFFFFFFF,
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789");
  });
  ExpectFrameMatchesFresh("warm");
  ExpectFrameMatchesFresh("replayed");
  ImGui::SetCurrentContext(harness.Context());
  MeshContext before;
  harness.Frame([&] { before = CaptureMeshContext(*ImGui::GetForegroundDrawList()); });
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* font = atlas->Fonts[0];
  ImFontAtlasBakedDiscard(atlas, font, font->GetFontBaked(kDroppedSize));
  ImFontAtlasTextureRepack(atlas, atlas->TexData->Width, atlas->TexData->Height);
  harness.Frame([&] {
    const MeshContext after = CaptureMeshContext(*ImGui::GetForegroundDrawList());
    EXPECT_FALSE(before == after);
    EXPECT_TRUE(before.uvWhite.x == after.uvWhite.x && before.uvWhite.y == after.uvWhite.y);
  });
  ExpectFrameMatchesFresh("repacked");
  ExpectFrameMatchesFresh("replayed after repacking");
  ImFontAtlasTextureGrow(atlas);
  ExpectFrameMatchesFresh("grown");
  ExpectFrameMatchesFresh("replayed after growing");
}

}  // namespace
}  // namespace qv::overlay
