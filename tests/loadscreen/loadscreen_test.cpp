// The loading screen's life over real browser layers: shown once, progress,
// the close rules of both modes, ESC, the page's requests and a server that
// takes layer 7 over.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "loadscreen/loadscreen_fixture.h"

namespace qv::test {
namespace {

using core::kLogInf;
using core::kLogWrn;

// Each case builds a fresh rig, and the log line is looked for before the first ack, so it must
// come from set-up and not from opening. An empty loadscreen_url turns the screen off just as
// loadscreen_enable=0 does, but with its own line. An ack to a disabled screen must open no layer.
TEST(LoadscreenInit, ReadsTheSettingsAndSaysWhatItWillDo) {
  const struct {
    Settings settings;
    bool enabled;
    const char* line;
  } cases[] = {
      {{}, true, "Loadscreen: ready (url=https://play.qv-server.example/loadscreen/)"},
      {{{"loadscreen_url", "https://mine.example/ls/"}}, true, "Loadscreen: ready (url=https://mine.example/ls/)"},
      {{{"loadscreen_url", ""}}, false,
       "Loadscreen: loadscreen_url is empty - loading screen off (clear the key only if you mean to disable it)"},
      {{{"loadscreen_enable", "0"}}, false, "Loadscreen: disabled (loadscreen_enable=0)"},
  };
  for (const auto& c : cases) {
    LoadscreenRig r(c.settings);
    EXPECT_EQ(r.screen.enabled, c.enabled) << c.line;
    EXPECT_TRUE(r.sink.Has(kLogInf, c.line)) << c.line;
    r.screen.OnRequestClass();
    EXPECT_EQ(r.screen.open, c.enabled) << c.line;
    EXPECT_EQ(r.nui.IsOpen(ui::kLoadscreenLayer), c.enabled) << c.line;
  }
}

// The two zeros are stored differently. An idle time of 0 becomes the largest uint32_t, so a plain
// comparison with elapsed time does not reach it in practice, while a timeout of 0 stays 0 and has
// to be tested for apart.
TEST(LoadscreenInit, IdleZeroMeansNeverAndTheModesComeFromTheSettings) {
  LoadscreenRig r({{"loadscreen_idle_ms", "0"},
                   {"loadscreen_timeout_ms", "0"},
                   {"loadscreen_manual_close", "0"},
                   {"loadscreen_capture_input", "0"}});
  EXPECT_EQ(r.screen.idleMs, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(r.screen.timeoutMs, 0u);
  EXPECT_FALSE(r.screen.manualClose);
  r.Show();
  // With input capture off the layer carries no flags at all, so the manager finds no layer that
  // takes input. The default settings give kNuiCapturesInput instead.
  EXPECT_EQ(r.nui.Layer(ui::kLoadscreenLayer).flags, 0);
  EXPECT_FALSE(r.nui.AnyCapturesInput());
}

TEST_F(LoadscreenFixture, ShowsOnceOnLayerSevenAndNeverAgainAfterADismissal) {
  r_.Show();
  EXPECT_EQ(r_.page->url, "https://play.qv-server.example/loadscreen/");
  EXPECT_EQ(r_.nui.Layer(ui::kLoadscreenLayer).flags, ui::kNuiCapturesInput);
  EXPECT_TRUE(r_.nui.AnyCapturesInput());
  EXPECT_TRUE(r_.sink.Has(kLogInf, "Loadscreen: shown (RequestClass)"));
  // No second backend may be made for a page that is already up, so the count of made backends
  // stays at one.
  r_.screen.OnRequestClass();  // a second ack while shown
  EXPECT_EQ(r_.world.made.size(), 1u);

  r_.screen.Dismiss("test");
  EXPECT_TRUE(r_.Dismissed("test"));
  // Dismiss ends the screen at once but only asks for the close. The layer itself goes in the
  // manager's own Tick, so IsOpen is checked after it.
  r_.nui.Tick();
  EXPECT_FALSE(r_.nui.IsOpen(ui::kLoadscreenLayer));
  // A dismissal is final for the session: done stays set, so this ack neither opens the screen nor
  // makes a backend.
  r_.screen.OnRequestClass();  // a reconnect's ack
  EXPECT_FALSE(r_.screen.open);
  EXPECT_EQ(r_.world.made.size(), 1u);
  EXPECT_EQ(r_.sink.Count("Loadscreen: shown"), 1);
}

// A failed create must leave both open and done false. If it set done, one failure would cost the
// player the screen for good, since done blocks later acks. The shown line is logged for the
// success only.
TEST_F(LoadscreenFixture, AFailedOpenIsRetriedAtTheNextAck) {
  r_.world.createResult = false;
  r_.screen.OnRequestClass();
  EXPECT_FALSE(r_.screen.open);
  EXPECT_FALSE(r_.screen.done);
  r_.world.createResult = true;
  r_.Show();
  EXPECT_EQ(r_.sink.Count("Loadscreen: shown"), 1);
}

// With a manifest received and nothing left to fetch, ready goes out as soon as the first 3 s are
// over. Without a manifest the screen can't know whether downloads are still to come, so it waits
// out the default idle time of 15 s.
TEST(LoadscreenManualMode, NothingToDownloadSendsReadyOnceAndStaysUp) {
  const struct {
    const char* name;
    bool cachedManifest;
    uint32_t readyAt;
  } cases[] = {{"manifest fully cached", true, 3000}, {"no manifest", false, 15000}};
  for (const auto& c : cases) {
    LoadscreenRig r;
    if (c.cachedManifest) r.progress.manifestsReceived = 1;
    r.Show();
    r.At(c.readyAt - 1);
    EXPECT_EQ(r.Sent(ui::kLoadscreenReadyMessage), 0) << c.name;
    r.At(c.readyAt);
    EXPECT_EQ(r.Sent(ui::kLoadscreenReadyMessage), 1) << c.name;
    EXPECT_TRUE(r.screen.readySent);
    EXPECT_TRUE(r.sink.Has(
        kLogInf, "Loadscreen: hotovo, ale loadscreen_manual_close=1 - obrazovka zustava, dokud ji hrac nezavre (ESC)"));
    // Manual mode has no timeout: the last step is well beyond the 90 s at which automatic mode
    // gives up, and ready must still have been sent just once.
    for (uint32_t later : {20000u, 100000u, 1000000u}) r.At(later);  // far past every timeout
    r.screen.OnRequestSpawn();                                       // spawning leaves it up
    EXPECT_EQ(r.Sent(ui::kLoadscreenReadyMessage), 1) << c.name;
    EXPECT_TRUE(r.screen.open) << c.name;
    EXPECT_FALSE(r.ClosePending()) << c.name;
    EXPECT_EQ(r.Dismissals(), 0) << c.name;
  }
}

// Downloads count as settled 1.5 s after the last busy frame. The last one here is at 4000, so
// ready is due at 4000 + 1500 = 5500 and not at 5499.
TEST_F(LoadscreenFixture, ManualModeWaitsForDownloadsToSettle) {
  r_.Show();
  r_.Busy(true);
  r_.At(4000);
  r_.Busy(false);
  r_.At(5499);
  EXPECT_EQ(r_.Sent(ui::kLoadscreenReadyMessage), 0);
  r_.At(5500);
  EXPECT_EQ(r_.Sent(ui::kLoadscreenReadyMessage), 1);
}

// Automatic mode: each rule closes at its moment, not a millisecond before.
TEST(LoadscreenAutomaticMode, ClosesByItsRules) {
  // The rules overlap, and the rows show which one wins. Busy at 5000 closes at 5000 + 1500 =
  // 6500. Busy at 1000 would settle at 2500 but is held to the 3000 minimum, as is an idle time of
  // 1000. Busy at 19000 would settle at 20500, so the timeout of 20000 comes first. An idle time
  // of 0 leaves only the default timeout of 90000.
  const struct {
    const char* reason;
    Settings settings;
    bool cachedManifest;
    uint32_t busyAt;  // 0: never busy; else busy in the frame at this time only
    uint32_t closeAt;
  } cases[] = {
      {"downloads finished", {}, false, 5000, 6500},
      {"downloads finished", {}, true, 1000, 3000},  // settled before the first 3 s were over
      {"everything already cached", {}, true, 0, 3000},
      {"nothing to download", {}, false, 0, 15000},
      {"nothing to download", {{"loadscreen_idle_ms", "1000"}}, false, 0, 3000},
      {"timeout", {{"loadscreen_idle_ms", "0"}}, false, 0, 90000},
      {"timeout", {{"loadscreen_timeout_ms", "20000"}}, false, 19000, 20000},
  };
  for (const auto& c : cases) {
    Settings settings = c.settings;
    // Automatic mode is added to every row here, so the table lists only what differs between
    // rows.
    settings.push_back({"loadscreen_manual_close", "0"});
    LoadscreenRig r(settings);
    if (c.cachedManifest) r.progress.manifestsReceived = 1;
    r.Show();
    const std::string label = std::string(c.reason) + " at " + std::to_string(c.closeAt);
    // One busy frame is enough: the settle time runs from the last frame that saw a download. Rows
    // with busyAt 0 never see one and so end by the cached, idle or timeout rule.
    if (c.busyAt != 0) {
      r.Busy(true);
      r.At(c.busyAt);
      r.Busy(false);
    }
    r.At(c.closeAt - 1);
    EXPECT_TRUE(r.screen.open) << label;
    r.At(c.closeAt);
    EXPECT_FALSE(r.screen.open) << label;
    EXPECT_TRUE(r.screen.done) << label;
    EXPECT_TRUE(r.ClosePending()) << label;
    EXPECT_TRUE(r.Dismissed(c.reason)) << label;
    // The ready message belongs to manual mode, where the page stays up to show it. Automatic mode
    // closes without sending it.
    EXPECT_EQ(r.Sent(ui::kLoadscreenReadyMessage), 0) << label;
    r.nui.Tick();
    EXPECT_FALSE(r.nui.IsOpen(ui::kLoadscreenLayer)) << label;
  }
}

// With no timeout and downloads that never end, only the player, the page or
// the spawn takes the automatic screen down.
TEST(LoadscreenAutomaticMode, WithoutTimeoutWaitsForSomeoneToCloseIt) {
  // The polled ESC needs one more frame to be noticed, hence the step to 600001. The other three
  // act inside the call itself, with no frame in between.
  const struct {
    const char* reason;
    void (*close)(LoadscreenRig&);
  } cases[] = {
      {"ESC (polled)", [](LoadscreenRig& r) { r.escDown = true, r.At(600001); }},
      {"ESC (client-side fallback)", [](LoadscreenRig& r) { EXPECT_TRUE(r.screen.OnEscapeKey()); }},
      {"page requested close", [](LoadscreenRig& r) { r.PageSays(R"({"name":"closeLoadscreen","data":{}})"); }},
      {"RequestSpawn", [](LoadscreenRig& r) { r.screen.OnRequestSpawn(); }},
  };
  for (const auto& c : cases) {
    LoadscreenRig r({{"loadscreen_manual_close", "0"}, {"loadscreen_timeout_ms", "0"}});
    r.Show();
    r.Busy(true);
    // Staying busy holds off the settle and idle rules, and 600000 is far past the default
    // timeout, so a screen still open here shows that a timeout of 0 means none.
    for (uint32_t t : {1000u, 90000u, 600000u}) r.At(t);
    EXPECT_TRUE(r.screen.open) << c.reason;
    c.close(r);
    EXPECT_FALSE(r.screen.open) << c.reason;
    EXPECT_TRUE(r.ClosePending()) << c.reason;
    EXPECT_TRUE(r.Dismissed(c.reason)) << c.reason;
    EXPECT_EQ(r.Dismissals(), 1) << c.reason;
  }
}

// The value is the smaller of two shares: chunks are at 30 of 40, which is 75 %, and HTTP is at 1
// of 2, which is 50 %, so the message says 50.
TEST_F(LoadscreenFixture, ProgressGoesOutEvery200MsWithTheDownloadFigures) {
  r_.Show();
  r_.progress.transfers = 1;
  r_.progress.received = 30, r_.progress.total = 40;
  r_.progress.httpPending = 1, r_.progress.httpDone = 1;
  r_.progress.currentFile = "cars/taxi.dff";
  // The first frame sends at once. The 200 ms period is counted from that message, so 199 is too
  // early and 200 is due.
  r_.At(0);
  ASSERT_EQ(r_.page->sent.size(), 1u);
  EXPECT_EQ(r_.page->sent[0],
            "{\"type\":\"setProgress\",\"value\":50,\"files\":2,\"received\":30,\"total\":40,\"httpDone\":1,"
            "\"httpPending\":1,\"file\":\"cars/taxi.dff\"}");
  r_.At(199);
  EXPECT_EQ(r_.page->sent.size(), 1u);
  r_.At(200);
  EXPECT_EQ(r_.page->sent.size(), 2u);
  // A space is not allowed in the file field, so the name is sent as empty text. The message
  // itself still goes out on time with its figures.
  r_.progress.currentFile = "cars/my taxi.dff";
  r_.At(399);
  EXPECT_EQ(r_.page->sent.size(), 2u);
  r_.At(400);
  ASSERT_EQ(r_.page->sent.size(), 3u);
  EXPECT_NE(r_.page->sent[2].find("\"file\":\"\"}"), std::string::npos) << r_.page->sent[2];

  // After a dismissal no more progress may be sent, even though the next frame is long past the
  // period.
  r_.screen.Dismiss("done");
  r_.At(2000);
  EXPECT_EQ(r_.page->sent.size(), 3u);
}

// Links the page may not launch: a WRN each, nothing reaches the shell.
TEST_F(LoadscreenFixture, OpenUrlRejectsLinksThatAreNotPlainWebLinks) {
  r_.Show();
  // The prefix is 18 characters long, so the whole link has 513, one more than the longest link
  // allowed.
  const std::string tooLong = "https://x.example/" + std::string(513 - 18, 'a');
  // The raw literal keeps its backslash, so the page's JSON holds an escaped quote and the reader
  // puts a bare quote into the link. Without the backslash the quote would end the value early and
  // leave a plain link that passes. The tab comes from an ordinary literal and is a real tab.
  for (const std::string& link : {std::string("ftp://x.example/a"), std::string(R"(https://x.example/\"a)"),
                                  std::string("https://x.example/'a"), std::string("https://x.example/\ta"),
                                  tooLong}) {
    // Clearing the sink makes each link prove its own warning. The clock step keeps the links well
    // apart, as warnings are logged at a limited rate.
    r_.sink.lines.clear();
    r_.os.tick += 5000;
    r_.PageSays(R"({"name":"openUrl","data":{"url":")" + link + R"("}})");
    EXPECT_TRUE(r_.sink.Has(kLogWrn, "Loadscreen: openUrl rejected (not a plain http/https URL)")) << link;
  }
  EXPECT_TRUE(r_.os.shellOpens.empty());
}

// The scheme is matched without regard to case, and the shell gets the link exactly as the page
// wrote it.
TEST_F(LoadscreenFixture, OpenUrlLaunchesAtMostOneLinkPerSecondWhileShown) {
  r_.Show();
  const std::string open = R"({"name":"openUrl","data":{"url":"HTTPS://x.example/a"}})";
  r_.PageSays(open);
  ASSERT_EQ(r_.os.shellOpens.size(), 1u);
  EXPECT_EQ(r_.os.shellOpens[0], "HTTPS://x.example/a");
  const uint32_t first = r_.os.tick;
  // A refused link must not restart the period. If it did, the try at 1000 would be only 1 ms
  // after the one at 999 and would be refused too.
  r_.os.tick = first + 999;
  r_.PageSays(open);
  EXPECT_EQ(r_.os.shellOpens.size(), 1u);
  EXPECT_TRUE(r_.sink.Has(kLogWrn, "Loadscreen: openUrl refused (one link per second)"));
  r_.os.tick = first + 1000;
  r_.PageSays(open);
  EXPECT_EQ(r_.os.shellOpens.size(), 2u);

  r_.screen.Dismiss("ESC (polled)");  // the page lives until the layers' next step
  // The step takes the link period out of play, so the refusal can only come from the screen being
  // closed, as the log line confirms.
  r_.os.tick += 5000;
  r_.PageSays(open);
  EXPECT_EQ(r_.os.shellOpens.size(), 2u);
  EXPECT_TRUE(r_.sink.Has(kLogWrn, "Loadscreen: openUrl refused (the loading screen is closed)"));
}

// The bounds leave the exact rate open: at least one refusal must be visible in the log, and 1000
// of them must give fewer than 50 lines.
TEST_F(LoadscreenFixture, ARefusedLinkFloodIsLoggedAtARate) {
  r_.Show();
  for (int i = 0; i < 1000; ++i) r_.PageSays(R"({"name":"openUrl","data":{"url":"ftp://x"}})");
  const int lines = r_.sink.Count("openUrl rejected");
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 50);
}

// Message names must match in full and in case: closeLoadScreen differs from the real name by one
// capital, and open is only the start of openUrl. Text that is not JSON, or that has no name, does
// nothing.
TEST_F(LoadscreenFixture, OtherPageMessagesAreIgnored) {
  r_.Show();
  for (const char* m : {R"({"name":"closeLoadScreen"})", R"({"name":"open"})", "not json", R"({"data":{}})"}) {
    r_.PageSays(m);
  }
  EXPECT_TRUE(r_.screen.open);
  EXPECT_TRUE(r_.os.shellOpens.empty());
}

TEST_F(LoadscreenFixture, ThePageMayCloseTheScreen) {
  r_.Show();
  r_.PageSays(R"({"name":"closeLoadscreen","data":{}})");
  EXPECT_FALSE(r_.screen.open);
  EXPECT_TRUE(r_.screen.done);
  EXPECT_TRUE(r_.Dismissed("page requested close"));
  r_.nui.Tick();
  EXPECT_FALSE(r_.nui.IsOpen(ui::kLoadscreenLayer));
}

// The first frame dismisses, and the later ones find the screen closed although the key is still
// down. There is no need to wait for a release.
TEST_F(LoadscreenFixture, EscHeldAcrossFramesDismissesOnce) {
  r_.Show();
  r_.escDown = true;
  for (uint32_t t : {0u, 16u, 32u, 48u}) r_.At(t);
  EXPECT_EQ(r_.Dismissals(), 1);
  EXPECT_TRUE(r_.Dismissed("ESC (polled)"));
  EXPECT_FALSE(r_.screen.OnEscapeKey());  // the window procedure's press after the poll
  EXPECT_EQ(r_.Dismissals(), 1);
}

// This is the reverse order of the test above: the press arrives first and the poll sees the same
// key a frame later. The reason logged is that of whichever came first.
TEST_F(LoadscreenFixture, TheWindowProcedurePressAndThePollNeverBothDismiss) {
  r_.Show();
  EXPECT_TRUE(r_.screen.OnEscapeKey());
  r_.escDown = true;
  r_.At(16);
  EXPECT_EQ(r_.Dismissals(), 1);
  EXPECT_TRUE(r_.Dismissed("ESC (client-side fallback)"));
}

// The screen was never shown, so each press returns false but is still counted. The counter runs
// on to 7 while the log stops at 5, so a held key can't fill it.
TEST_F(LoadscreenFixture, OnEscapeKeyLogsItsFirstFivePressesOnly) {
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(r_.screen.OnEscapeKey());
  EXPECT_EQ(r_.screen.escSeenCount, 7u);
  EXPECT_EQ(r_.sink.Count("Loadscreen: ESC seen by the plugin"), 5);
  EXPECT_TRUE(r_.sink.Has(kLogInf, "Loadscreen: ESC seen by the plugin (#5) - open=0 enabled=1 done=0"));
  r_.Show();
  // The limit applies to the log line only: this eighth press goes unlogged and still dismisses.
  EXPECT_TRUE(r_.screen.OnEscapeKey());
  EXPECT_EQ(r_.sink.Count("Loadscreen: ESC seen by the plugin"), 5);
  EXPECT_EQ(r_.Dismissals(), 1);
}

// The server may put its own page on layer 7 or close it: the screen is then
// over, and it neither closes nor talks to a page that is not its own.
TEST(LoadscreenLayerTakenOver, EndsTheScreenWithoutTouchingTheServersLayer) {
  const struct {
    const char* reason;
    bool replaced;
    bool escFirst;    // noticed by the window procedure's ESC rather than the frame
    bool spawnFirst;  // noticed by the dismissal at spawn rather than the frame
  } cases[] = {
      {"page replaced by the server", true, false, false},
      {"layer closed by the server", false, false, false},
      {"page replaced by the server", true, true, false},
      {"page replaced by the server", true, false, true},
  };
  for (const auto& c : cases) {
    LoadscreenRig r({{"loadscreen_manual_close", "0"}, {"loadscreen_idle_ms", "1000"}});
    r.Show();
    // One frame runs while the page is still the screen's own, so the takeover happens to a screen
    // already in use.
    r.At(0);
    if (c.replaced) {
      r.ServerOpensLayerSeven();
      ASSERT_NE(r.world.made.back(), r.page);
    } else {
      r.nui.CloseAllFromServer();
    }
    // When the layer was only closed, the newest backend is still the screen's old page, so the
    // count of sent messages guards that page as well as the server's.
    const auto current = r.world.made.back();
    const size_t sentBefore = current->sent.size();
    // ESC, the idle rule and the progress would each act on a page of ours.
    r.escDown = true;
    if (c.escFirst) {
      EXPECT_FALSE(r.screen.OnEscapeKey()) << c.reason;
    }
    if (c.spawnFirst) r.screen.OnRequestSpawn();
    // At 20000 both the 1000 idle time and the 3 s minimum are over, so the idle rule would fire
    // here if ownership of the layer were not checked first.
    r.At(20000);
    if (!c.escFirst) {
      EXPECT_FALSE(r.screen.OnEscapeKey()) << c.reason;
    }
    EXPECT_FALSE(r.screen.open) << c.reason;
    EXPECT_TRUE(r.screen.done) << c.reason;
    // A pending close would take down the server's page at the manager's next Tick, so the screen
    // has to end without asking for one.
    EXPECT_FALSE(r.ClosePending()) << c.reason;
    EXPECT_TRUE(r.Dismissed(c.reason)) << c.reason;
    EXPECT_EQ(r.Dismissals(), 1) << c.reason;
    // Late calls on an ended screen must change nothing. The Tick that follows would carry out any
    // close they had asked for, and the checks after it show the server's page still up and
    // nothing sent to it.
    r.screen.Dismiss("timeout");
    r.screen.OnRequestSpawn();
    r.At(40000);
    r.nui.Tick();
    EXPECT_EQ(current->sent.size(), sentBefore) << c.reason;
    EXPECT_EQ(r.nui.IsOpen(ui::kLoadscreenLayer), c.replaced) << c.reason;
    r.screen.OnRequestClass();  // done stays final
    EXPECT_FALSE(r.screen.open) << c.reason;
  }
}

}  // namespace
}  // namespace qv::test
