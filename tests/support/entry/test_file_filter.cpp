/*
 * Chooses registered cases by source file and by a name filter written in GoogleTest's grammar.
 * Paths are compared as whole trailing path parts and names by a glob matcher. The two tests
 * combine into one filter string of exact names. Since that string holds names alone, a separate
 * check finds names that also occur in a file outside the selection.
 */
#include "test_file_filter.h"

#include <unordered_set>

namespace qv::test {

namespace {

// Only the last star is ever retried. With "a*c" on "abcc" the star first takes "b" and 'c' meets
// the third letter; the pattern is then used up with a letter left, so the star takes "bc" and the
// last 'c' matches.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  // Iterative glob with one backtrack point: '*' retries from the last star.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool InAnyFile(const RegisteredCase& c, const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    if (FileIs(c.file, f)) return true;
  }
  return false;
}

bool AnyPatternMatches(std::string_view patterns, std::string_view name) {
  while (true) {
    size_t colon = patterns.find(':');
    if (GlobMatches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns = patterns.substr(colon + 1);
  }
}

}  // namespace

bool FileIs(std::string_view file, std::string_view relative) {
  if (relative.empty() || file.size() < relative.size()) return false;
  if (file.substr(file.size() - relative.size()) != relative) return false;
  if (file.size() == relative.size()) return true;
  // The suffix must start at a separator, so "a_test.cpp" does not select "data_test.cpp".
  char before = file[file.size() - relative.size() - 1];
  return before == '/' || before == '\\';
}

bool FilterMatches(std::string_view filter, std::string_view name) {
  size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (!positive.empty() && !AnyPatternMatches(positive, name)) return false;
  // Only the first '-' splits the filter; any later one belongs to the excluded patterns.
  return dash == std::string_view::npos || !AnyPatternMatches(filter.substr(dash + 1), name);
}

std::string FilterForFiles(const std::vector<RegisteredCase>& cases, const std::vector<std::string>& files,
                           std::string_view userFilter, size_t& chosen) {
  std::string filter;
  // `chosen` tells an empty selection apart: the returned "" would match everything if used as a
  // filter.
  chosen = 0;
  for (const RegisteredCase& c : cases) {
    if (!InAnyFile(c, files) || !FilterMatches(userFilter, c.fullName)) continue;
    if (chosen++ > 0) filter += ':';
    filter += c.fullName;
  }
  return filter;
}

std::string NameSharedWithAnotherFile(const std::vector<RegisteredCase>& cases, const std::vector<std::string>& files) {
  // Names from other files are gathered first, because a twin may be registered after the case it
  // collides with.
  std::unordered_set<std::string> elsewhere;
  for (const RegisteredCase& c : cases) {
    if (!InAnyFile(c, files)) elsewhere.insert(c.fullName);
  }
  for (const RegisteredCase& c : cases) {
    if (InAnyFile(c, files) && elsewhere.count(c.fullName) != 0) return c.fullName;
  }
  return "";
}

}  // namespace qv::test
