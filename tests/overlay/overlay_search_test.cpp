// Search over the settings window: folding, scoring, ranking, the result
// path, the index self-check, and the static tables against a typed copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixes/patches/patch_table.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/overlay_search.h"
#include "overlay/window/window_tables.h"
#include "support/log_capture.h"

namespace qv::overlay {
namespace {

std::vector<std::string> Words(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

// Each character becomes one byte, whatever its length in UTF-8: a letter of the table becomes its
// ASCII letter, any other letter becomes 0x7F, and a sign becomes a space. "a – b" therefore gives
// three spaces, two of its own and one for the dash.
TEST(Fold, LowersAndStripsCzechLettersOneBytePerCharacter) {
  struct Case {
    const char* text;
    const char* folded;
  };
  for (const Case c : {Case{"PŘEHLED", "prehled"}, Case{"č", "c"}, Case{"Žluťoučký kůň úpěl ďábelské ódy", "zlutoucky kun upel dabelske ody"},
                       Case{"a – b", "a   b"}, Case{"FPS 60 144", "fps 60 144"}, Case{"HUD & Síť", "hud & sit"},
                       Case{"ÁÉÍÓÚÝ", "aeiouy"}, Case{"€ß", " \x7F"}, Case{"😀x", " x"}, Case{"", ""},
                       // Letters outside the table stay letters that match nothing.
                       Case{"Ωmega пакет", "\x7Fmega \x7F\x7F\x7F\x7F\x7F"}, Case{"a→b", "a b"},
                       // The two signs amid the Latin-1 letters divide words; their neighbours stay letters.
                       Case{"2×3÷4", "2 3 4"}, Case{"Ö×Ø÷ø", "\x7F \x7F \x7F"}})
    EXPECT_EQ(OverlaySearch::Fold(c.text), c.folded) << c.text;
  // A null text folds to the empty string, so callers need no check of their own.
  EXPECT_EQ(OverlaySearch::Fold(nullptr), "");
}

// Each case sits at the end of its own heap block, so a read past the
// terminator is a sanitizer error rather than a silent one.
TEST(Fold, MalformedSequencesStayInsideTheText) {
  struct Case {
    std::vector<char> bytes;  // without the terminator
    const char* folded;
  };
  // A lead byte whose sequence is cut or broken gives one space and reading goes on at the next
  // byte. For E2 28 A1 that is a space, then "(" copied as it is, then the stray A1 copied too.
  const Case cases[] = {
      {{'a', '\xC3'}, "a "},                   // a lead byte before the terminator
      {{'\xF0'}, " "},                         // a four-byte lead alone
      {{'\xF0', '\x9F'}, " \x9F"},             // cut after one continuation
      {{'\xE2', '\x28', '\xA1'}, " (\xA1"},    // the second byte is no continuation
      {{'\xC3', '\xA1', '\xC3'}, "a "},        // a good letter, then a cut one
      {{'\x80', 'A'}, "\x80" "a"},             // a lone continuation is copied
      {{'\xFF', '\xFF', '\xFF', '\xFF'}, "    "},
  };
  for (const Case& c : cases) {
    // The block is exactly the text plus its terminator; a roomier buffer would hide a read past
    // the end.
    std::unique_ptr<char[]> text(new char[c.bytes.size() + 1]);
    std::memcpy(text.get(), c.bytes.data(), c.bytes.size());
    text[c.bytes.size()] = '\0';
    const std::string folded = OverlaySearch::Fold(text.get());
    EXPECT_EQ(folded, c.folded);
    // Folding may shorten a text but must not lengthen it.
    EXPECT_LE(folded.size(), c.bytes.size());
  }
}

// A hit starts from 700 in the title or 300 in the body, loses its position and gains 30 after a
// space. "hud" in "server hud" stands at 7, so 700 - 7 + 30 = 723; a hit at 0 gains 60 instead.
// The body case with "z" at 60 loses only 40, the cap on the loss. Words add up, as in 760 + 321,
// and one word found nowhere fails the whole query.
TEST(Score, TitleAndBodyHitsByPosition) {
  struct Case {
    std::vector<std::string> words;
    const char* title;
    std::string body;
    bool matched;
    int32_t score;
  };
  const Case cases[] = {
      {Words({"pre"}), "prehled", "", true, 760},                     // title at 0
      {Words({"hud"}), "server hud", "", true, 700 - 7 + 30},         // after a space
      {Words({"erv"}), "server hud", "", true, 700 - 1},              // inside a word
      {Words({"cap"}), "overview", "download cap", true, 300 - 9 + 30},
      {Words({"z"}), "a", std::string(60, 'x') + "z", true, 300 - 40},
      {Words({"assets"}), "x", "assets cache", true, 360},             // body at 0
      {Words({"pre", "cap"}), "prehled", "download cap", true, 760 + 321},
      {Words({"pre", "nowhere"}), "prehled", "download cap", false, 0},
      {Words({"longer than title"}), "short", "", false, 0},
  };
  for (const Case& c : cases) {
    int32_t score = -1;
    EXPECT_EQ(OverlaySearch::Score(c.words, c.title, c.body, &score), c.matched) << c.words[0];
    // The score is compared only after a match; for a miss the test makes no demand on what is
    // left in it.
    if (c.matched) {
      EXPECT_EQ(score, c.score) << c.words[0];
    }
  }
}

// Sets a poor title hit, 60 bytes in and inside a word, against the best body hit, at position 0,
// which scores 360.
TEST(Score, ATitleHitOutranksAnyBodyHit) {
  int32_t title = 0, body = 0;
  const std::vector<std::string> w = Words({"log"});
  ASSERT_TRUE(OverlaySearch::Score(w, std::string(60, 'x') + "log", "", &title));
  ASSERT_TRUE(OverlaySearch::Score(w, "x", "log", &body));
  EXPECT_GT(title, body);
}

std::vector<SearchResult> RunQuery(const char* q, bool czech = true) {
  // The list starts with one dummy entry, so a Run that only appended would return one result too
  // many, and an empty query would not come back empty.
  std::vector<SearchResult> out{SearchResult{}};  // Run clears what was there
  OverlaySearch::Run(q, czech, &out);
  return out;
}

TEST(Run, CaseAndDiacriticsDoNotMatter) {
  for (const char* q : {"prehled", "PŘEHLED", "Přehled", "PREHLED"}) {
    // The language flag must not narrow the search: Czech and English spellings are found under
    // both settings.
    for (bool czech : {true, false}) {
      const std::vector<SearchResult> r = RunQuery(q, czech);
      ASSERT_EQ(r.size(), 2u) << q;
      // Two cards bear this title, on tabs 0 and 2. Their scores are equal, so they come back in
      // table order.
      EXPECT_EQ(r[0].tab, 0);
      EXPECT_EQ(r[1].tab, 2);
      EXPECT_STREQ(r[0].titleEn, "OVERVIEW");
      EXPECT_STREQ(r[1].cardTitleCz, "PŘEHLED");
    }
  }
}

TEST(Run, FpsFindsTheOptionAndEveryPatchMentioningIt) {
  // The result list is capped, so the exact comparison at the end of this test holds only while
  // the matches for "fps" fit under kMaxSearchResults.
  const std::vector<SearchResult> r = RunQuery("fps", false);
  std::set<std::string> patches;
  bool option = false;
  for (const SearchResult& s : r) {
    if (s.patchId != nullptr) patches.insert(s.patchId);
    if (std::strcmp(s.titleEn, "Frame rate limit") == 0) {
      option = true;
      EXPECT_EQ(s.tab, 4);
      EXPECT_STREQ(s.cardTitleEn, "");
    }
  }
  EXPECT_TRUE(option);
  // Every catalogue row whose texts hold "fps" in any case, and no other.
  std::set<std::string> expected;
  for (const fixes::PatchRow& p : fixes::PatchRows()) {
    std::string all = std::string(p.nameCz) + p.nameEn + p.descCz + p.descEn + p.id;
    // std::tolower is undefined for negative values, and the bytes of Czech letters are negative
    // where char is signed, hence the cast to unsigned char.
    for (char& ch : all) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (all.find("fps") != std::string::npos) expected.insert(p.id);
  }
  // An empty expectation would make the comparison below pass for a search that finds no patch at
  // all.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(patches, expected);
}

// Rows are passed over by the bytes and byte pairs a query holds: every row
// holding the query must still come back, whatever bytes it is made of.
TEST(Run, EveryPatchHoldingAPatchIdOrAPieceOfItIsFound) {
  for (const fixes::PatchRow& row : fixes::PatchRows()) {
    const std::string id = row.id;
    // For "muzzleflash" the queries are the whole id, "mu", "eflash" and "ash". The last piece
    // needs an id of at least three bytes: with a shorter one the subtraction wraps and substr
    // throws.
    for (const std::string& q : {id, id.substr(0, 2), id.substr(id.size() / 2), id.substr(id.size() - 3)}) {
      // A query under two bytes is answered with nothing by design, so it cannot be held against
      // the expected set.
      if (q.size() < 2) continue;
      std::set<std::string> expected;
      for (const fixes::PatchRow& p : fixes::PatchRows()) {
        const std::string all = std::string(p.nameCz) + " " + p.nameEn + " " + p.descCz + " " + p.descEn + " " + p.id;
        // Both sides are folded, as in the search itself. This plain substring scan over every row
        // is the reference that the quicker search must agree with.
        if (OverlaySearch::Fold(all.c_str()).find(OverlaySearch::Fold(q.c_str())) != std::string::npos)
          expected.insert(p.id);
      }
      ASSERT_FALSE(expected.empty()) << q;
      std::vector<SearchResult> r;
      OverlaySearch::Run(q.c_str(), false, &r);
      std::set<std::string> patches;
      for (const SearchResult& s : r)
        if (s.patchId != nullptr) patches.insert(s.patchId);
      // Below the cap the sets must be equal. At the cap some matches may have been cut off, so it
      // can only be asked that nothing wrong was returned.
      if (r.size() < kMaxSearchResults)
        EXPECT_EQ(patches, expected) << q;
      else
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), patches.begin(), patches.end())) << q;
    }
  }
}

