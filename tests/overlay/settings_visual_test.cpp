// The Visual sub-tab: what choosing a preset, a quality, an intensity, a
// damage-number size, a hit sound and its volume does to the owners and the
// settings file; the card's notes with presets off; the hit-sound buttons'
// layout, and a server's sound name drawn as text that changes no widget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/settings/config.h"
#include "imgui_internal.h"
#include "overlay/hud/combat_feed.h"
#include "overlay/overlay.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/settings_visual.h"
#include "render/audio/hit_sound.h"
#include "render/postfx/postfx.h"
#include "support/imgui_harness.h"

// One program holds every sub-tab's tests, built as one unit: a namespace of its own.
namespace qv::overlay::visual_subtab {
namespace {

using render::PostFX;

// Row numbers in PostFX::kPresets, where row 0 is "off". The first test below checks them against
// the table's ids.
constexpr int kNatural = 1, kNoir = 4, kUltra = 5;
// Indexes into PostFX::kQualityLevels, and also the numbers stored under postfx_quality.
constexpr int kLow = 0, kMedium = 1, kHigh = 2, kUltraQuality = 3;

// Gives each test its own PostFX, ImGui harness and settings file, with the shared Overlay pointed
// at the fixture's Config. The functions under test write through that Config, and the tests read
// the result back with Stored.
class VisualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Load("");
    // The last test leaves this global in the other language, so it is set before each test.
    OverlayEnglish = true;
    UiScale = 1.0f;
  }
  void TearDown() override {
    // Overlay lives on after the fixture, so it must let go of config_ before that member is
    // destroyed.
    Overlay::Instance().SetDeps(OverlayDeps{});
    std::remove(ini_.c_str());
  }
  // Can be called again inside a test to start from known file contents. The ASSERT returns from
  // Load alone: called from a test body, a failed load is reported but the body goes on.
  void Load(const std::string& text) {
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << text;
    ASSERT_TRUE(config_.Load(ini_));
    Overlay::Instance().SetDeps(OverlayDeps{nullptr, nullptr, &config_, nullptr});
  }
  void Frame(const std::function<void()>& body) {
    h_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("visual", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }
  std::string Stored(const char* key) { return config_.GetString(key, "unset"); }

  // A separate object, not PostFX::Instance(), so changes made to it do not reach other tests. Its
  // four dependencies are null.
  PostFX fx{render::PostFxDeps{nullptr, nullptr, nullptr, nullptr}};
  test::ImGuiHarness h_;
  core::Config config_;
  std::string ini_ = std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/qv-settings-visual-" + std::to_string(::getpid()) + ".ini";
};

// The other tests use bare row numbers. If the table is reordered, this test names the cause,
// where the others would only fail with puzzling values.
TEST_F(VisualTest, TheTableRowsTheseTestsNameAreTheOnesExpected) {
  EXPECT_STREQ(PostFX::kPresets[kNatural].id, "natural");
  EXPECT_STREQ(PostFX::kPresets[kNoir].id, "noir");
  EXPECT_STREQ(PostFX::kPresets[kUltra].id, "ultra");
  EXPECT_NE(PostFX::kPresets[kUltra].demanding, 0);
  EXPECT_EQ(PostFX::kPresets[kNatural].demanding, 0);
}

TEST_F(VisualTest, ADemandingPresetRaisesALowQualityToHighAndWritesBothKeys) {
  struct Case {
    int row, quality, quality_after;
    const char* id;
  };
  // A demanding preset lifts a quality below high: ultra at 0 or 1 ends at 2. A quality of 3 is
  // not pulled down to 2, and natural, which is not demanding, leaves even 0 alone.
  for (const Case c : {Case{kUltra, kLow, kHigh, "ultra"}, Case{kUltra, kMedium, kHigh, "ultra"},
                       Case{kUltra, kUltraQuality, kUltraQuality, "ultra"},
                       Case{kNatural, kUltraQuality, kUltraQuality, "natural"}, Case{kNatural, kLow, kLow, "natural"}}) {
    SCOPED_TRACE(::testing::Message() << c.id << " at " << c.quality);
    // No case expects "off" or 9, so the values read back at the end must have been written by
    // ChoosePreset.
    Load("postfx_preset=off\npostfx_quality=9\n");
    fx.presetIndex = 0;
    fx.quality = c.quality;
    // Cleared first, so that a true value afterwards comes from the change of preset.
    fx.lutDirty = false;
    ChoosePreset(fx, c.row);
    EXPECT_EQ(fx.presetIndex, c.row);
    EXPECT_EQ(fx.quality, c.quality_after);
    EXPECT_TRUE(fx.lutDirty);
    EXPECT_EQ(Stored("postfx_preset"), c.id);
    EXPECT_EQ(Stored("postfx_quality"), std::to_string(c.quality_after));
  }
}

// The quality is raised only when the row really changes. Ultra chosen again at low quality stays
// at low and the colour table is not marked for rebuilding, but the file's "noir" is still
// replaced by "ultra".
TEST_F(VisualTest, ChoosingTheSelectedPresetAgainStillWritesButChangesNothing) {
  Load("postfx_preset=noir\npostfx_quality=0\n");
  fx.presetIndex = kUltra;
  fx.quality = kLow;  // as a hand-edited file can leave it
  fx.lutDirty = false;
  ChoosePreset(fx, kUltra);
  EXPECT_EQ(fx.quality, kLow);
  EXPECT_FALSE(fx.lutDirty);
  EXPECT_EQ(Stored("postfx_preset"), "ultra");
  EXPECT_EQ(Stored("postfx_quality"), "0");
}

// The effect uses percent / 100 held within 0 to 1.5, while the file keeps the number as typed. So
// 200 gives 1.5 and stores "200", and -40 gives 0 and stores "-40".
TEST_F(VisualTest, IntensityTakesATypedValueClampedAndStoresItAsTyped) {
  fx.intensity = 1.0f;
  fx.lutDirty = false;
  EditIntensity(fx, 200);
  EXPECT_FLOAT_EQ(fx.intensity, 1.5f);
  EXPECT_TRUE(fx.lutDirty);
  EXPECT_EQ(Stored("postfx_preset_intensity"), "200");
  // Already at 1.5: the key is written again, the colour table left alone.
  Load("postfx_preset_intensity=150\n");
  // The file now says 150, so the "200" expected below shows a fresh write even though the clamped
  // intensity does not move.
  fx.lutDirty = false;
  EditIntensity(fx, 200);
  EXPECT_FLOAT_EQ(fx.intensity, 1.5f);
  EXPECT_FALSE(fx.lutDirty);
  EXPECT_EQ(Stored("postfx_preset_intensity"), "200");
  EditIntensity(fx, -40);
  EXPECT_FLOAT_EQ(fx.intensity, 0.0f);
  EXPECT_TRUE(fx.lutDirty);
  EXPECT_EQ(Stored("postfx_preset_intensity"), "-40");
}

TEST_F(VisualTest, QualityChoiceIsWrittenAndItsLabelFallsBackToMedium) {
  fx.quality = kLow;
  ChooseQuality(fx, kUltraQuality);
  EXPECT_EQ(fx.quality, kUltraQuality);
  EXPECT_EQ(Stored("postfx_quality"), "3");
  EXPECT_STREQ(QualityLabel(kLow, true), PostFX::kQualityLevels[kLow].nameEn);
  // Levels run from 0 to 3; a number outside them, as a settings file may hold, reads as medium
  // instead of indexing past the table.
  for (const int q : {-1, 4, 99}) {
    EXPECT_STREQ(QualityLabel(q, true), "Medium") << q;
    EXPECT_STREQ(QualityLabel(q, false), "Střední") << q;
  }
  // An unknown preset row falls back to "off", both for its label and for its description.
  EXPECT_STREQ(PresetLabel(11, true), "Off");
  EXPECT_STREQ(PresetLabel(-1, false), "Vypnuto");
  EXPECT_STREQ(PresetDescription(11, true), "No post-processing.");
  EXPECT_STREQ(PresetLabel(kNoir, true), PostFX::kPresets[kNoir].nameEn);
}

// The two controls store differently. Damage size keeps the typed number and clamps only the
// scale, so 1000 means 10.0, is drawn at 4.0 and stored as "1000". Volume stores the clamped
// number, so 250 is written as "100".
TEST_F(VisualTest, DamageSizeAndVolumeClampWhatTheyKeep) {
  CombatFeed feed;
  EditDamageSize(feed, 1000);
  EXPECT_FLOAT_EQ(feed.numberScale, 4.0f);
  EXPECT_EQ(Stored("combat_number_scale"), "1000");
  // 10 percent would be 0.1, below the smallest scale of 0.25.
  EditDamageSize(feed, 10);
  EXPECT_FLOAT_EQ(feed.numberScale, 0.25f);
  EXPECT_EQ(Stored("combat_number_scale"), "10");
  EditDamageSize(feed, 150);
  EXPECT_FLOAT_EQ(feed.numberScale, 1.5f);

  render::HitSound sound{render::HitSoundDeps{}};
  EditHitVolume(sound, 250);
  EXPECT_EQ(sound.VolumePercent(), 100);
  EXPECT_EQ(Stored("combat_hit_sound_vol"), "100");
  EditHitVolume(sound, -3);
  EXPECT_EQ(sound.VolumePercent(), 0);
  EXPECT_EQ(Stored("combat_hit_sound_vol"), "0");
}

// The stored number is the slot itself, counted from 1, with 0 for no sound. Going back to 0 is
// written like any other choice instead of removing the key.
TEST_F(VisualTest, ChoosingAHitSoundStoresItsNumber) {
  render::HitSound sound{render::HitSoundDeps{}};
  ChooseHitSound(sound, 3);
  EXPECT_EQ(sound.SelectedSlot(), 3);
  EXPECT_EQ(Stored("combat_hit_sound"), "3");
  ChooseHitSound(sound, 0);
  EXPECT_EQ(sound.SelectedSlot(), 0);
  EXPECT_EQ(Stored("combat_hit_sound"), "0");
}

TEST_F(VisualTest, PresetsOffGreyTheControlsAndDropTheNotes) {
  fx.presetIndex = kUltra;
  // The read-back takes 3.0 ms against 0.5 + 0.5 = 1.0 ms for the effects, which is the condition
  // for the read-back note.
  fx.perfCaptureMs = 3.0f;
  fx.perfBloomMs = 0.5f;
  fx.perfCompositeMs = 0.5f;
  fx.sunStatusReason = "no sun";
  fx.reflectionStatusReason = "no reflections";
  // Everything else is already set so that all four notes would show; only this switch holds them
  // back, as the second view proves.
  fx.presetEnabled = false;
  PresetCardView off = PresetCardOf(fx);
  EXPECT_TRUE(off.controlsDisabled);
  EXPECT_FALSE(off.showCost || off.showReadBackNote || off.showSunNote || off.showReflectionNote);
  fx.presetEnabled = true;
  PresetCardView on = PresetCardOf(fx);
  EXPECT_FALSE(on.controlsDisabled);
  EXPECT_TRUE(on.showCost && on.showReadBackNote && on.showSunNote && on.showReflectionNote);
  // The "off" row costs nothing to show; effects' cost above the read-back hides the note.
  fx.presetIndex = 0;
  // With the composite's 0.5 the effects now take 3.5 ms, more than the 3.0 of the read-back.
  fx.perfBloomMs = 3.0f;
  // A null reason means there is nothing to report, so its note disappears. The reflection reason
  // is left set and its note must stay.
  fx.sunStatusReason = nullptr;
  on = PresetCardOf(fx);
  EXPECT_FALSE(on.showCost || on.showReadBackNote || on.showSunNote);
  EXPECT_TRUE(on.showReflectionNote);
}

// A known code has its own translated text, which wins over the reason passed along, as "x" with
// code 3 shows. An unknown code such as 9 shows the reason itself, and with no reason either the
// text is a question mark.
TEST_F(VisualTest, DisabledTextNamesEachCodeAndOtherwiseTheOwnersReason) {
  EXPECT_STREQ(PresetsDisabledText(1, "", true), "d3dcompiler is missing - install the DirectX End-User Runtime.");
  EXPECT_STREQ(PresetsDisabledText(3, "x", false), "Nepodařilo se vytvořit texturu barevného LUT.");
  EXPECT_STREQ(PresetsDisabledText(9, "probe failed", true), "probe failed");
  EXPECT_STREQ(PresetsDisabledText(0, "", true), "?");
}

TEST_F(VisualTest, PresetListHeadingsStandBeforeTheFirstLightAndTheFirstDemandingRow) {
  int firstDemanding = -1;
  for (int i = 0; i < render::kPresetCount; ++i)
    if (PostFX::kPresets[i].demanding && firstDemanding < 0) firstDemanding = i;
  // Stops the test if no row is demanding (-1), or if the first demanding row is row 1 or earlier,
  // where both headings would claim the same place.
  ASSERT_GT(firstDemanding, 1);
  for (int i = 0; i < render::kPresetCount; ++i) {
    // The expected place is worked out from the table, so adding or moving presets does not break
    // this test as long as the light ones begin at row 1.
    const PresetHeading expected = i == kNatural         ? PresetHeading::kLight
                                   : i == firstDemanding ? PresetHeading::kStronger
                                                         : PresetHeading::kNone;
    EXPECT_EQ(HeadingBefore(i), expected) << i;
  }
}

// Slots count from 1 while the names are indexed from 0: slot 2 looks at the second name, finds it
// empty and is labelled by its number instead.
TEST_F(VisualTest, FiveSoundsStandOffThenFourThenOne) {
  std::vector<int> lineStarts;
  for (int slot = 1; slot <= 5; ++slot)
    if (HitSoundStartsLine(slot)) lineStarts.push_back(slot);
  EXPECT_EQ(lineStarts, (std::vector<int>{1, 5}));
  EXPECT_EQ(HitSoundLabel({"pop", ""}, 1, true), "pop");
  EXPECT_EQ(HitSoundLabel({"pop", ""}, 2, true), "Sound 2");
  EXPECT_EQ(HitSoundLabel({"pop", ""}, 2, false), "Zvuk 2");

  // Drawn: "Off" alone, slots 1-4 on one line, slot 5 under slot 1.
  const std::vector<std::string> names(5, "s");
  const std::vector<uint32_t> ids{1, 2, 3, 4, 5};
  ImVec2 start, last;
  Frame([&] {
    start = ImGui::GetCursorScreenPos();
    DrawHitSoundRadios(names, ids, 0, [](uint32_t) { return true; });
    // The rectangle of the last item drawn, which is slot 5.
    last = ImGui::GetItemRectMin();
  });
  const ImGuiStyle& st = ImGui::GetStyle();
  const float line = ImGui::GetFrameHeight() + st.ItemSpacing.y;
  EXPECT_FLOAT_EQ(last.x, start.x);
  // "Off" takes the first line and slots 1 to 4 the second, so slot 5 lies two line heights below
  // the start, at the same left edge.
  EXPECT_FLOAT_EQ(last.y, start.y + 2 * line);
}

// Slot `slot`'s radio on the harness: hovered, then clicked; what the frame
// returned and the id ImGui saw under the mouse.
struct Click {
  // -1 stands for a frame in which no button was chosen, since 0 is a real choice, "Off".
  int chosen = -1;
  ImGuiID hovered = 0;
  float textWidth = 0;
};

TEST_F(VisualTest, AServerNameIsDrawnAsTextAndChangesNoWidgetId) {
  const std::vector<uint32_t> ids{7, 8};
  // Runs one full click with the given names and returns what was seen. It is run with plain and
  // with awkward names so that the two results can be compared field by field.
  auto clickSlot = [&](const std::vector<std::string>& names, int slot) {
    Click out;
    ImVec2 start, lastMin, lastMax;
    int chosen = -1;
    auto body = [&] {
      start = ImGui::GetCursorScreenPos();
      chosen = DrawHitSoundRadios(names, ids, 0, [](uint32_t) { return true; });
      lastMin = ImGui::GetItemRectMin();
      lastMax = ImGui::GetItemRectMax();
    };
    // Parks the mouse outside the window, so the frame that measures the layout starts without a
    // hover left from the previous click.
    h_.MouseMove(-100, -100);
    Frame(body);
    out.textWidth = lastMax.x - lastMin.x;  // slot 2's group: button, gap, name
    const float half = ImGui::GetFrameHeight() / 2;
    // The middle of the second line, one line height below "Off"; both slots are on it.
    const float y = start.y + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y + half;
    // Slot 1 begins at the left edge of the line. Slot 2 is the last item, so its button begins at
    // that item's left side.
    const float x = slot == 1 ? start.x + half : lastMin.x + half;
    h_.MouseMove(x, y);
    Frame(body);
    // Read before the press, while the mouse is only resting on the button.
    out.hovered = ImGui::GetCurrentContext()->HoveredId;
    h_.MouseButton(0, true);
    Frame(body);
    h_.MouseButton(0, false);
    Frame(body);
    // `chosen` is overwritten in each frame, so this is the answer of the release frame.
    out.chosen = chosen;
    return out;
  };
  // In an ImGui label "##" hides the text after it and "%n" is a printf conversion, so this name
  // would suffer if it were used as a label or a format string. Both slots get it, so ids made
  // from names would also collide.
  const std::string hostile = "a##b%n";
  const std::vector<std::string> hostileNames{hostile, hostile};
  const std::vector<std::string> plainNames{"one", "two"};
  for (const int slot : {1, 2}) {
    SCOPED_TRACE(slot);
    const Click plain = clickSlot(plainNames, slot);
    const Click bad = clickSlot(hostileNames, slot);
    EXPECT_EQ(plain.chosen, slot);
    EXPECT_EQ(bad.chosen, slot);  // two equal names are still two buttons
    // 0 means that nothing was hovered; without this check the next comparison could pass as 0
    // against 0.
    EXPECT_NE(bad.hovered, 0u);
    EXPECT_EQ(bad.hovered, plain.hovered);
  }
  const Click bad = clickSlot(hostileNames, 2);
  // The width if the whole name is drawn: the round button, the gap, then the text. The false
  // passed to CalcTextSize makes it measure past "##".
  const float expected = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                         ImGui::CalcTextSize(hostile.c_str(), nullptr, false).x;
  EXPECT_FLOAT_EQ(bad.textWidth, expected);  // every character, "##" and "%n" included
}

TEST_F(VisualTest, AnUncachedSoundCannotBeChosenByItsButtonOrItsName) {
  const std::vector<std::string> names{"pop"};
  struct Case {
    uint32_t assetId;
    bool onName;
    int chosen;
  };
  // The lambda below treats asset 0 as not cached and any other as cached. Each is tried on the
  // button and on the name, because the name is clickable too and must obey the same rule.
  for (const Case c : {Case{0, false, -1}, Case{0, true, -1}, Case{9, false, 1}, Case{9, true, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.assetId << (c.onName ? " name" : " button"));
    const std::vector<uint32_t> ids{c.assetId};
    ImVec2 start;
    int chosen = -1;
    auto body = [&] {
      start = ImGui::GetCursorScreenPos();
      chosen = DrawHitSoundRadios(names, ids, 0, [](uint32_t id) { return id != 0; });
    };
    h_.MouseMove(-100, -100);
    Frame(body);
    const float fh = ImGui::GetFrameHeight();
    // Either the middle of the button, or 4 pixels into the name, past the button and the gap.
    const float x = start.x + (c.onName ? fh + ImGui::GetStyle().ItemInnerSpacing.x + 4 : fh / 2);
    h_.MouseMove(x, start.y + fh + ImGui::GetStyle().ItemSpacing.y + fh / 2);
    Frame(body);
    h_.MouseButton(0, true);
    Frame(body);
    // Kept because the release frame overwrites `chosen`. The button and the name need not answer
    // in the same frame, and as -1 is the lowest value, the maximum below finds a choice made in
    // either.
    const int pressed = chosen;
    h_.MouseButton(0, false);
    Frame(body);
    EXPECT_EQ(std::max(pressed, chosen), c.chosen);
  }
}

TEST_F(VisualTest, TheSubTabDrawsInBothLanguagesWithPresetsOnAndOff) {
  Overlay& o = Overlay::Instance();
  // DrawSettingsVisual is given no PostFX here, so the state is set on the shared instance instead
  // of the fixture's own `fx`.
  PostFX& live = PostFX::Instance();
  for (const bool english : {true, false}) {
    for (const bool enabled : {true, false}) {
      OverlayEnglish = english;
      live.presetEnabled = enabled;
      live.presetIndex = kUltra;
      live.presetsDisabled = true;
      live.presetsDisabledCode = 4;
      Frame([&] { o.DrawSettingsVisual(); });
    }
  }
  // The shared instance outlives this test, so it is put back to presets off and no failure, as
  // fixed values and not as saved ones.
  live.presetEnabled = false;
  live.presetsDisabled = false;
  live.presetsDisabledCode = 0;
  live.presetIndex = 0;
}

}  // namespace
}  // namespace qv::overlay::visual_subtab
