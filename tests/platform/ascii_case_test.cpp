#include "platform/ascii_case.h"

#include <gtest/gtest.h>

namespace {

// Only A-Z fold: the neighbours of the letters ('@' and '`', '[' and '{') and
// bytes above 127 (Latin-1 'À' and 'à') stay apart.
TEST(AsciiCase, OnlyTheLettersAToZFold) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"PLAYER_Torso", "player_torso", true}, {"", "", true},           {"HTTPS", "https", true},
      {"@", "`", false},                      {"[", "{", false},        {"\xC0", "\xE0", false},
      {"abc", "abcd", false},                 {"srv", "srw", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::platform::EqualsIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(qv::platform::EqualsIgnoringCase(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
