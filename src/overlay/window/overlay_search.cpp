#include "overlay/window/overlay_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "core/log/log.h"
#include "fixes/patches/patch_table.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/window_tables.h"

namespace qv::overlay {

namespace {

constexpr const char kPathSeparator[] = " \xE2\x80\xBA ";  // " › "

// A letter the fold table does not know (Cyrillic, Greek, other Latin ones):
// a byte no indexed text holds, so a query word with one matches nothing,
// where a space would drop the letter and let the word's rest match anything.
constexpr char kUnknownLetter = '\x7F';

char FoldCodePoint(uint32_t cp) {
  for (const FoldLetter& f : kFoldLetters)
    if (f.codePoint == cp) return static_cast<char>(f.letter);
  // Punctuation, symbols, arrows and pictographs separate words as a space does.
  const bool letter = (cp >= 0xC0 && cp < 0x2000 && cp != 0xD7 && cp != 0xF7) || (cp >= 0x2C00 && cp < 0x1F000);
  return letter ? kUnknownLetter : ' ';
}

// Which byte values a text holds: a word with a byte its row lacks cannot
// match there, so most rows are passed over without a search.
struct ByteSet {
  std::array<uint64_t, 4> bits{};
  void Add(std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      bits[b >> 6] |= uint64_t{1} << (b & 63);
    }
  }
};

// Which pairs of adjacent bytes a text holds, hashed into 1024 bits (two
// letters' low five bits each: every pair of ASCII letters has a bit of its
// own). A word found in a text has each of its pairs there, so a row lacking
// one of a query word's pairs is passed over without a search.
struct PairSet {
  std::array<uint64_t, 16> bits{};
  static size_t Bit(char a, char b) {
    return (static_cast<size_t>(static_cast<unsigned char>(a) & 31) << 5) | (static_cast<unsigned char>(b) & 31);
  }
  void Add(std::string_view text) {
    for (size_t i = 1; i < text.size(); ++i) {
      const size_t bit = Bit(text[i - 1], text[i]);
      bits[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
  }
};

// A query's set kept as its non-zero words only: a row is tested on the few
// words the query touches, and most rows fail on the first.
template <size_t N>
struct QueryBits {
  std::array<uint8_t, N> index{};
  std::array<uint64_t, N> bits{};
  size_t count = 0;
  explicit QueryBits(const std::array<uint64_t, N>& all) {
    for (size_t i = 0; i < N; ++i) {
      if (all[i] == 0) continue;
      index[count] = static_cast<uint8_t>(i);
      bits[count++] = all[i];
    }
  }
  bool Within(const std::array<uint64_t, N>& row) const {
    for (size_t k = 0; k < count; ++k)
      if ((bits[k] & ~row[index[k]]) != 0) return false;
    return true;
  }
};

// The static tables' folded texts: the same every frame, so folded once.
// The body holds both titles as well, which the search relies on.
struct FoldedRow {
  std::string titleCz;
  std::string titleEn;
  std::string body;
  ByteSet bodyBytes;
  PairSet bodyPairs;
};

FoldedRow MakeRow(std::string titleCz, std::string titleEn, std::string body) {
  FoldedRow row{std::move(titleCz), std::move(titleEn), std::move(body), {}, {}};
  row.bodyBytes.Add(row.body);
  row.bodyPairs.Add(row.body);
  return row;
}

struct FoldedIndex {
  std::vector<FoldedRow> cards;
  std::vector<FoldedRow> options;
  std::vector<FoldedRow> patches;
};

std::string Join(std::initializer_list<const char*> texts) {
  std::string out;
  for (const char* t : texts) {
    if (!out.empty()) out += ' ';
    out += OverlaySearch::Fold(t);
  }
  return out;
}

const FoldedIndex& Index() {
  static const FoldedIndex index = [] {
    FoldedIndex i;
    for (const OverlayCard& c : kCards)
      i.cards.push_back(MakeRow(OverlaySearch::Fold(c.titleCz), OverlaySearch::Fold(c.titleEn),
                                Join({c.keywordsCz, c.keywordsEn, c.titleCz, c.titleEn})));
    for (const OverlayOptionRow& o : kOptionRows)
      i.options.push_back(MakeRow(OverlaySearch::Fold(o.labelCz), OverlaySearch::Fold(o.labelEn),
                                  Join({o.keywordsCz, o.keywordsEn, o.labelCz, o.labelEn})));
    for (const fixes::PatchRow& p : fixes::PatchRows())
      i.patches.push_back(MakeRow(OverlaySearch::Fold(p.nameCz), OverlaySearch::Fold(p.nameEn),
                                  Join({p.nameCz, p.nameEn, p.descCz, p.descEn, p.id})));
    return i;
  }();
  return index;
}

bool ScoreWord(std::string_view word, std::string_view text, int32_t base, int32_t* score) {
  if (text.size() < word.size()) return false;
  const size_t d = text.find(word);
  if (d == std::string_view::npos) return false;
  *score = base - static_cast<int32_t>(std::min<size_t>(d, 40));
  if (d == 0)
    *score += 60;
  else if (text[d - 1] == ' ')
    *score += 30;
  return true;
}

// The query's words, the runs of non-space bytes, read off the folded query
// where they lie: no list is built for a search.
template <typename Visit>
bool EachWord(std::string_view folded, Visit&& visit) {
  for (size_t i = 0; i < folded.size();) {
    if (folded[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = std::min(folded.find(' ', i), folded.size());
    if (!visit(folded.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

// Score over an indexed row, the same sum as Score: since the body holds the
// title, a word missing from the body is missing from the title too, and the
// row is left after one search instead of two.
bool ScoreRow(std::string_view folded, const QueryBits<4>& queryBytes, const QueryBits<16>& queryPairs,
              const FoldedRow& row, bool czech, int32_t* score) {
  if (!queryPairs.Within(row.bodyPairs.bits) || !queryBytes.Within(row.bodyBytes.bits)) return false;
  const std::string_view title = czech ? row.titleCz : row.titleEn;
  int32_t total = 0;
  const bool all = EachWord(folded, [&](std::string_view w) {
    int32_t s = 0;
    if (!ScoreWord(w, row.body, 300, &s)) return false;
    ScoreWord(w, title, 700, &s);  // a title hit outranks the body's
    total += s;
    return true;
  });
  if (!all) return false;
  *score = total;
  return true;
}

// Adds a match in rank order, after the ones of equal score, keeping only the
// rows the page shows: the same rows as sorting everything stably and cutting,
// without a sort buffer or a list longer than the cap.
void AddRanked(std::vector<SearchResult>* out, const SearchResult& result) {
  const auto at = std::upper_bound(out->begin(), out->end(), result.score,
                                   [](int32_t score, const SearchResult& r) { return score > r.score; });
  if (at == out->end() && out->size() >= kMaxSearchResults) return;
  out->insert(at, result);
  if (out->size() > kMaxSearchResults) out->pop_back();
}

std::set<std::string>& Warned() {
  static std::set<std::string> warned;
  return warned;
}

}  // namespace

std::string OverlaySearch::Fold(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  out.reserve(std::strlen(text));  // never longer than the text
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned lead = *p;
    if (lead < 0xC0) {
      out += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead);
      ++p;
      continue;
    }
    const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t cp = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
    int taken = 1;
    // Stops at the first byte that is not 10xxxxxx, the terminator included,
    // so nothing past the end is read.
    while (taken < length && (p[taken] & 0xC0u) == 0x80u) cp = (cp << 6) | (p[taken++] & 0x3Fu);
    if (taken < length) {
      out += ' ';
      ++p;
      continue;
    }
    out += FoldCodePoint(cp);
    p += length;
  }
  return out;
}

bool OverlaySearch::Score(std::span<const std::string> words, std::string_view title, std::string_view body,
                          int32_t* score) {
  int32_t total = 0;
  for (const std::string& w : words) {
    int32_t s = 0;
    if (!ScoreWord(w, title, 700, &s) && !ScoreWord(w, body, 300, &s)) return false;
    total += s;
  }
  *score = total;
  return true;
}

void OverlaySearch::Run(const char* query, bool czech, std::vector<SearchResult>* out) {
  out->clear();
  const std::string folded = Fold(query);
  if (folded.size() < 2) return;
  ByteSet bytes;
  PairSet pairs;
  bool anyWord = false;
  EachWord(folded, [&](std::string_view w) {
    bytes.Add(w);
    pairs.Add(w);
    anyWord = true;
    return true;
  });
  if (!anyWord) return;
  const QueryBits<4> queryBytes(bytes.bits);
  const QueryBits<16> queryPairs(pairs.bits);
  out->reserve(kMaxSearchResults + 1);  // AddRanked holds one more for a moment

  const FoldedIndex& index = Index();
  int32_t score = 0;
  for (size_t i = 0; i < std::size(kCards); ++i) {
    if (!ScoreRow(folded, queryBytes, queryPairs, index.cards[i], czech, &score)) continue;
    const OverlayCard& c = kCards[i];
    AddRanked(out, {c.tab, c.sub, c.titleCz, c.titleEn, c.titleCz, c.titleEn, nullptr, score});
  }
  for (size_t i = 0; i < std::size(kOptionRows); ++i) {
    if (!ScoreRow(folded, queryBytes, queryPairs, index.options[i], czech, &score)) continue;
    const OverlayOptionRow& o = kOptionRows[i];
    AddRanked(out, {o.tab, o.sub, o.cardTitleCz, o.cardTitleEn, o.labelCz, o.labelEn, nullptr, score});
  }
  const std::span<const fixes::PatchRow> patches = fixes::PatchRows();
  for (size_t i = 0; i < patches.size() && i < index.patches.size(); ++i) {
    if (!ScoreRow(folded, queryBytes, queryPairs, index.patches[i], czech, &score)) continue;
    const fixes::PatchRow& p = patches[i];
    AddRanked(out, {kPatchesTab, -1, "", "", p.nameCz, p.nameEn, p.id, score});
  }
}

std::string OverlaySearch::CountText(int count, bool czech) {
  const char* noun;
  if (czech)
    noun = count == 1 ? "v\xC3\xBDsledek" : (count >= 2 && count <= 4 ? "v\xC3\xBDsledky" : "v\xC3\xBDsledk\xC5\xAF");
  else
    noun = count == 1 ? "result" : "results";
  return std::to_string(count) + " " + noun;
}

std::string OverlaySearch::ResultPath(const SearchResult& result, bool czech) {
  std::string path;
  for (const TabName& t : kTabNames)
    if (t.id == result.tab) path = czech ? t.cz : t.en;
  if (result.sub < 0) return path;
  const SubTabName* sub = nullptr;
  if (result.tab == kSettingsTab && result.sub < static_cast<int32_t>(std::size(kSettingsSubTabs)))
    sub = &kSettingsSubTabs[result.sub];
  else if (result.tab == kConnectionTab && result.sub < static_cast<int32_t>(std::size(kConnectionSubTabs)))
    sub = &kConnectionSubTabs[result.sub];
  if (sub != nullptr) path += std::string(kPathSeparator) + (czech ? sub->cz : sub->en);
  return path;
}

void OverlaySearch::CheckCardIndexed(const char* title) {
  if (title == nullptr || title[0] == '\0' || PageTab < 0) return;
  for (const OverlayCard& c : kCards) {
    if (c.tab != PageTab || (c.sub >= 0 && c.sub != PageSubTab)) continue;
    if (std::strcmp(c.titleCz, title) == 0 || std::strcmp(c.titleEn, title) == 0) return;
  }
  const std::string key = std::to_string(PageTab) + ":" + std::to_string(PageSubTab) + ":" + title;
  if (!Warned().insert(key).second) return;
  core::LogF(core::kLogWrn,
             "OverlaySearch: card '%s' (tab %d, sub %d) is not in the search index - add a row to kCards in "
             "overlay_search or it cannot be found",
             title, PageTab, PageSubTab);
}

void OverlaySearch::ResetWarningsForTest() { Warned().clear(); }

}  // namespace qv::overlay
