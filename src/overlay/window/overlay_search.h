#pragma once
// Search over the settings window: every card, the single options and the
// game-fix catalogue, in either language, ignoring case and Czech diacritics.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::overlay {

struct SearchResult {
  int32_t tab = 0;
  int32_t sub = -1;
  const char* cardTitleCz = "";  // the card to flash; "" for none
  const char* cardTitleEn = "";
  const char* titleCz = "";  // the text shown
  const char* titleEn = "";
  const char* patchId = nullptr;  // set for a game-fix result
  int32_t score = 0;
};

// The most rows the results page shows.
inline constexpr size_t kMaxSearchResults = 24;

class OverlaySearch {
 public:
  // Lower-case ASCII with Czech letters folded; every input character (a
  // malformed sequence's lead byte counts as one) gives exactly one byte.
  static std::string Fold(const char* text);
  // Whether every word is in the title or the body, with the summed score.
  static bool Score(std::span<const std::string> words, std::string_view title, std::string_view body,
                    int32_t* score);
  static void Run(const char* query, bool czech, std::vector<SearchResult>* out);
  // The results page's count line: "1 result", "3 results"; in Czech
  // "1 výsledek", "2 výsledky" up to 4, "5 výsledků" from 5 (and 0).
  static std::string CountText(int count, bool czech);
  // "Tab › Sub-tab" of a result.
  static std::string ResultPath(const SearchResult& result, bool czech);
  // Warns once per key when a card drawn on the current page is not indexed.
  static void CheckCardIndexed(const char* title);
  static void ResetWarningsForTest();
};

}  // namespace qv::overlay
