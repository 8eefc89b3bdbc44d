#include "overlay/window/overlay_search.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/log/log.h"
#include "fixes/patches/patch_table.h"
#include "overlay/window/card_widgets.h"
#include "overlay/window/window_tables.h"

namespace qv::overlay {

namespace {

constexpr const char kPathSeparator[] = " \xE2\x80\xBA ";  // " › "

char FoldCodePoint(uint32_t cp) {
  for (const FoldLetter& f : kFoldLetters)
    if (f.codePoint == cp) return static_cast<char>(f.letter);
  return ' ';
}

// The static tables' folded texts: the same every frame, so folded once.
struct FoldedRow {
  std::string titleCz;
  std::string titleEn;
  std::string body;
};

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
      i.cards.push_back({OverlaySearch::Fold(c.titleCz), OverlaySearch::Fold(c.titleEn),
                         Join({c.keywordsCz, c.keywordsEn, c.titleCz, c.titleEn})});
    for (const OverlayOptionRow& o : kOptionRows)
      i.options.push_back({OverlaySearch::Fold(o.labelCz), OverlaySearch::Fold(o.labelEn),
                           Join({o.keywordsCz, o.keywordsEn, o.labelCz, o.labelEn})});
    for (const fixes::PatchRow& p : fixes::PatchRows())
      i.patches.push_back({OverlaySearch::Fold(p.nameCz), OverlaySearch::Fold(p.nameEn),
                           Join({p.nameCz, p.nameEn, p.descCz, p.descEn, p.id})});
    return i;
  }();
  return index;
}

bool ScoreWord(const std::string& word, std::string_view text, int32_t base, int32_t* score) {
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

std::set<std::string>& Warned() {
  static std::set<std::string> warned;
  return warned;
}

}  // namespace

std::string OverlaySearch::Fold(const char* text) {
  std::string out;
  if (text == nullptr) return out;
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
  std::vector<std::string> words;
  for (size_t i = 0; i < folded.size();) {
    if (folded[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = std::min(folded.find(' ', i), folded.size());
    words.push_back(folded.substr(i, end - i));
    i = end;
  }
  if (words.empty()) return;

  const FoldedIndex& index = Index();
  int32_t score = 0;
  for (size_t i = 0; i < std::size(kCards); ++i) {
    const FoldedRow& f = index.cards[i];
    if (!Score(words, czech ? f.titleCz : f.titleEn, f.body, &score)) continue;
    const OverlayCard& c = kCards[i];
    out->push_back({c.tab, c.sub, c.titleCz, c.titleEn, c.titleCz, c.titleEn, nullptr, score});
  }
  for (size_t i = 0; i < std::size(kOptionRows); ++i) {
    const FoldedRow& f = index.options[i];
    if (!Score(words, czech ? f.titleCz : f.titleEn, f.body, &score)) continue;
    const OverlayOptionRow& o = kOptionRows[i];
    out->push_back({o.tab, o.sub, o.cardTitleCz, o.cardTitleEn, o.labelCz, o.labelEn, nullptr, score});
  }
  const std::span<const fixes::PatchRow> patches = fixes::PatchRows();
  for (size_t i = 0; i < patches.size() && i < index.patches.size(); ++i) {
    const FoldedRow& f = index.patches[i];
    if (!Score(words, czech ? f.titleCz : f.titleEn, f.body, &score)) continue;
    const fixes::PatchRow& p = patches[i];
    out->push_back({kPatchesTab, -1, "", "", p.nameCz, p.nameEn, p.id, score});
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
  if (out->size() > kMaxSearchResults) out->resize(kMaxSearchResults);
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