TEST(Run, ShortOrEmptyQueriesAndUnmatchedWordsGiveNothing) {
  // "Ř" is two bytes in UTF-8 but folds to one, so the minimum length applies to the folded text.
  // In the last worded query "prehled" alone would match, yet "zzzqqq" must sink it.
  for (const char* q : std::initializer_list<const char*>{"", "a", " ", "     ", "Ř", "prehled zzzqqq", nullptr})
    EXPECT_TRUE(RunQuery(q).empty()) << (q ? q : "(null)");
}

// Typed in Cyrillic or Greek, or with such a word beside a Latin one: no
// result, rather than whatever the Latin part or "e" inside the word matches.
TEST(Run, WordsInOtherScriptsMatchNothing) {
  // These two queries show that the Latin parts do find something by themselves; without them the
  // empty results below would prove little.
  ASSERT_FALSE(RunQuery("fps").empty());
  ASSERT_FALSE(RunQuery("e e").empty());
  // Foreign letters fold to 0x7F rather than to a space. "eщe" thus stays one word that matches
  // nothing, where a space would split it into two matching "e" words.
  for (const char* q : {"пакет", "fps пакет", "пакет fps", "ελληνικά", "fps ω", "eщe e", "Ωe e"})
    EXPECT_TRUE(RunQuery(q).empty()) << q;
}

