// The loading screen's pure rules: the flat key reader, the link rule, the
// file field, the progress figures and the message text.
#include <gtest/gtest.h>

#include <string>

#include "ui/loadscreen/loadscreen_progress.h"
#include "ui/loadscreen/loadscreen_text.h"

namespace qv::ui {
namespace {

// One reader case: the text to search, the key to look for and the value expected. An empty
// expected value covers both a missing key and an empty string.
struct KeyCase {
  const char* name;
  std::string json;
  const char* key;
  std::string expected;
};

// The reader searches text and does not parse JSON. It finds the key in quotes, then a colon, then
// the next quoted string, wherever that is. That is why a number is skipped and "value" yields the
// following key "name", and why a nested key can win over an outer one. An escape only drops its
// backslash, so \n becomes the letter n. With an empty key the match is the empty value "", and
// the next colon leads to "c".
TEST(LoadscreenJsonGetString, ReadsTheFirstStringAfterTheKey) {
  const KeyCase cases[] = {
      {"escaped quote", R"({"url":"a\"b"})", "url", "a\"b"},
      {"other escapes are not decoded", R"({"url":"a\nb\\c"})", "url", "anb\\c"},
      {"number value yields the next string", R"({"value":12,"name":"openUrl"})", "value", "name"},
      {"missing key", R"({"name":"openUrl"})", "url", ""},
      {"key text inside a longer key", R"({"myurl":"x"})", "url", ""},
      {"no colon", R"({"name" "openUrl"})", "name", ""},
      {"no string after the colon", R"({"name":12})", "name", ""},
      {"unterminated value", R"({"name":"openU)", "name", "openU"},
      {"backslash at the end", "{\"name\":\"ab\\", "name", "ab"},
      {"nested key", R"({"name":"openUrl","data":{"url":"https://x.example/"}})", "url", "https://x.example/"},
      {"first occurrence wins", R"({"data":{"name":"inner"},"name":"outer"})", "name", "inner"},
      {"empty value", R"({"name":""})", "name", ""},
      {"escaped backslash, then the closing quote", R"({"url":"a\\"b"})", "url", "a\\"},
      {"escapes in a row", R"({"url":"\"\"\\x\"")", "url", "\"\"\\x\""},
      {"escaped quote, then a later escape", R"({"url":"a\"b\\c"d"})", "url", "a\"b\\c"},
      {"a quote just before the key's", R"({""name":"x"})", "name", "x"},
      {"key cut off at the end", R"({"a":"b","name)", "name", ""},
      {"key ending the text", R"({"a":"b","name")", "name", ""},
      {"empty key: the first two quotes in a row", R"({"a":"","b":"c"})", "", "c"},
  };
  // The reused form replaces the old text, including with nothing.
  std::string reused = "stale text from an earlier message";
  // The reused string carries the previous case's result into the next one, so a path that returns
  // without clearing it would show up as stale text.
  for (const KeyCase& c : cases) {
    EXPECT_EQ(JsonGetString(c.json, c.key), c.expected) << c.name;
    JsonGetString(c.json, c.key, reused);
    EXPECT_EQ(reused, c.expected) << c.name << " (reused)";
  }
  // The length of 14 is given because a string built from a bare literal would stop at the NUL.
  // The value has to keep the NUL and the b behind it.
  EXPECT_EQ(JsonGetString(std::string("{\"name\":\"a\0b\"}", 14), "name"), std::string("a\0b", 3));
}

TEST(LoadscreenLinkRule, OnlyPlainHttpAndHttpsLinksPass) {
  // The prefix is 18 characters, so 494 more make exactly 512, the longest link that passes. One
  // more letter is refused.
  const std::string longest = "https://x.example/" + std::string(512 - 18, 'a');
  ASSERT_EQ(longest.size(), 512u);
  const struct {
    // The link is a std::string so that one row can hold a NUL: 18 characters of prefix, the NUL
    // and the letter make 20. The link is not trimmed either, so a leading space fails the scheme
    // check.
    std::string link;
    bool ok;
  } cases[] = {
      {"https://x.example/a", true},
      {"HTTPS://x.example/a", true},
      {"hTtP://x.example/", true},
      {longest, true},
      {longest + "a", false},
      {"ftp://x.example/a", false},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"https:/x.example", false},
      {" https://x.example/", false},
      {"https://x.example/\"a", false},
      {"https://x.example/'a", false},
      {"https://x.example/\ta", false},
      {"https://x.example/\na", false},
      {std::string("https://x.example/\0a", 20), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainWebLink(c.link), c.ok) << c.link;
}

