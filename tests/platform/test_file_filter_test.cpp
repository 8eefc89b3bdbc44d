// The test programs' case selection by file: a folder's group that picked the
// wrong cases, or none, would pass without running what it names.
#include "support/entry/test_file_filter.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// One call of FileIs: file is the path as registered, relative the trailing part asked for, is the
// expected answer.
struct FileCase {
  const char* file;
  const char* relative;
  bool is;
};

// A match means that file ends with relative and that the match starts at the beginning of file or
// just after a slash of either kind. "xrw/a_test.cpp" does end with "rw/a_test.cpp", but the
// character before it is x, so it fails. An empty relative matches nothing, so a blank entry
// cannot select every file.
TEST(TestFileFilter, FileIsMatchesWholePathComponents) {
  const FileCase cases[] = {
      {"/src/tests/rw/a_test.cpp", "tests/rw/a_test.cpp", true},
      {"tests/rw/a_test.cpp", "tests/rw/a_test.cpp", true},
      {"C:\\src\\tests/rw/a_test.cpp", "tests/rw/a_test.cpp", true},
      {"/src/tests/rw/a_test.cpp", "rw/a_test.cpp", true},
      {"/src/tests/xrw/a_test.cpp", "rw/a_test.cpp", false},   // not a path component
      {"/src/tests/rw/aa_test.cpp", "a_test.cpp", false},
      {"/src/tests/rw/a_test.cpp.in", "tests/rw/a_test.cpp", false},
      {"a_test.cpp", "tests/rw/a_test.cpp", false},              // shorter than the name
      {"/src/tests/rw/a_test.cpp", "", false},
  };
  for (const FileCase& c : cases) EXPECT_EQ(FileIs(c.file, c.relative), c.is) << c.file << " vs " << c.relative;
}

struct FilterCase {
  const char* filter;
  const char* name;
  bool matches;
};

// Colons separate patterns, and those after the '-' exclude. With nothing before the '-' every
// name is let in first, so "-*.Slow*" drops Suite.SlowOne and keeps Suite.Fast. A '?' takes
// exactly one character: C?se fits Case but not Cease.
TEST(TestFileFilter, FilterFollowsGoogleTestGrammar) {
  const FilterCase cases[] = {
      {"*", "Suite.Case", true},
      {"", "Suite.Case", true},
      {"Suite.Case", "Suite.Case", true},
      {"Suite.Cas", "Suite.Case", false},
      {"Suite.*", "Suite.Case", true},
      {"Other.*:Suite.C?se", "Suite.Case", true},
      {"Other.*:Suite.C?se", "Suite.Cease", false},
      {"*-Suite.Case", "Suite.Case", false},
      {"*-Suite.Case", "Suite.Other", true},
      {"-*.Slow*", "Suite.SlowOne", false},
      {"-*.Slow*", "Suite.Fast", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxx", false},
      {"Suite/Inst.Case/*", "Suite/Inst.Case/3", true},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(FilterMatches(c.filter, c.name), c.matches) << c.filter << " on " << c.name;
}

TEST(TestFileFilter, ChoosesExactlyTheCasesOfTheGivenFilesThatTheUserFilterLetsThrough) {
  const std::vector<RegisteredCase> cases = {
      {"Rw.Reads", "/src/tests/rw/rw_test.cpp"},
      {"Rw.Writes", "/src/tests/rw/rw_test.cpp"},
      {"Col.Reads", "/src/tests/rw/col_test.cpp"},
      {"Pool.Grows", "/src/tests/pool/pool_test.cpp"},
  };
  // 99 is a count that four cases can never give, so a call that left chosen unwritten would show.
  size_t chosen = 99;
  EXPECT_EQ(FilterForFiles(cases, {"tests/rw/rw_test.cpp", "tests/rw/col_test.cpp"}, "*", chosen),
            "Rw.Reads:Rw.Writes:Col.Reads");
  EXPECT_EQ(chosen, 3u);
  EXPECT_EQ(FilterForFiles(cases, {"tests/rw/rw_test.cpp"}, "*.Writes", chosen), "Rw.Writes");
  EXPECT_EQ(chosen, 1u);
  // An empty filter matches every name under the grammar above, so the returned string cannot say
  // "none". A caller has to look at chosen before using it.
  EXPECT_EQ(FilterForFiles(cases, {"tests/rw/rw_test.cpp"}, "-Rw.*", chosen), "");
  EXPECT_EQ(chosen, 0u);
  EXPECT_EQ(FilterForFiles(cases, {"tests/gone/gone_test.cpp"}, "*", chosen), "");
  EXPECT_EQ(chosen, 0u);
}

TEST(TestFileFilter, FindsACaseNameAnotherFileRegistersToo) {
  const std::vector<RegisteredCase> cases = {
      {"Observer.Holds", "/src/tests/actors/observer_test.cpp"},
      {"Observer.Moves", "/src/tests/actors/observer_test.cpp"},
      {"Observer.Holds", "/src/tests/handshake/observer_test.cpp"},
  };
  // A filter holds names only, so choosing Observer.Holds for one file would also run the other
  // file's case. When both files are asked for, nothing unwanted runs and the answer is empty.
  EXPECT_EQ(NameSharedWithAnotherFile(cases, {"tests/actors/observer_test.cpp"}), "Observer.Holds");
  EXPECT_EQ(NameSharedWithAnotherFile(cases, {"tests/handshake/observer_test.cpp"}), "Observer.Holds");
  EXPECT_EQ(NameSharedWithAnotherFile(cases, {"tests/actors/observer_test.cpp", "tests/handshake/observer_test.cpp"}), "");
  EXPECT_EQ(NameSharedWithAnotherFile({cases[0], cases[1]}, {"tests/actors/observer_test.cpp"}), "");
}

}  // namespace
}  // namespace qv::test