TEST(Run, KeepsTheBestTwentyFourInStableOrder) {
  // "e" alone is too short; "e e" matches nearly everything.
  std::vector<SearchResult> all;
  const char* q = "e e";
  OverlaySearch::Run(q, false, &all);
  // The query must fill the list to the cap, otherwise the ordering checks would not cover a cut
  // list.
  ASSERT_EQ(all.size(), kMaxSearchResults);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].score, all[i].score) << i;
  // Equal scores keep cards before options before patches, each in table order.
  auto rank = [](const SearchResult& s) {
    // Ranks are cards by table index, then 500 for an option, then 1000 plus the catalogue index
    // for a patch. The gaps keep the three groups apart while the card table stays under 500 rows.
    if (s.patchId != nullptr) {
      const auto rows = fixes::PatchRows();
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == s.patchId) return 1000 + static_cast<int>(i);
    }
    // The titles are compared by address, so a result has to carry the table's own pointer. The
    // tab is needed as well, since two cards are titled OVERVIEW.
    for (size_t i = 0; i < std::size(kCards); ++i)
      if (kCards[i].titleEn == s.titleEn && kCards[i].tab == s.tab) return static_cast<int>(i);
    return 500;
  };
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i - 1].score == all[i].score) {
      // Strictly less, so the same entry listed twice in a row with one score fails too.
      EXPECT_LT(rank(all[i - 1]), rank(all[i])) << i;
    }
}