// A single character outside the allowed set empties the whole field instead of being removed, so
// a wrong path is never shown. Length works the same way: 95 characters are kept and 96 give
// nothing.
TEST(LoadscreenFileField, KeepsShortPlainPathsOnly) {
  EXPECT_EQ(ProgressFileField("models/car_01-a.dff"), "models/car_01-a.dff");
  EXPECT_EQ(ProgressFileField("models/my car.dff"), "");
  EXPECT_EQ(ProgressFileField("a\"b"), "");
  EXPECT_EQ(ProgressFileField("a\\b"), "");
  const std::string kept(95, 'a');
  EXPECT_EQ(ProgressFileField(kept), kept);
  EXPECT_EQ(ProgressFileField(kept + "a"), "");
}

TEST(LoadscreenProgressMessage, HasTheExactText) {
  LoadscreenProgressFields f;
  f.value = 42;
  f.files = 3;
  // Both figures are above the 32-bit limit of about 4.29 thousand million, so a narrower type or
  // format anywhere on the way would change the text.
  f.received = 5000000000ull;
  f.total = 6000000000ull;
  f.httpDone = 7;
  f.httpPending = 2;
  f.file = "a/b.txd";
  // The text replaces what the string held, longer or shorter.
  std::string text(400, 'x');
  ProgressMessage(f, text);
  EXPECT_EQ(text,
            "{\"type\":\"setProgress\",\"value\":42,\"files\":3,\"received\":5000000000,\"total\":6000000000,"
            "\"httpDone\":7,\"httpPending\":2,\"file\":\"a/b.txd\"}");
  // The file field is cut at its longest allowed size.
  const std::string longest(kLoadscreenMaxFileBytes, 'f');
  // Unlike ProgressFileField, which empties a name that is too long, ProgressMessage cuts it. The
  // closing quote and brace must survive the cut, or the page would get broken JSON.
  for (const std::string& file : {longest, longest + "g"}) {
    f.file = file;
    ProgressMessage(f, text);
    EXPECT_TRUE(text.ends_with(",\"file\":\"" + longest + "\"}")) << file.size();
  }
  EXPECT_STREQ(kLoadscreenReadyMessage, "{\"type\":\"ready\"}");
}

// Each chunk count fits in 32 bits but the sums do not: 4000000000 + 1000000000 would wrap around
// if added before widening.
TEST(LoadscreenProgressAdapter, SumsTransfersAndCountsTheHttpQueue) {
  std::vector<assets::TransferProgress> transfers(2);
  transfers[0].receivedChunks = 4000000000u, transfers[0].chunkCount = 4000000000u;
  transfers[1].receivedChunks = 1000000000u, transfers[1].chunkCount = 4000000000u;
  assets::HttpFetchProgress http;
  http.queuedCount = 2;
  http.inFlight = 1;
  http.completed = 5;
  http.currentPath = "skins/a.txd";
  assets::AssetDownloadStats stats;
  stats.manifestsReceived = 1;
  stats.entriesNotCached = 9;

  const LoadscreenProgress p = MakeLoadscreenProgress(transfers, http, stats);
  EXPECT_EQ(p.transfers, 2u);
  EXPECT_EQ(p.received, 5000000000ull);  // 64-bit sums
  EXPECT_EQ(p.total, 8000000000ull);
  EXPECT_EQ(p.httpPending, 3u);  // queued + the one in flight
  EXPECT_EQ(p.httpDone, 5u);
  EXPECT_EQ(p.currentFile, "skins/a.txd");
  EXPECT_EQ(p.manifestsReceived, 1u);
  EXPECT_EQ(p.entriesNotCached, 9u);
  EXPECT_EQ(ProgressPercent(p), 62);  // chunks 62 %, HTTP 5 of 8 = 62 %

  // With nothing in flight only the two queued files are pending. The empty transfer list must be
  // accepted as well.
  http.inFlight = 0;
  EXPECT_EQ(MakeLoadscreenProgress({}, http, stats).httpPending, 2u);
}

// A side with nothing to do counts as full, which also avoids dividing by zero. With 90 of 100
// chunks and 1 of 2 HTTP files the shares are 90 and 50, so the result is 50. A share above 100 is
// capped, as with 300 of 200.
TEST(LoadscreenProgressPercent, IsTheSmallerShareAndFullWithNothingToDo) {
  const struct {
    uint64_t received, total;
    uint32_t pending, done;
    int expected;
  } cases[] = {
      {0, 0, 0, 0, 100},   // nothing at all
      {50, 200, 0, 0, 25},  // chunks only
      {0, 0, 3, 1, 25},     // HTTP only
      {90, 100, 1, 1, 50},  // HTTP behind
      {10, 100, 0, 9, 10},  // chunks behind
      {199, 200, 0, 0, 99}, // truncated, not rounded
      {300, 200, 0, 0, 100},  // more received than announced
      {300, 200, 0, 4, 100},
  };
  for (const auto& c : cases) {
    LoadscreenProgress p;
    p.received = c.received, p.total = c.total, p.httpPending = c.pending, p.httpDone = c.done;
    EXPECT_EQ(ProgressPercent(p), c.expected) << c.received << "/" << c.total << " " << c.done << "+" << c.pending;
  }
}

}  // namespace
}  // namespace qv::ui
