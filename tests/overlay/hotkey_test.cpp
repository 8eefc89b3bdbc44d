// The toggle key's text form: what the settings file holds reads back to the
// same key, and anything unusable reads as the whole default.
#include <gtest/gtest.h>

#include "network/owner_rows/overlay_hotkey.h"
#include "overlay/hotkey.h"

namespace qv::overlay {
namespace {

// Pairs a settings text with the form FormatHotkey gives the key parsed from it.
struct ParseCase {
  const char* text;
  const char* expected;
};

class ParseHotkeyTest : public ::testing::TestWithParam<ParseCase> {};

// Comparing formatted text makes a failure readable, but it leans on FormatHotkey as well; the
// round trip test below compares the keys themselves.
TEST_P(ParseHotkeyTest, ReadsAs) { EXPECT_EQ(FormatHotkey(ParseHotkey(GetParam().text)), GetParam().expected); }

// The expected texts show the one form that is written: upper case, modifiers before the key,
// CONTROL shortened to CTRL. Leading zeros are refused in F01 but accepted in hex, where the value
// counts and not the number of digits. 0x7b is 0x70 + 11, hence F12, and 0xFF lies just past the
// last usable key, 0xFE.
INSTANTIATE_TEST_SUITE_P(Texts, ParseHotkeyTest,
                         ::testing::Values(ParseCase{"", "ALT+S"}, ParseCase{"alt+s", "ALT+S"},
                                           ParseCase{"s+alt", "ALT+S"}, ParseCase{"ALT+S", "ALT+S"},
                                           ParseCase{"CTRL+SHIFT+S", "CTRL+SHIFT+S"},
                                           ParseCase{"CONTROL+F1", "CTRL+F1"}, ParseCase{"ctrl+f12", "CTRL+F12"},
                                           // No key, or an unknown one: the whole default, modifiers dropped.
                                           ParseCase{"CTRL+", "ALT+S"}, ParseCase{"CTRL+NUMLOCK", "ALT+S"},
                                           ParseCase{"+++", "ALT+S"}, ParseCase{"F13", "ALT+S"},
                                           ParseCase{"F0", "ALT+S"}, ParseCase{"F01", "ALT+S"},
                                           // Hex: only one-byte keys that exist.
                                           ParseCase{"0x41", "A"}, ParseCase{"0X7b", "F12"},
                                           ParseCase{"0x0", "ALT+S"}, ParseCase{"0xFF", "ALT+S"},
                                           ParseCase{"0x1FF", "ALT+S"}, ParseCase{"0x", "ALT+S"},
                                           ParseCase{"0x4G", "ALT+S"}, ParseCase{"0x00000000041", "A"},
                                           // The key left of 1, as the formatter writes it.
                                           ParseCase{"`", "`"}, ParseCase{"ctrl+`", "CTRL+`"},
                                           // A later key token replaces an earlier one.
                                           ParseCase{"A+B", "B"}, ParseCase{"shift+pagedown", "SHIFT+PAGEDOWN"}));

// Covers 254 keys with 8 modifier sets, 2032 combinations, the three low bits of mods filling the
// three modifier fields. Keys without a name survive because they are written as hex and the
// parser reads hex, so a change to either side must keep the two in step.
TEST(Hotkey, FormatThenParseGivesTheSameKeyForEveryKeyAndModifiers) {
  for (int vk = 0x01; vk <= 0xFE; ++vk) {
    for (int mods = 0; mods < 8; ++mods) {
      const Hotkey key{static_cast<uint8_t>(mods & 1), static_cast<uint8_t>((mods >> 1) & 1),
                       static_cast<uint8_t>((mods >> 2) & 1), vk};
      EXPECT_EQ(ParseHotkey(FormatHotkey(key)), key) << FormatHotkey(key);
    }
  }
}

// Function keys count up from 0x70 for F1, so 0x75 is F6. A code without a name of its own is
// written as two-digit hex, which ParseHotkey can read back.
TEST(Hotkey, KeyNames) {
  EXPECT_EQ(KeyName(0xC0), "`");
  EXPECT_EQ(KeyName(0x20), "SPACE");
  EXPECT_EQ(KeyName(0x75), "F6");
  EXPECT_EQ(KeyName(0x90), "0x90");
  EXPECT_EQ(KeyName(0x05), "0x05");
}

// 0x53 is S and the third flag is Alt. An extra modifier spoils the match just as a missing one
// does, so Ctrl+Alt+S does not count as Alt+S.
TEST(Hotkey, MatchNeedsEveryModifierAsTheKeyHasIt) {
  const Hotkey altS = kDefaultToggleKey;
  EXPECT_TRUE(HotkeyMatches(altS, 0x53, Modifiers{false, false, true}));
  EXPECT_FALSE(HotkeyMatches(altS, 0x53, Modifiers{true, false, true}));
  EXPECT_FALSE(HotkeyMatches(altS, 0x53, Modifiers{false, false, false}));
  EXPECT_FALSE(HotkeyMatches(altS, 0x54, Modifiers{false, false, true}));
}

// Modifiers are the general codes 0x10 to 0x12 and the left and right ones 0xA0 to 0xA5; 0x13,
// 0x9F and 0xA6 probe just outside those ranges. The filter keys are Tab, N, T, Y, F6 and the key
// left of 1, while S, F7 and Enter are not among them.
TEST(Hotkey, ModifierAndPreviewFilterKeys) {
  for (uint32_t vk : {0x10u, 0x11u, 0x12u, 0xA0u, 0xA5u}) EXPECT_TRUE(IsModifierKey(vk)) << vk;
  for (uint32_t vk : {0x13u, 0x9Fu, 0xA6u, 0x53u}) EXPECT_FALSE(IsModifierKey(vk)) << vk;
  for (uint32_t vk : {0x09u, 0x4Eu, 0x54u, 0x59u, 0x75u, 0xC0u}) EXPECT_TRUE(IsPreviewFilterKey(vk)) << vk;
  for (uint32_t vk : {0x53u, 0x76u, 0x0Du}) EXPECT_FALSE(IsPreviewFilterKey(vk)) << vk;
}

}  // namespace
}  // namespace qv::overlay