// Czech has one form for 1, another for 2 to 4 and a third for 0 and from 5 up, and the cases
// stand on both sides of each border.
TEST(CountText, EnglishSingularAndCzechThreeForms) {
  struct Case {
    int n;
    bool czech;
    const char* text;
  };
  for (const Case c : {Case{1, false, "1 result"}, Case{2, false, "2 results"}, Case{24, false, "24 results"},
                       Case{1, true, "1 v\xC3\xBDsledek"}, Case{2, true, "2 v\xC3\xBDsledky"},
                       Case{4, true, "4 v\xC3\xBDsledky"}, Case{5, true, "5 v\xC3\xBDsledk\xC5\xAF"},
                       Case{0, true, "0 v\xC3\xBDsledk\xC5\xAF"}})
    EXPECT_EQ(OverlaySearch::CountText(c.n, c.czech), c.text) << c.n << c.czech;
}

// A sub-tab outside the tab's own list is dropped and the tab's name stands alone: Connection has
// sub-tabs 0 to 2, so sub 3 gives just "Connection". An unknown tab gives an empty path.
TEST(ResultPath, TabAndSubTabNamesInEitherLanguage) {
  struct Case {
    int32_t tab, sub;
    bool czech;
    const char* path;
  };
  for (const Case c : {Case{5, 2, false, "Settings › HUD & Net"}, Case{5, 2, true, "Nastavení › HUD & Síť"},
                       Case{3, 1, true, "Připojení › Sync hráčů"}, Case{3, 3, false, "Connection"},
                       Case{5, 6, false, "Settings"}, Case{4, -1, true, "Opravy"}, Case{2, 0, false, "Players"},
                       Case{9, 0, false, ""}, Case{-1, -1, true, ""}}) {
    SearchResult r;
    r.tab = c.tab;
    r.sub = c.sub;
    EXPECT_EQ(OverlaySearch::ResultPath(r, c.czech), c.path) << c.tab << "/" << c.sub;
  }
}

// The card map the pages draw: tab, sub-tab, English and Czech titles.
struct MapCard {
  // A sub of -1 marks a card on a tab that is not divided into sub-tabs.
  int32_t tab, sub;
  const char* en;
  const char* cz;
};
// Kept by hand and in the order of kCards, because the table test compares the two index by index.
// A card added there needs its row here at the same place.
constexpr MapCard kCardMap[] = {
    {0, -1, "OVERVIEW", "PŘEHLED"},
    {0, -1, "ACTIVE DOWNLOADS", "PROBÍHAJÍCÍ STAHOVÁNÍ"},
    {1, -1, "EXTENDED ACTORS", "ROZŠÍŘENÍ ACTOŘI"},
    {2, -1, "OVERVIEW", "PŘEHLED"},
    {3, 0, "SESSION", "RELACE"},
    {3, 0, "RPC TRAFFIC", "RPC PROVOZ"},
    {3, 1, "PEER SYNC (PLUGIN)", "SYNC HRÁČŮ (PLUGIN)"},
    {3, 2, "SERVER HUD / STATE", "SERVER HUD / STAV"},
    {3, 2, "UPDATE", "AKTUALIZACE"},
    {4, -1, "LARGE ADDRESS AWARE (LAA)", "VELKÝ ADRESNÍ PROSTOR (LAA)"},
    {5, 0, "LANGUAGE", "JAZYK"},
    {5, 0, "DISPLAY", "ZOBRAZENÍ"},
    {5, 0, "MODELS", "MODELY"},
    {5, 0, "KEYBINDS", "KLÁVESY"},
    {5, 1, "GRAPHICS PRESETS", "GRAFICKÉ PRESETY"},
    {5, 1, "GAME SPLASH SCREEN", "ÚVODNÍ OBRAZOVKA HRY"},
    {5, 1, "COMBAT", "COMBAT"},
    {5, 2, "INTEGRATIONS", "INTEGRACE"},
    {5, 2, "CONNECTION", "PŘIPOJENÍ"},
    {5, 2, "HUD & NETWORK", "HUD & SÍŤ"},
    {5, 3, "SCREENSHOTS & RECORDING", "SNÍMKY & ZÁZNAM"},
    {5, 3, "HOTKEYS", "KLÁVESY"},
    {5, 3, "QUALITY", "KVALITA"},
    {5, 4, "SYSTEM", "SYSTÉM"},
    {5, 5, "ABOUT", "O PLUGINU"},
};

