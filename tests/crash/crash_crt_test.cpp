/*
 * Pins down the log text and the call limit for invalid-parameter reports from the C runtime. The
 * counter decides whether a call still gets logged, and two formatters build the header and the
 * stack frame lines in buffers the caller owns. Nothing here triggers a real runtime failure; the
 * tests feed in values and compare text.
 */
#include "core/crash/crash_reporter_crt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qv::core {
namespace {

TEST(CrtInvalidParameter, TwentyCallsAreLoggedThenOnlyCounted) {
  CrtParameterCounter c;
  uint32_t n = 0;
  for (uint32_t i = 1; i <= 20; ++i) {
    EXPECT_TRUE(c.Count(&n));
    EXPECT_EQ(n, i);
  }
  // Call 21 is refused, yet n still moves on to 21, so the total stays exact after logging stops.
  EXPECT_FALSE(c.Count(&n));
  EXPECT_EQ(n, 21u);
}

TEST(CrtInvalidParameter, HeaderNamesMissingTexts) {
  char out[600];
  FormatCrtHeader(out, sizeof out, 3, nullptr, nullptr, nullptr, 0);
  EXPECT_STREQ(out,
               "CRT: INVALID PARAMETER (#3) expr='<release CRT: not provided>' func='<n/a>' "
               "file='<n/a>' line=0 - almost always a _s call with a buffer too small for its "
               "output; the call was skipped instead of killing the game");
  FormatCrtHeader(out, sizeof out, 1, "buf != 0", "strcpy_s", "a.c", 12);
  EXPECT_NE(std::string(out).find("expr='buf != 0' func='strcpy_s' file='a.c' line=12"),
            std::string::npos);
}

TEST(CrtInvalidParameter, FrameLines) {
  const uintptr_t base = 0x10000000;
  char out[300];
  CrtFrameSymbol withLine{"qv::core::Foo", 0x1A, "C:\\src\\core\\foo.cpp", 42};
  FormatCrtFrame(out, sizeof out, 0, base + 5, base, withLine);
  EXPECT_STREQ(out, "CRT:   frame[0] qv::core::Foo +0x1A  (foo.cpp:42)");

  CrtFrameSymbol nameOnly{"memcpy_s", 0x3, nullptr, 0};
  FormatCrtFrame(out, sizeof out, 1, 0x77000000, base, nameOnly);
  EXPECT_STREQ(out, "CRT:   frame[1] memcpy_s +0x3");

  // 0x3FFFFF is the last offset printed relative to the module; 0x400000, or a base of 0, gives
  // the bare pointer.
  FormatCrtFrame(out, sizeof out, 2, base + 0x3FFFFF, base, CrtFrameSymbol{});
  EXPECT_STREQ(out, "CRT:   frame[2] qv-plugin.asi + 0x3FFFFF (no symbols)");

  // The text of %p depends on the runtime, so the expectation is built with %p too.
  char bare[64];
  std::snprintf(bare, sizeof bare, "CRT:   frame[3] %p", reinterpret_cast<void*>(base + 0x400000));
  FormatCrtFrame(out, sizeof out, 3, base + 0x400000, base, CrtFrameSymbol{});
  EXPECT_STREQ(out, bare);
  std::snprintf(bare, sizeof bare, "CRT:   frame[4] %p", reinterpret_cast<void*>(base + 1));
  FormatCrtFrame(out, sizeof out, 4, base + 1, 0, CrtFrameSymbol{});
  EXPECT_STREQ(out, bare);
}

}  // namespace
}  // namespace qv::core
