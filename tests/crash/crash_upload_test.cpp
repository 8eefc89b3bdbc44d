/*
 * Checks how crash dumps are named, described, packed and sent, without touching disk or network.
 * UploadPendingWith reads dumps and reports from an in-memory folder, passes each pair to a fake
 * poster and renames what was accepted. The tests compare the remaining file names with the
 * recorded posts. The body, URL and path helpers are tested directly, byte for byte where the
 * format matters.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/crash/crash_reporter_files.h"
#include "core/crash/crash_reporter_upload.h"
#include "support/fake_files.h"

namespace qv::core {
namespace {

TEST(CrashUploadBody, ExactBytes) {
  // The explicit length of 8 keeps the bytes after the embedded zero, which a plain C string would
  // lose. The dump also ends in its own line break, which must survive next to the one that
  // belongs to the boundary.
  const std::string dump("MDMP\0\x01\r\n", 8);
  const std::string body = BuildCrashUploadBody("report\r\n", dump);
  const std::string expected =
      "------qv-plugin-crash-boundary\r\n"
      "Content-Disposition: form-data; name=\"context\"; filename=\"crash.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "report\r\n"
      "\r\n"
      "------qv-plugin-crash-boundary\r\n"
      "Content-Disposition: form-data; name=\"dump\"; filename=\"crash.dmp\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n" +
      dump +
      "\r\n"
      "------qv-plugin-crash-boundary--\r\n";
  EXPECT_EQ(body, expected);
  // The header names the boundary with four leading dashes. The body shows six because multipart
  // puts two more before each delimiter, and the closing one also ends in two.
  EXPECT_EQ(CrashUploadContentTypeHeader(),
            "Content-Type: multipart/form-data; boundary=----qv-plugin-crash-boundary");
}

TEST(CrashUploadBody, EmptyReportKeepsAnEmptyContextPart) {
  const std::string body = BuildCrashUploadBody("", "D");
  // Three line breaks in a row: one ends the header line, one is the blank line after the headers,
  // and one precedes the next delimiter, with the empty report between the last two.
  EXPECT_NE(body.find("Content-Type: text/plain\r\n\r\n\r\n------qv-plugin-crash-boundary\r\n"),
            std::string::npos);
}

TEST(CrashUploadUrl, OnlyHttpsIsAccepted) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://crash.example.net/upload", true}, {"HTTPS://h/p", true},
               {"http://crash.example.net/upload", false}, {"https://", false},
               {"", false}, {"ftp://h/x", false}, {" https://h/", false}};
  // The scheme is matched without regard to case, something must follow it, and a leading space is
  // not trimmed.
  for (const auto& k : cases) EXPECT_EQ(IsAcceptedUploadUrl(k.url), k.ok) << k.url;
}

// Fills an in-memory folder.
void PutAll(test::FakeFiles& fs, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) fs.Put(path, text);
}

// Stands in for the endpoint and decides by dump content. Each post is recorded before the answer,
// so refused ones show up in posts as well.
class FakePoster : public CrashPoster {
 public:
  bool PostMultipart(const std::string& url, const std::string& report,
                     const std::string& dump) override {
    posts.push_back({url, report, dump});
    return accepted.count(dump) != 0;
  }
  struct Post {
    std::string url, report, dump;
  };
  std::vector<Post> posts;
  std::set<std::string> accepted;  // dump contents the endpoint takes
};

const std::string kDir = "C:\\Users\\p\\AppData\\Local\\qv-plugin";

TEST(CrashUploadPending, OneOfTwoAcceptedGetsSentAndTheOtherStays) {
  test::FakeFiles fs;
  PutAll(fs, {{kDir + "\\qv-crash-100.dmp", "dump100"}, {kDir + "\\qv-crash-100.txt", "rep100"},
              {kDir + "\\qv-crash-200.dmp", "dump200"}, {kDir + "\\qv-crash-200.txt", "rep200"},
              {kDir + "\\qv-crash-50.dmp.sent", "old"}, {kDir + "\\qv-plugin.log", "log"}});
  FakePoster poster;
  poster.accepted = {"dump200"};
  // The result counts accepted uploads, not attempts: two posts, one success. A dump already
  // ending in .sent is not posted again.
  EXPECT_EQ(UploadPendingWith(kDir, "https://h/u", fs, poster), 1);
  ASSERT_EQ(poster.posts.size(), 2u);
  for (const auto& p : poster.posts) {
    EXPECT_EQ(p.url, "https://h/u");
    // The report is matched through the dump's content, so the test does not depend on the order
    // in which the folder is listed.
    EXPECT_EQ(p.report, p.dump == "dump100" ? "rep100" : "rep200");
  }
  // Acceptance renames both files of a pair, while the refused pair keeps its names and so stays
  // pending.
  EXPECT_EQ(fs.Names(), (std::set<std::string>{
                            kDir + "\\qv-crash-100.dmp", kDir + "\\qv-crash-100.txt",
                            kDir + "\\qv-crash-200.dmp.sent", kDir + "\\qv-crash-200.txt.sent",
                            kDir + "\\qv-crash-50.dmp.sent", kDir + "\\qv-plugin.log"}));
}

TEST(CrashUploadPending, DumpWithoutReportGoesWithAnEmptyContext) {
  test::FakeFiles fs;
  PutAll(fs, {{kDir + "\\qv-crash-7.dmp", "dump7"}});
  FakePoster poster;
  poster.accepted = {"dump7"};
  EXPECT_EQ(UploadPendingWith(kDir, "https://h/u", fs, poster), 1);
  ASSERT_EQ(poster.posts.size(), 1u);
  EXPECT_EQ(poster.posts[0].report, "");
  EXPECT_EQ(fs.Names(), (std::set<std::string>{kDir + "\\qv-crash-7.dmp.sent"}));
}

TEST(CrashUploadPending, RefusedUploadAndEmptyDumpLeaveEverything) {
  test::FakeFiles fs;
  PutAll(fs, {{kDir + "\\qv-crash-1.dmp", "dump1"}, {kDir + "\\qv-crash-1.txt", "rep1"},
              {kDir + "\\qv-crash-2.dmp", ""}});
  const auto before = fs.Names();
  FakePoster poster;  // answers every post with a failure, as for HTTP 500
  EXPECT_EQ(UploadPendingWith(kDir, "https://h/u", fs, poster), 0);
  // Only dump1 reaches the poster; neither a refusal nor an empty dump renames anything.
  EXPECT_EQ(poster.posts.size(), 1u);  // the empty dump is not sent
  EXPECT_EQ(fs.Names(), before);
}

TEST(CrashFilesNames, PairSharesTheTickAndTheReportNamesTheDump) {
  char dump[kCrashPathCap], report[kCrashPathCap];
  // 4294967295 is the largest 32-bit tick, so this is the longest number a name has to hold. One
  // size is passed for both buffers, so they must be equally large.
  ASSERT_TRUE(FormatCrashPaths("C:\\d", 4294967295u, dump, report, sizeof dump));
  EXPECT_STREQ(dump, "C:\\d\\qv-crash-4294967295.dmp");
  EXPECT_STREQ(report, "C:\\d\\qv-crash-4294967295.txt");
  char gs[kCrashPathCap];
  ASSERT_TRUE(FormatTaggedDumpPath("C:\\d", "gsfailure", 12, gs, sizeof gs));
  EXPECT_STREQ(gs, "C:\\d\\qv-crash-gsfailure-12.dmp");

  // With "\qv-crash-1.dmp" the path would come to 265 characters, and the call reports failure
  // instead of a shortened path.
  const std::string longDir(250, 'x');
  char longDump[kCrashPathCap], longReport[kCrashPathCap];
  EXPECT_FALSE(FormatCrashPaths(longDir.c_str(), 1, longDump, longReport, sizeof longDump));

  char text[512];
  const size_t n = FormatCrashReport(text, sizeof text, 0xC0000005u, 0, 77, dump);
  char addr[32];
  // How %p prints a null pointer depends on the runtime, so the expected address is formatted the
  // same way.
  std::snprintf(addr, sizeof addr, "0x%p", static_cast<void*>(nullptr));
  const std::string expected = std::string("RE Vozadu crash report\r\nversion: 1.0.0 (build 1)\r\n") +
                               "exception code: 0xC0000005\r\nexception address: " + addr +
                               "\r\nthread: 77\r\ndump: C:\\d\\qv-crash-4294967295.dmp\r\n";
  EXPECT_EQ(std::string(text, n), expected);
}

}  // namespace
}  // namespace qv::core
