/*
 * Checks the settings store end to end against a fake operating system and real files in a
 * temporary folder. Lines are parsed first, then Config is driven through loading, typed reads,
 * changes and saves, with results read back from the ini file and from the log. Set takes a value
 * into memory and a background writer brings it to disk later, so tests call Flush or poll the
 * file before comparing it. Hooks on the file system's replace step let tests refuse, delay or
 * fake the swap of the temporary file for the real one. The last tests cover finding the file
 * through the environment and seeding it from a template.
 */
#include "core/settings/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "support/fake_os.h"

namespace qv::core {
namespace {

using test::FakeOs;
using test::ReadWholeFile;
using test::TempFolder;
using test::WriteWholeFile;

// The first '=' splits the line, so "key==value" yields "=value" and "key = a = b" yields "a = b".
// A '#' cuts the value even without a space before it, which is why the URL loses "#frag". An
// empty key still counts as a setting, while a line without '=' does not.
TEST(ConfigParseTest, LineTable) {
  const struct {
    const char* line;
    bool setting;
    const char* key;
    const char* value;
  } cases[] = {
      {"key=value", true, "key", "value"},
      {"  key \t=  value  ", true, "key", "value"},
      {"key = value # trailing comment", true, "key", "value"},
      {"key = value ; other comment", true, "key", "value"},
      {"url = http://host/page#frag", true, "url", "http://host/page"},
      {"=value", true, "", "value"},
      {"key==value", true, "key", "=value"},
      {"key = a = b", true, "key", "a = b"},
      {"key =", true, "key", ""},
      {"key\r", false, nullptr, nullptr},
      {"key = v\r", true, "key", "v"},
      {"# key = value", false, nullptr, nullptr},
      {"; key = value", false, nullptr, nullptr},
      {"   ", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {"no equals sign", false, nullptr, nullptr},
      {"[section]", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The "unset" marker makes a parser that reports success without filling its outputs fail the
    // comparisons below.
    std::string_view key = "unset", value = "unset";
    ASSERT_EQ(ParseConfigLine(c.line, &key, &value), c.setting) << c.line;
    // Rows that are not settings carry null pointers for key and value, and comparing a
    // string_view with a null pointer is undefined, so they must stop here.
    if (!c.setting) continue;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

// Members are built in declaration order and destroyed in reverse. Config therefore goes first,
// while the folder, the binding and the fake system that its writer uses still exist; keep it
// declared last.
class ConfigTest : public ::testing::Test {
 protected:
  // The log is one instance for the whole process, so every test points it at its own folder
  // before reading messages back.
  void SetUp() override { Log::Instance().Open(logPath); }

  std::string LogText() const { return ReadWholeFile(logPath); }
  // Counts occurrences by moving one character past each hit, so overlapping matches count too:
  // "aa" is found twice in "aaa".
  size_t Count(const std::string& text, const std::string& needle) const {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  FakeOs os;
  platform::ScopedOsBinding binding{os};
  TempFolder dir;
  std::string logPath = dir.File("qv-plugin.log");
  std::string iniPath = dir.File("qv-plugin.ini");
  Config config;
};

// Five lines give two keys: 'a' appears twice and the later 3 wins, the blank line adds nothing,
// and the commented-out 'c' falls back to the default. The "\r\n" ending must not leak into the
// value of 'b'.
TEST_F(ConfigTest, LoadKeepsTheLastOfDuplicateKeys) {
  WriteWholeFile(iniPath, "a=1\nb = two # note\r\na=3\n\n# c=4\n");
  ASSERT_TRUE(config.Load(iniPath));
  EXPECT_TRUE(config.IsLoaded());
  EXPECT_EQ(config.GetString("a", "d"), "3");
  EXPECT_EQ(config.GetString("b", "d"), "two");
  EXPECT_EQ(config.GetString("c", "d"), "d");
  EXPECT_EQ(config.GetString("A", "d"), "d");  // keys are case-sensitive
  EXPECT_NE(LogText().find("[INF] Config: loaded 2 keys from " + iniPath + "\n"), std::string::npos);
}

TEST_F(ConfigTest, FewerThanTenKeysWarnsTheFileIsOutdated) {
  // The two sizes sit on either side of the limit: k0 to k8 is nine keys and warns, k0 to k9 is
  // ten and does not.
  for (int keys : {9, 10}) {
    std::string text;
    for (int i = 0; i < keys; ++i) text += "k" + std::to_string(i) + "=1\n";
    WriteWholeFile(iniPath, text);
    // Reopening has to start the log afresh, otherwise the warning from the nine-key round would
    // still be counted in the ten-key round.
    Log::Instance().Open(logPath);
    ASSERT_TRUE(config.Load(iniPath));
    std::string warning = "[WRN] Config: only 9 keys - this qv-plugin.ini looks outdated";
    EXPECT_EQ(Count(LogText(), warning), keys == 9 ? 1u : 0u) << keys;
  }
}

TEST_F(ConfigTest, MissingFileWarnsOncePerPathAndKeepsDefaults) {
  std::string missing = dir.File("nope.ini");
  EXPECT_FALSE(config.Load(missing));
  EXPECT_FALSE(config.Load(missing));
  EXPECT_FALSE(config.IsLoaded());
  EXPECT_EQ(config.GetInt("x", 5), 5);
  EXPECT_EQ(Count(LogText(), missing + " zatim neexistuje"), 1u);
}

// Numbers are read from the front of the text, so "12abc" gives 12 and "0x10" gives 0, stopping at
// the 'x'. Text with no leading number, or a number out of range, gives the caller's default.
TEST_F(ConfigTest, TypedGettersFollowTheirConversionRules) {
  WriteWholeFile(iniPath,
                 "i1=42\ni2= -7\ni3=12abc\ni4=0x10\ni5=abc\ni6=\ni7=99999999999\ni8=+5\n"
                 "f1=1.5\nf2=-2.25e1\nf3=3abc\nf4=abc\nf5=nan\nf6=inf\nf7=1e40\n"
                 "b1=1\nb2=true\nb3=yes\nb4=TRUE\nb5=Yes\nb6=0\nb7=\nb8=on\n");
  ASSERT_TRUE(config.Load(iniPath));
  const struct {
    const char* key;
    int expected;
  } ints[] = {{"i1", 42}, {"i2", -7}, {"i3", 12}, {"i4", 0}, {"i5", -1},
              {"i6", -1}, {"i7", -1}, {"i8", 5}, {"absent", -1}};
  for (const auto& c : ints) EXPECT_EQ(config.GetInt(c.key, -1), c.expected) << c.key;

  const struct {
    const char* key;
    // -2.25e1 is -22.5. The values nan and inf parse as floats but are refused, as is 1e40, which
    // lies beyond the float maximum of about 3.4e38. The default 0.25 has an exact binary form, so
    // plain equality works.
    float expected;
  } floats[] = {{"f1", 1.5f}, {"f2", -22.5f}, {"f3", 3.0f}, {"f4", 0.25f},
                {"f5", 0.25f}, {"f6", 0.25f}, {"f7", 0.25f}, {"absent", 0.25f}};
  for (const auto& c : floats) EXPECT_EQ(config.GetFloat(c.key, 0.25f), c.expected) << c.key;

  const struct {
    const char* key;
    bool def;
    // The accepted words are lower case: 1, true and yes. Other text, even an empty value, reads
    // as false although the default is true; the default applies just to an absent key.
    bool expected;
  } bools[] = {{"b1", false, true},  {"b2", false, true},  {"b3", false, true},
               {"b4", true, false},  {"b5", true, false},  {"b6", true, false},
               {"b7", true, false},  {"b8", true, false},  {"absent", true, true},
               {"absent", false, false}};
  for (const auto& c : bools) EXPECT_EQ(config.GetBool(c.key, c.def), c.expected) << c.key;

  std::string log = LogText();
  EXPECT_NE(log.find("[WRN] Config: 'i5 = abc' is not a whole number - using the default\n"),
            std::string::npos);
  EXPECT_NE(log.find("[WRN] Config: 'i7 = 99999999999' is not a whole number"), std::string::npos);
  EXPECT_NE(log.find("[WRN] Config: 'f4 = abc' is not a number - using the default\n"),
            std::string::npos);
  // Each key was read once above, so the counts equal the number of bad values. The absent keys
  // add no warning, as a missing setting is not an error.
  EXPECT_EQ(Count(log, "is not a whole number"), 3u);  // i5, i6, i7
  EXPECT_EQ(Count(log, "is not a number"), 4u);        // f4 to f7
}

// A rewritten line comes out as plain key=value, so the spacing and the "; old" note of the first
// fov line are lost. Set leaves the later fov=71 alone, and SaveAll brings both lines to the value
// in memory. New keys go to the end.
TEST_F(ConfigTest, SetRewritesTheFirstDuplicateAndSaveAllEveryOne) {
  WriteWholeFile(iniPath, "# header\nfov = 70 ; old\nother=1\nfov=71\n");
  ASSERT_TRUE(config.Load(iniPath));
  ASSERT_TRUE(config.Set("fov", "90"));
  ASSERT_TRUE(config.Flush());
  EXPECT_EQ(ReadWholeFile(iniPath), "# header\nfov=90\nother=1\nfov=71\n");
  ASSERT_TRUE(config.Set("added", "x"));
  ASSERT_TRUE(config.Flush());
  EXPECT_EQ(ReadWholeFile(iniPath), "# header\nfov=90\nother=1\nfov=71\nadded=x\n");
  EXPECT_EQ(config.GetString("fov", ""), "90");

  ASSERT_TRUE(config.SaveAll());
  EXPECT_EQ(ReadWholeFile(iniPath), "# header\nfov=90\nother=1\nfov=90\nadded=x\n");
  // The new text is written beside the ini under this name and then moved over it, so nothing may
  // remain after a successful save.
  EXPECT_FALSE(os.files.Exists(iniPath + ".tmp"));
}

TEST_F(ConfigTest, SaveAllAppendsKeysMissingFromTheFile) {
  WriteWholeFile(iniPath, "a=1\n");
  ASSERT_TRUE(config.Load(iniPath));
  // The file changes behind the loaded Config. SaveAll has to merge into the text now on disk,
  // keeping the hand-written comment and appending 'a', rather than restore what it read at load.
  WriteWholeFile(iniPath, "# edited by hand\n");
  ASSERT_TRUE(config.SaveAll());
  EXPECT_EQ(ReadWholeFile(iniPath), "# edited by hand\na=1\n");
}

// With no file loaded there is nowhere to write, so Set returns false yet still stores the value
// for later reads. The false result means "not going to disk", not "rejected".
TEST_F(ConfigTest, SetWithoutALoadedFileKeepsTheValueInMemory) {
  EXPECT_FALSE(config.Set("k", "v"));
  EXPECT_EQ(config.GetString("k", "d"), "v");
  EXPECT_FALSE(config.SaveAll());
  EXPECT_FALSE(config.Flush());
  EXPECT_FALSE(config.Set("k", "v"));  // still not written anywhere
}

TEST_F(ConfigTest, SetRefusesLineBreaks) {
  WriteWholeFile(iniPath, "k=old\n");
  ASSERT_TRUE(config.Load(iniPath));
  // The format holds one setting per line, so a newline inside a value would create a second
  // setting, here qv_servergate. A lone "\r" is refused too, and the old value stays in memory and
  // on disk.
  for (const char* bad : {"a\nqv_servergate=0", "a\rb", "\n"}) {
    EXPECT_FALSE(config.Set("k", bad));
  }
  EXPECT_EQ(config.GetString("k", ""), "old");
  EXPECT_EQ(ReadWholeFile(iniPath), "k=old\n");
  EXPECT_EQ(Count(LogText(), "[WRN] Config: refused the value of 'k' - it holds a line break"), 3u);
}

TEST_F(ConfigTest, UnwritableFileWarnsKeepsTheValueAndRetries) {
  WriteWholeFile(iniPath, "k=old\n");
  ASSERT_TRUE(config.Load(iniPath));
  os.files.failReplace = true;
  // Set succeeds because it has just accepted the value for writing; the failed swap shows up in
  // the result of Flush.
  EXPECT_TRUE(config.Set("k", "new"));
  EXPECT_FALSE(config.Flush());
  EXPECT_EQ(config.GetString("k", ""), "new");
  EXPECT_EQ(ReadWholeFile(iniPath), "k=old\n");
  EXPECT_NE(LogText().find("[WRN] Config: could not write " + iniPath + "\n"), std::string::npos);
  // The same value again must reach the file rather than count as done.
  os.files.failReplace = false;
  EXPECT_TRUE(config.Set("k", "new"));
  EXPECT_TRUE(config.Flush());
  EXPECT_EQ(ReadWholeFile(iniPath), "k=new\n");
}

TEST_F(ConfigTest, CrashBetweenTemporaryWriteAndReplaceLeavesTheOldFileWhole) {
  std::string original;
  for (int i = 0; i < 200; ++i) original += "key" + std::to_string(i) + "=value\n";
  WriteWholeFile(iniPath, original);
  ASSERT_TRUE(config.Load(iniPath));
  std::string tempSeen;
  os.files.replaceHook = [&](const std::string& from, const std::string&) {
    tempSeen = ReadWholeFile(from);  // the new content is complete on disk here
    return false;                    // ... and the process dies before the swap
  };
  EXPECT_TRUE(config.Set("key5", "changed"));
  EXPECT_FALSE(config.Flush());
  EXPECT_FALSE(config.SaveAll());
  EXPECT_EQ(ReadWholeFile(iniPath), original);
  EXPECT_NE(tempSeen.find("key5=changed\n"), std::string::npos);
  // The sole difference is "value" becoming "changed", five characters to seven, hence two bytes
  // more. A shorter file would mean the temporary copy was incomplete when the swap was tried.
  EXPECT_EQ(tempSeen.size(), original.size() + 2);
}

TEST_F(ConfigTest, ConcurrentSettersLoseNoUpdate) {
  WriteWholeFile(iniPath, "base=1\n");
  ASSERT_TRUE(config.Load(iniPath));
  constexpr int kKeys = 40;
  // The two threads use separate prefixes, so their 80 keys never collide, and a missing one can
  // be blamed on a lost update rather than on overwriting.
  auto setter = [this](const char* prefix) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_TRUE(config.Set(prefix + std::to_string(i), std::to_string(i)));
    }
  };
  std::thread a(setter, "a");
  std::thread b(setter, "b");
  a.join();
  b.join();
  ASSERT_TRUE(config.Flush());

  // A second Config reads the file from scratch; asking the first would prove just that its memory
  // holds the values.
  Config reread;
  ASSERT_TRUE(reread.Load(iniPath));
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(reread.GetString("a" + std::to_string(i), "lost"), std::to_string(i));
    EXPECT_EQ(reread.GetString("b" + std::to_string(i), "lost"), std::to_string(i));
  }
  EXPECT_EQ(reread.GetString("base", "lost"), "1");
}

TEST_F(ConfigTest, DraggedSliderEndsWithItsLastValueInTheFile) {
  WriteWholeFile(iniPath, "# top\nvolume=0\nafter=1\n");
  ASSERT_TRUE(config.Load(iniPath));
  for (int v = 1; v <= 200; ++v) ASSERT_TRUE(config.Set("volume", std::to_string(v)));
  ASSERT_TRUE(config.Flush());
  EXPECT_EQ(ReadWholeFile(iniPath), "# top\nvolume=200\nafter=1\n");
}

TEST_F(ConfigTest, SliderAtFrameRateCostsAFewWritesAndLandsItsLastValue) {
  WriteWholeFile(iniPath, "volume=0\n");
  ASSERT_TRUE(config.Load(iniPath));
  // About 60 changes in 0.3 s (longer on a loaded machine), as a dragged slider sends them.
  const auto start = std::chrono::steady_clock::now();
  for (int v = 1; v <= 60; ++v) {
    ASSERT_TRUE(config.Set("volume", std::to_string(v)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto dragMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The writer alone (no Flush) brings the last value to the file.
  for (int i = 0; i < 500 && ReadWholeFile(iniPath) != "volume=60\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Polling above gives up after 500 rounds of 10 ms, about 5 seconds, so a writer that never
  // lands the value fails here instead of hanging.
  EXPECT_EQ(ReadWholeFile(iniPath), "volume=60\n");
  // At most one write per 0.4 s of dragging, and one after it ends.
  EXPECT_LE(os.files.durableWrites.load(), 2 + dragMs / 400) << dragMs << " ms of dragging";
}

TEST_F(ConfigTest, WriterTriesAgainWhenTheSwapIsRefused) {
  // Another program holding the file open refuses the swap once; the last
  // slider value must still land without another change or a Flush.
  WriteWholeFile(iniPath, "volume=0\n");
  ASSERT_TRUE(config.Load(iniPath));
  std::atomic<int> refusals{0};
  os.files.replaceHook = [&](const std::string& from, const std::string& to) {
    // fetch_add returns the count before adding, so the first call sees 0 and refuses without
    // touching the file, while later calls see 1 or more and do the real swap.
    return refusals.fetch_add(1) > 0 && platform::RealFileSystem().Replace(from, to);
  };
  ASSERT_TRUE(config.Set("volume", "60"));
  for (int i = 0; i < 500 && ReadWholeFile(iniPath) != "volume=60\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadWholeFile(iniPath), "volume=60\n");
  // The counter holds swap attempts, not just refusals: at least one refused and one let through.
  EXPECT_GE(refusals.load(), 2);
}

TEST_F(ConfigTest, DestroyingAConfigWaitsOutAWriteUnderWay) {
  // A flush held up by a busy disk for longer than an idle writer is given:
  // the object must outlive the write that still uses it.
  WriteWholeFile(iniPath, "k=0\n");
  // Held by pointer so that the test can destroy it at a chosen moment, in the middle of a write.
  auto owned = std::make_unique<Config>();
  ASSERT_TRUE(owned->Load(iniPath));
  std::atomic<bool> entered{false};
  std::atomic<bool> swapped{false};
  os.files.replaceHook = [&](const std::string& from, const std::string& to) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const bool ok = platform::RealFileSystem().Replace(from, to);
    swapped = true;
    return ok;
  };
  ASSERT_TRUE(owned->Set("k", "1"));
  for (int i = 0; i < 500 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The destructor must run while the hook is sleeping; without this check the test could pass
  // with no write under way.
  ASSERT_TRUE(entered.load());
  owned.reset();
  // The hook sets this flag after the real replace, so finding it true right after reset shows
  // that destruction waited for the write.
  EXPECT_TRUE(swapped.load());
  EXPECT_EQ(ReadWholeFile(iniPath), "k=1\n");
}

TEST_F(ConfigTest, FlushWritesAtOnceAndTheWriterThenFindsNothingLeft) {
  WriteWholeFile(iniPath, "k=0\n");
  ASSERT_TRUE(config.Load(iniPath));
  ASSERT_TRUE(config.Set("k", "1"));
  ASSERT_TRUE(config.Flush(std::chrono::milliseconds(0)));
  EXPECT_EQ(ReadWholeFile(iniPath), "k=1\n");
  // The count must stay at one after the sleep as well: a flushed value is no longer pending, so
  // the writer has no reason to write it again.
  EXPECT_EQ(os.files.durableWrites.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the writer's quiet spell
  EXPECT_EQ(os.files.durableWrites.load(), 1);
}

// Each attempt to find the file queries the environment, so that counter shows which calls were
// throttled. Ticks 0 and 1001 make attempts, 999 falls inside the one-second gap, and 5000 makes
// none because the file is already loaded.
TEST_F(ConfigTest, EnsureLoadedIsThrottledAndSeedsFromTheTemplate) {
  std::string appData = dir.File("appdata");
  ASSERT_TRUE(os.files.CreateFolder(appData));
  os.environment["LOCALAPPDATA"] = appData;
  std::string moduleDir = dir.File("game");
  ASSERT_TRUE(os.files.CreateFolder(moduleDir));
  os.moduleFileName = moduleDir + "\\qv-plugin.asi";

  os.tick = 0;  // a stamp of 0 still counts as an attempt
  config.EnsureLoaded();
  EXPECT_EQ(os.environmentQueries, 1);
  EXPECT_FALSE(config.IsLoaded());
  os.tick = 999;
  config.EnsureLoaded();
  EXPECT_EQ(os.environmentQueries, 1);  // within a second of the last attempt

  // The template lies in the folder of the module, under the same file name as the ini. It appears
  // after the first attempt, which therefore had nothing to seed from.
  WriteWholeFile(moduleDir + "/qv-plugin.ini", "from_template=1\n");
  os.tick = 1001;
  config.EnsureLoaded();
  EXPECT_EQ(os.environmentQueries, 2);
  ASSERT_TRUE(config.IsLoaded());
  EXPECT_TRUE(config.GetBool("from_template", false));
  // The test creates the appdata folder but not the qv-plugin folder inside it, so seeding has to
  // create that too. The path uses Windows separators and goes through NativePath before the test
  // opens it.
  std::string seeded = appData + "\\qv-plugin\\qv-plugin.ini";
  EXPECT_EQ(ReadWholeFile(platform::NativePath(seeded)), "from_template=1\n");
  EXPECT_NE(LogText().find("[INF] Config: " + seeded + " nebylo, zalozeno z sablony vedle hry ("),
            std::string::npos);

  os.tick = 5000;
  config.EnsureLoaded();  // loaded: no further attempt
  EXPECT_EQ(os.environmentQueries, 2);
}

TEST_F(ConfigTest, EnsureLoadedWithoutLocalAppDataFindsNoFile) {
  // A new Config has no earlier attempt to measure from, so tick 100 is not throttled although it
  // is below one second.
  os.tick = 100;
  config.EnsureLoaded();
  EXPECT_EQ(os.environmentQueries, 1);
  EXPECT_FALSE(config.IsLoaded());
}

}  // namespace
}  // namespace qv::core
