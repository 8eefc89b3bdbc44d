// Manifest reading, version order and the DLL proof, each as a table of cases.
#include <gtest/gtest.h>

#include <climits>

#include "core/updater/update_checker_manifest.h"
#include "core/updater/update_checker_pe.h"
#include "core/updater/update_checker_version.h"
#include "updater/update_fakes.h"

namespace {

using namespace qv::core;

// Each test runs rows of raw input through one updater helper and compares the result with the
// expected one; where there is a table, the failing input or its label is printed. Many rows hold
// malformed input, because the helpers answer it with a fixed value: an empty string or 0 from the
// manifest readers, "not newer" from the version compare, and a reason text from the DLL check.
// The tests share no state, so they can run in any order.
TEST(UpdateManifest, ReadJsonString) {
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  };
  // An escape loses its backslash and keeps the next character as it is, with no translation: the
  // two characters \n in the input come out as the letter n, so a\nb reads as anb. A missing key,
  // a missing colon and an unquoted value all give the same empty string.
  const Case cases[] = {
      {R"({"latest": "1.2.3"})", "latest", "1.2.3"},
      {R"({"notes":"say \"hi\" \\ now\n"})", "notes", "say \"hi\" \\ nown"},
      {R"({"notes":"a\nb"})", "notes", "anb"},
      {R"({"a":{"latest":"9"},"latest":"1"})", "latest", "9"},  // first match wins, nesting ignored
      {R"({"latest":"1.1)", "latest", "1.1"},                   // cut short: what was copied
      {R"({"latest":"x\)", "latest", "x\\"},                     // trailing backslash copied as is
      {R"({"latest": 5})", "latest", ""},
      {R"({"other":"1"})", "latest", ""},
      {R"({"latest" "1"})", "latest", ""},
      {"", "latest", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadJsonString(c.text, c.key), c.want) << c.text;
}

TEST(UpdateManifest, ReadJsonSize) {
  struct Case {
    const char* text;
    uint64_t want;
  };
  // Tabs, line breaks and spaces before the digits are skipped, but a quoted number is not read. A
  // result of 0 can mean a missing key, an unusable value or a real 0, so a caller cannot tell
  // these apart. Too many digits clamp to UINT64_MAX instead of wrapping.
  const Case cases[] = {
      {R"({"size": 65536})", 65536},
      {"{\"size\":\t\r\n 12,", 12},
      {R"({"size":"123"})", 0},
      {R"({"size":})", 0},
      {R"({"file":"x"})", 0},
      {R"({"size":0})", 0},
      {R"({"size":123456789012345678901234567890})", UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadJsonSize(c.text), c.want) << c.text;
}

// The bytes C3 84 are one UTF-8 letter, a capital A with diaeresis. They must come back unchanged,
// as only A to Z are mapped.
TEST(UpdateManifest, ToLowerAsciiLeavesOtherBytes) {
  EXPECT_EQ(ToLowerAscii("AbZ09\xC3\x84-"), "abz09\xC3\x84-");
}

TEST(UpdateVersion, OrderAgainstTheBuiltInVersion) {
  struct Case {
    const char* latest;
    bool newer;
  };
  const Case cases[] = {
      {"1.1", true},       {"2", true},           {"1.2.0.9", true},     {"1.0.1", true},
      {"1.0", false},      {"1.0.0", false},      {"1.0.0.7", false},    {"1.0.1-beta", false},
      {"v2", false},       {"", false},           {"0.9.9", false},      {"1.", false},
      // A 40-digit component saturates high instead of wrapping to a small number.
      {"1234567890123456789012345678901234567890", true},
      {"4294967297", true},
      {"1.0.4294967296", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNewerVersion(c.latest, "1.0.0"), c.newer) << c.latest;
}

TEST(UpdateVersion, ComponentsSaturate) {
  // 2147483648 is one above INT32_MAX, the smallest value that must clamp. The patch of 7 shows
  // that parsing goes on after clamped components.
  const UpdateVersion v = ParseUpdateVersion("99999999999999999999.2147483648.7");
  EXPECT_EQ(v.major, INT32_MAX);
  EXPECT_EQ(v.minor, INT32_MAX);
  EXPECT_EQ(v.patch, 7);
  const UpdateVersion w = ParseUpdateVersion("1.0.1-beta");
  EXPECT_EQ(w.major, 1);
  EXPECT_EQ(w.patch, 0);
}

TEST(UpdatePe, CheckPe32Dll) {
  using qv::test::Bytes;
  using qv::test::MakePeImage;
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;  // empty: accepted
  };
  // The bytes are taken by value, so each row patches its own copy and the shared image stays
  // intact. An empty list just returns the copy. Offsets are not checked and must lie inside the
  // image.
  auto with = [](Bytes b, size_t off, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b[off++] = x;
    return b;
  };
  const Bytes dll = MakePeImage(4096);
  // The signature sits at 0x80 and the check needs 24 bytes from there, 4 of signature and 20 of
  // file header. That is why a cut at 0x80 + 23 fails and one at 0x80 + 24 passes.
  const Case cases[] = {
      {"32-bit DLL", dll, ""},
      {"63 bytes", Bytes(dll.begin(), dll.begin() + 63), "file too small to be a PE"},
      {"no MZ", with(dll, 0, {'Z', 'M'}), "no MZ header (not a Windows binary)"},
      {"e_lfanew below 64", with(dll, 0x3C, {0x3F, 0, 0, 0}), "bad e_lfanew"},
      {"e_lfanew too close to the end", with(Bytes(dll.begin(), dll.begin() + 0x80 + 23), 0, {}), "bad e_lfanew"},
      {"e_lfanew huge", with(dll, 0x3C, {0xF0, 0xFF, 0xFF, 0xFF}), "bad e_lfanew"},
      {"no PE signature", with(dll, 0x80, {'P', 'X'}), "no PE signature"},
      {"64-bit DLL", MakePeImage(4096, 0x8664, 0x2022), "not a 32-bit binary"},
      {"32-bit EXE", MakePeImage(4096, 0x14C, 0x0102), "not a DLL"},
      // Only the headers count: a head cut before the optional header ends still passes.
      {"headers only", Bytes(dll.begin(), dll.begin() + 0x80 + 24), ""},
  };
  for (const Case& c : cases) {
    // Starting with a non-empty text proves that an accepted image clears the error.
    std::string error = "stale";
    const bool ok = CheckPe32Dll(c.bytes.data(), c.bytes.size(), error);
    EXPECT_EQ(ok, *c.error == 0) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
