// Chooses a program's cases by the file they are written in, for test
// programs that hold the tests of several folders (see test_main.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct RegisteredCase {
  std::string fullName;  // "Suite.Name", as GoogleTest's filter spells it
  std::string file;      // where the case is written, as the compiler saw it
};

// True when `file` is `relative` (a path from the source root) or ends in
// '/' or '\' followed by it.
bool FileIs(std::string_view file, std::string_view relative);

// GoogleTest's filter grammar: ':'-separated patterns with '*' and '?',
// then optionally '-' and the patterns a name must not match. An empty
// positive part matches everything.
bool FilterMatches(std::string_view filter, std::string_view name);

// The filter naming exactly the cases written in `files` that `userFilter`
// lets through; `chosen` is how many.
std::string FilterForFiles(const std::vector<RegisteredCase>& cases, const std::vector<std::string>& files,
                           std::string_view userFilter, size_t& chosen);

// A case of `files` whose full name a case of another file has too (so a
// filter by name would run both), or "" when there is none.
std::string NameSharedWithAnotherFile(const std::vector<RegisteredCase>& cases, const std::vector<std::string>& files);

}  // namespace qv::test
