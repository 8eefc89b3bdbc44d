// Entry point of every test program. One program holds the tests of many
// folders (one compile and one link instead of dozens); each folder's group
// stays a CTest test of its own by naming its files:
//   --qv_files=tests/rw/a_test.cpp,tests/rw/b_test.cpp
// runs only the cases written in those files (paths from the source root),
// still narrowed by any --gtest_filter given beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "test_file_filter.h"

namespace {

constexpr std::string_view kFilesFlag = "--qv_files=";

// Takes --qv_files out of argv (GoogleTest would call it unknown) and returns its files.
std::vector<std::string> TakeFilesFlag(int& argc, char** argv) {
  std::vector<std::string> files;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kFilesFlag.size()) != kFilesFlag) {
      argv[kept++] = argv[i];
      continue;
    }
    std::string_view list = arg.substr(kFilesFlag.size());
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view one = list.substr(0, comma);
      if (!one.empty()) files.emplace_back(one);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
  }
  argc = kept;
  argv[kept] = nullptr;
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files = TakeFilesFlag(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (!files.empty()) {
    std::vector<qv::test::RegisteredCase> cases;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& info = *suite.GetTestInfo(t);
        cases.push_back({std::string(info.test_suite_name()) + "." + info.name(), info.file()});
      }
    }
    std::string shared = qv::test::NameSharedWithAnotherFile(cases, files);
    if (!shared.empty()) {
      // The filter chooses by name: the other file's case would run here too.
      std::fprintf(stderr, "case %s is written in a file given by --qv_files and in another file\n", shared.c_str());
      return 1;
    }
    size_t chosen = 0;
    std::string filter = qv::test::FilterForFiles(cases, files, GTEST_FLAG_GET(filter), chosen);
    if (chosen == 0) {
      // An empty selection would pass with "0 tests": a group whose files
      // went missing from the program must fail instead.
      std::fprintf(stderr, "no test of this program is written in the files given by --qv_files\n");
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