class IndexCheckTest : public ::testing::Test {
 protected:
  // Titles already warned about are remembered outside the fixture, so they are cleared before and
  // after each test; otherwise a warning given in one test would be swallowed in the next.
  void SetUp() override { OverlaySearch::ResetWarningsForTest(); }
  void TearDown() override {
    // The page position is global too; -1 means that no page is being drawn.
    PageTab = -1;
    PageSubTab = -1;
    OverlaySearch::ResetWarningsForTest();
  }
  test::LogCapture log;
};

TEST_F(IndexCheckTest, TheLogsCardWarnsOncePerLanguage) {
  PageTab = 5;
  PageSubTab = 4;
  // Repeats the call as a page does on each frame; the three calls must leave one log line. The
  // Czech title counts as a card of its own and gets its own warning.
  for (int frame = 0; frame < 3; ++frame) OverlaySearch::CheckCardIndexed("LOGS");
  for (int frame = 0; frame < 3; ++frame) OverlaySearch::CheckCardIndexed("LOGY");
  EXPECT_EQ(log.Count("[WRN]OverlaySearch: card 'LOGS' (tab 5, sub 4) is not in the search index - add a row to "
                      "kCards in overlay_search or it cannot be found"),
            1u);
  EXPECT_EQ(log.Count("[WRN]OverlaySearch: card 'LOGY' (tab 5, sub 4)"), 1u);
}

TEST_F(IndexCheckTest, EveryOtherCardOfTheMapIsIndexedWhereItIsDrawn) {
  for (const MapCard& c : kCardMap) {
    PageTab = c.tab;
    PageSubTab = c.sub;
    // Either title may be the one drawn, depending on the language, so both have to be known at
    // this position.
    OverlaySearch::CheckCardIndexed(c.en);
    OverlaySearch::CheckCardIndexed(c.cz);
  }
  EXPECT_EQ(log.Count("OverlaySearch:"), 0u);
  // The same title under another tab or sub-tab is not the same card.
  PageTab = 5;
  PageSubTab = 0;
  OverlaySearch::CheckCardIndexed("SESSION");
  // A card without a title is passed over silently, whether the pointer is null or the text empty.
  OverlaySearch::CheckCardIndexed(nullptr);
  OverlaySearch::CheckCardIndexed("");
  // With no page set there is no position to check against, so even an unknown title stays quiet.
  // The total of one below is the SESSION warning alone.
  PageTab = -1;
  OverlaySearch::CheckCardIndexed("NOT A CARD");
  EXPECT_EQ(log.Count("OverlaySearch:"), 1u);
  EXPECT_EQ(log.Count("card 'SESSION' (tab 5, sub 0)"), 1u);
}

TEST(Tables, CardsMatchTheCardMapInOrder) {
  // An ASSERT, since the loop uses one index for both arrays and would run past the shorter one.
  ASSERT_EQ(std::size(kCards), std::size(kCardMap));
  for (size_t i = 0; i < std::size(kCards); ++i) {
    EXPECT_EQ(kCards[i].tab, kCardMap[i].tab) << i;
    EXPECT_EQ(kCards[i].sub, kCardMap[i].sub) << i;
    EXPECT_STREQ(kCards[i].titleEn, kCardMap[i].en) << i;
    EXPECT_STREQ(kCards[i].titleCz, kCardMap[i].cz) << i;
    // An empty keyword text would leave the card to be found by its titles alone.
    EXPECT_GT(std::strlen(kCards[i].keywordsCz), 0u) << i;
    EXPECT_GT(std::strlen(kCards[i].keywordsEn), 0u) << i;
  }
  // Row 23 is the SYSTEM card. Its full text is pinned, as is that of row 0, to show a keyword
  // lost or reordered.
  EXPECT_STREQ(kCards[23].keywordsCz,
               "Kontrola aktualizací při startu Stahovat aktualizace automaticky Reportér pádů minidump Webová "
               "načítací obrazovka NUI stránka připojování");
  EXPECT_STREQ(kCards[0].keywordsEn, "Assets Cache size Download cap game connection unlimited");
}

