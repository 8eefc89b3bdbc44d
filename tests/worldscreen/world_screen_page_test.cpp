// The wrapper page's script as a browser runs it: the real page text in
// jsdom under node, with the page's timer and the embed's window scripted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "ui/world_screens/world_screen_page.h"

namespace qv::test {
namespace {

// Node runs once for the whole suite and the tests only look up its results by key. A line of its
// output counts as a result when it holds a tab: key before it, value after.
class WorldScreenPageScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    page_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-world-screen-" + std::to_string(getpid()) + ".html";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node opens it.
    std::ofstream(page_, std::ios::binary) << ui::WorldScreenPageText();
    setenv("NODE_PATH", "/usr/share/nodejs", 1);
    // Errors are merged into the same pipe, so a script that fails to start leaves its reason in
    // output_, which SetUp prints.
    const std::string cmd = std::string(QV_NODE) + " '" + QV_PAGE_HARNESS + "' '" + page_ + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output_.append(buf, n);
    status_ = pclose(p);
    std::istringstream in(output_);
    std::string line;
    while (std::getline(in, line)) {
      // Only the first tab splits the line, so a value may hold tabs itself. Lines without one,
      // such as a stack trace, stay in output_ alone.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) results_[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  static void TearDownTestSuite() { std::remove(page_.c_str()); }
  // A harness that exits with anything but 0 fails each test here, before it compares results that
  // may be incomplete.
  void SetUp() override { ASSERT_EQ(status_, 0) << output_; }

  static std::string At(const std::string& key) {
    const auto it = results_.find(key);
    EXPECT_NE(it, results_.end()) << key << "\n" << output_;
    // A missing key has already failed the test above; the empty string lets the remaining checks
    // run instead of reading past the end of the map.
    return it == results_.end() ? std::string() : it->second;
  }

  static inline std::string page_, output_;
  // Starts at -1 so that a run that never reached pclose is not taken for a good exit.
  static inline int status_ = -1;
  static inline std::map<std::string, std::string> results_;
};

// The player repeats a single video only when the playlist names that same video, so the id
// abc_D-1 stands here as well as in the embed path.
const std::string kEmbedQuery =
    "?enablejsapi=1&autoplay=1&mute=1&controls=0&disablekb=1&modestbranding=1&rel=0&iv_load_policy=3&playsinline=1&"
    "loop=1&playlist=abc_D-1";

TEST_F(WorldScreenPageScript, WithoutAQueryNothingHappensButTheVolumeHookExists) {
  EXPECT_EQ(At("none.children"), "0");
  EXPECT_EQ(At("none.setVolume"), "function");
  EXPECT_EQ(At("none.timer"), "none");
}

TEST_F(WorldScreenPageScript, DirectMediaPlaysInAVideoElement) {
  // The extension counts in either case, and the two addresses further down show that a query or a
  // fragment after it does not hide it.
  EXPECT_EQ(At("direct.mp4"), "video https://cdn.example/a/b.MP4");
  EXPECT_EQ(At("direct.mp4.flags"), "true,true,false,true");
  EXPECT_EQ(At("direct.webm.query"), "video http://cdn.example/x.webm?token=1");
  EXPECT_EQ(At("direct.wav.hash"), "video https://cdn.example/s.wav#t=3");
  EXPECT_EQ(At("direct.not.media"), "iframe");
  EXPECT_EQ(At("direct.not.http"), "iframe");
}

TEST_F(WorldScreenPageScript, EmbedAddressAndTheOriginRule) {
  const std::string base = std::string(ui::kVideoEmbedHost) + "/embed/abc_D-1" + kEmbedQuery;
  EXPECT_EQ(At("embed.local"), base) << "a .local origin is not sent";
  EXPECT_EQ(At("embed.hosted.local"), base) << "nor one with a port";
  EXPECT_EQ(At("embed.hosted"), base + "&origin=https%3A%2F%2Fhost.example%3A8080");
  EXPECT_EQ(At("embed.plain.http"), base + "&origin=http%3A%2F%2Fhost.example");
  EXPECT_EQ(At("embed.attrs"), "autoplay; encrypted-media; picture-in-picture|0|strict-origin-when-cross-origin");
  EXPECT_EQ(At("embed.api"), std::string(ui::kVideoApiHost) + "/iframe_api");
}

TEST_F(WorldScreenPageScript, VolumeIsClamped) {
  // Percent becomes a fraction held within 0 to 1, so 150 gives 1 and 40 gives 0.4. The second
  // word is true just where the result is 0, which is also what text that is no number gives.
  EXPECT_EQ(At("clamp.150"), "1 false");
  EXPECT_EQ(At("clamp.40"), "0.4 false");
  EXPECT_EQ(At("clamp.-3"), "0 true");
  EXPECT_EQ(At("clamp.abc"), "0 true");
  EXPECT_EQ(At("clamp.55"), "0.55 false");
}

TEST_F(WorldScreenPageScript, FortyOneRetriesThenTheNeverReachedError) {
  // 40 ticks of 500 ms are the 20 s named in the error. The 40th still leaves the timer running;
  // the 41st reports and clears it.
  EXPECT_EQ(At("never.interval"), "500");
  EXPECT_EQ(At("never.after40"), "0 running");
  EXPECT_EQ(At("never.after41"),
            "error:qv world screen: iframe NEVER reached YouTube in 20 s - the embed did not load (blocked, offline, or "
            "the URL was rejected) cleared");
}

TEST_F(WorldScreenPageScript, OnceOnTheServiceCommandsArePostedToItsOrigin) {
  const std::string to = std::string(ui::kVideoEmbedHost) + " ";
  EXPECT_EQ(At("reached.logs"), "log:qv world screen: iframe reached YouTube");
  EXPECT_EQ(At("reached.posts0"), to + R"({"event":"command","func":"mute","args":[],"id":"1","channel":"widget"})");
  // The unmute goes out before the volume; the comparison is of the whole joined text, so the
  // order counts.
  EXPECT_EQ(At("reached.posts40"),
            to + R"({"event":"command","func":"unMute","args":[],"id":"1","channel":"widget"})" + "|" + to +
                R"({"event":"command","func":"setVolume","args":[40],"id":"1","channel":"widget"})");
  EXPECT_EQ(At("reached.never"), "0");
  EXPECT_EQ(At("reached.once"), "1");
}

TEST_F(WorldScreenPageScript, OnlyTheServicesMessagesAreRead) {
  // The whole log is compared at once, so one extra line from a message that should have been
  // ignored would fail the test.
  EXPECT_EQ(At("messages"),
            "error:qv world screen: YouTube refused the video, error 150  (2=bad id, 5=html5 player, "
            "100=removed/private, 101/150=embedding disabled)|log:qv world screen: state 1  (-1 unstarted, 0 ended, 1 "
            "playing, 2 paused, 3 buffering, 5 cued)|log:qv world screen: player ready");
}

}  // namespace
}  // namespace qv::test
