// The fetched ImGui build on the headless harness: the renderer fake takes
// the texture requests, frames repeat exactly, the embedded font holds Czech.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "overlay/display_font.h"
#include "imgui_internal.h"
#include "support/imgui_harness.h"

namespace qv::test {
namespace {

// The tests run whole ImGui frames on a headless harness and check what comes out: the texture
// requests its renderer counted, glyph lookups, vertex bytes and widget results. Each test builds
// its own ImGuiHarness first, because the font helper and the input steps work on the current
// ImGui context. The Czech sentence serves both as text to draw and, decoded to code points, as
// the list of letters the display font must hold.
constexpr const char* kCzech = "Příliš žluťoučký kůň úpěl ďábelské ódy. ĚŠČŘŽÝÁÍÉÚŮŤĎŇÓ";

ImFont* AddDisplayFont(float size) {
  auto bytes = overlay::DisplayFontBytes();
  ImFontConfig cfg;
  cfg.FontData = const_cast<unsigned char*>(bytes.data());
  cfg.FontDataSize = static_cast<int>(bytes.size());
  // With false the atlas does not free the bytes through ImGui's allocator, so they must outlive
  // the atlas.
  cfg.FontDataOwnedByAtlas = false;
  cfg.SizePixels = size;
  return ImGui::GetIO().Fonts->AddFont(&cfg);
}

// Steps by the byte count the decoder returns: "ř" is the bytes C5 99, so it yields 0x159 and
// moves text on by 2.
std::vector<ImWchar> Codepoints(const char* text) {
  std::vector<ImWchar> out;
  const char* end = text + std::strlen(text);
  while (text < end) {
    unsigned int c = 0;
    text += ImTextCharFromUtf8(&c, text, end);
    out.push_back(static_cast<ImWchar>(c));
  }
  return out;
}

// Vertex positions and colours of a frame, to compare two runs.
std::string Flatten(const ImDrawData* data) {
  // Copies the bytes, since ImGui reuses its draw lists in the next frame. Clip rectangles and
  // textures are not part of the string.
  std::string out;
  for (const ImDrawList* list : data->CmdLists) {
    out.append(reinterpret_cast<const char*>(list->VtxBuffer.Data), list->VtxBuffer.size_in_bytes());
    out.append(reinterpret_cast<const char*>(list->IdxBuffer.Data), list->IdxBuffer.size_in_bytes());
  }
  return out;
}

TEST(ImGuiHarness, FontAtlasIsUploadedOnceAndNewGlyphsAsUpdates) {
  ImGuiHarness h;
  ImFont* font = AddDisplayFont(26.0f);
  ASSERT_NE(font, nullptr);
  h.Frame([] { ImGui::Begin("a"); ImGui::TextUnformatted("abc"); ImGui::End(); });
  // Kept by value as the baseline for the two later frames.
  const FakeTextureCounts first = h.Renderer().Counts();
  EXPECT_EQ(first.creates, 1);
  EXPECT_EQ(first.live, 1);
  h.Frame([] { ImGui::Begin("a"); ImGui::TextUnformatted("abc"); ImGui::End(); });
  EXPECT_EQ(h.Renderer().Counts().creates, 1);
  // The same text needs no new glyph, so the update count must stand still.
  EXPECT_EQ(h.Renderer().Counts().updates, first.updates);
  // Glyphs not baked yet arrive as updates of the same texture.
  h.Frame([font] {
    ImGui::Begin("a");
    ImGui::PushFont(font, font->LegacySize);
    ImGui::TextUnformatted(kCzech);
    ImGui::PopFont();
    ImGui::End();
  });
  EXPECT_EQ(h.Renderer().Counts().creates, 1);
  EXPECT_GT(h.Renderer().Counts().updates, first.updates);
}

TEST(ImGuiHarness, EmbeddedDisplayFontHasEveryCzechLetter) {
  ImGuiHarness h;
  ImFont* font = AddDisplayFont(26.0f);
  ASSERT_NE(font, nullptr);
  h.Frame([font] {
    ImGui::PushFont(font, font->LegacySize);
    // Gives the baked data of the current font and size, so it must follow PushFont.
    ImFontBaked* baked = ImGui::GetFontBaked();
    for (ImWchar c : Codepoints(kCzech)) {
      if (c == ' ' || c == '.') continue;
      EXPECT_NE(baked->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
    }
    // A letter outside the font does fall back, so the check above can fail.
    EXPECT_EQ(baked->FindGlyphNoFallback(0x4E2D), nullptr);
    ImGui::PopFont();
  });
}

TEST(ImGuiHarness, SameInputGivesTheSameFrame) {
  auto run = [] {
    ImGuiHarness h;
    std::string last;
    // The box is ticked in the middle frame only, so the last frame, the one compared, comes after
    // a change and back.
    for (int i = 0; i < 3; ++i) {
      bool box = i == 1;
      ImDrawData* d = h.Frame([&box] {
        ImGui::Begin("w");
        ImGui::TextUnformatted(kCzech);
        ImGui::Checkbox("box", &box);
        ImGui::End();
      });
      last = Flatten(d);
    }
    return last;
  };
  const std::string a = run();
  // Two empty strings would also compare equal.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, run());
}

TEST(ImGuiHarness, InputEventsReachWidgets) {
  ImGuiHarness h;
  bool clicked = false;
  auto body = [&clicked] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoTitleBar);
    if (ImGui::Button("press", ImVec2(100, 40))) clicked = true;
    ImGui::End();
  };
  h.Frame(body);
  // Without a title bar the button starts at the padding. With a padding of 8 it spans 8..108 by
  // 8..48, and the pointer at 18, 18 is inside.
  const ImVec2 p = ImGui::GetStyle().WindowPadding;
  h.MouseMove(p.x + 10, p.y + 10);
  h.Frame(body);
  h.MouseButton(0, true);
  h.Frame(body);
  // An ImGui button reports its click on release, so press and release each get a frame.
  h.MouseButton(0, false);
  h.Frame(body);
  EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace qv::test
