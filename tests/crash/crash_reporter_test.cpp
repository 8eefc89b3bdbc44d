/*
 * Checks how the crash reporter turns down an install or an upload. Each test gives a local
 * reporter a recording sink, so a refusal is judged by its false result and by what it logs.
 */
#include "core/crash/crash_reporter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/recording_sink.h"

namespace qv::core {
namespace {

TEST(CrashReporterInstall, DisabledInstallsNothing) {
  test::RecordingSink sink;
  CrashReporter r(sink);
  // The disabled flag wins even though an upload URL is set.
  EXPECT_FALSE(r.Install("C:\\data", CrashReporterSettings{false, "https://h/u"}));
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, "CrashReporter: disabled (crash_reporter=0)");
  EXPECT_EQ(sink.lines[0].level, kLogInf);
}

TEST(CrashReporterInstall, OverlongDataFolderDisables) {
  test::RecordingSink sink;
  CrashReporter r(sink);
  // The folder name alone is 260 characters, the value of MAX_PATH, before any file name is added.
  EXPECT_FALSE(r.Install(std::string(260, 'd'), CrashReporterSettings{}));
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, "CrashReporter: dump dir path too long - disabled");
  EXPECT_EQ(sink.lines[0].level, kLogWrn);
}

TEST(CrashReporterUpload, PlainHttpAndOtherSchemesAreRefusedWithALine) {
  for (const char* url : {"http://crash.example.net/u", "ftp://h/x", "crash.example.net"}) {
    test::RecordingSink sink;
    CrashReporter r(sink);
    EXPECT_FALSE(r.StartUpload("C:\\data", url)) << url;
    EXPECT_EQ(sink.Count("is not an https URL"), 1) << url;
  }
  test::RecordingSink sink;
  CrashReporter r(sink);
  // An empty URL is refused silently, unlike a malformed one.
  EXPECT_FALSE(r.StartUpload("C:\\data", ""));
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace
}  // namespace qv::core