TEST(Tables, FoldLettersAreTheCzechLettersInOrder) {
  struct Letter {
    const char* utf8;
    char ascii;
  };
  constexpr Letter kTyped[] = {{"á", 'a'}, {"Á", 'a'}, {"č", 'c'}, {"Č", 'c'}, {"ď", 'd'}, {"Ď", 'd'},
                               {"é", 'e'}, {"É", 'e'}, {"ě", 'e'}, {"Ě", 'e'}, {"í", 'i'}, {"Í", 'i'},
                               {"ň", 'n'}, {"Ň", 'n'}, {"ó", 'o'}, {"Ó", 'o'}, {"ř", 'r'}, {"Ř", 'r'},
                               {"š", 's'}, {"Š", 's'}, {"ť", 't'}, {"Ť", 't'}, {"ú", 'u'}, {"Ú", 'u'},
                               {"ů", 'u'}, {"Ů", 'u'}, {"ý", 'y'}, {"Ý", 'y'}, {"ž", 'z'}, {"Ž", 'z'}};
  ASSERT_EQ(std::size(kFoldLetters), std::size(kTyped));
  for (size_t i = 0; i < std::size(kTyped); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(kTyped[i].utf8);
    // Decodes a two-byte UTF-8 sequence: "á" is C3 A1, so 3 << 6 | 0x21 = 0xE1. All the letters
    // typed above are two bytes long; a three-byte one would come out wrong here.
    const uint32_t cp = (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    EXPECT_EQ(kFoldLetters[i].codePoint, cp) << kTyped[i].utf8;
    EXPECT_EQ(kFoldLetters[i].letter, static_cast<uint32_t>(kTyped[i].ascii)) << kTyped[i].utf8;
  }
}

TEST(Tables, TabAndSubTabNames) {
  constexpr const char* kTabs[][2] = {{"Assety", "Assets"},       {"Actoři", "Actors"}, {"Hráči", "Players"},
                                      {"Připojení", "Connection"}, {"Opravy", "Patches"}, {"Nastavení", "Settings"},
                                      {"Developer", "Developer"}};
  ASSERT_EQ(std::size(kTabNames), std::size(kTabs));
  for (size_t i = 0; i < std::size(kTabs); ++i) {
    // The id equals the row's index, so a tab number can serve to index the table.
    EXPECT_EQ(kTabNames[i].id, static_cast<int32_t>(i));
    EXPECT_STREQ(kTabNames[i].cz, kTabs[i][0]);
    EXPECT_STREQ(kTabNames[i].en, kTabs[i][1]);
  }
  constexpr const char* kSettings[][2] = {{"Obecné", "General"}, {"Vzhled", "Visual"}, {"HUD & Síť", "HUD & Net"},
                                          {"Snímky", "Captures"}, {"Systém", "System"}, {"O pluginu", "About"}};
  ASSERT_EQ(std::size(kSettingsSubTabs), std::size(kSettings));
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    EXPECT_STREQ(kSettingsSubTabs[i].cz, kSettings[i][0]);
    EXPECT_STREQ(kSettingsSubTabs[i].en, kSettings[i][1]);
  }
  constexpr const char* kConnection[][2] = {{"Relace", "Session"}, {"Sync hráčů", "Peer sync"}, {"Server", "Server"}};
  ASSERT_EQ(std::size(kConnectionSubTabs), std::size(kConnection));
  for (size_t i = 0; i < std::size(kConnection); ++i) {
    EXPECT_STREQ(kConnectionSubTabs[i].cz, kConnection[i][0]);
    EXPECT_STREQ(kConnectionSubTabs[i].en, kConnection[i][1]);
  }
  ASSERT_EQ(std::size(kOptionRows), 1u);
  EXPECT_EQ(kOptionRows[0].tab, 4);
  EXPECT_EQ(kOptionRows[0].sub, -1);
  EXPECT_STREQ(kOptionRows[0].labelCz, "Limit snímků");
  EXPECT_STREQ(kOptionRows[0].keywordsEn, "FPS fpslimit frames per second Frame Limiter 60 144 240 cap");
}

}  // namespace
}  // namespace qv::overlay
