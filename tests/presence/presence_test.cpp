// Chat presence: payload bytes, the worker's connection passes over a scripted
// pipe, and the switch on and off.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/presence/discord_rpc.h"
#include "core/presence/discord_rpc_payload.h"
#include "presence/presence_fakes.h"
#include "support/recording_sink.h"

namespace {

using namespace qv::core;
using qv::test::FakeOs;
using qv::test::FakePresencePipe;
using qv::test::SplitFrame;

// The worker's connection logic is run by hand: the rig's thread starter only stores the worker
// body, so a pass, a wait or a drain happens when a test calls it. Tests script the pipe and the
// clock first, then look at the frames written, the sleeps recorded and the lines logged. Just one
// test runs the stored body, and it has to stop it from inside a sleep.
struct Rig {
  FakePresencePipe pipe;
  FakeOs clock;
  qv::test::RecordingSink log;
  std::vector<std::function<void()>> spawned;
  // Declared after the pipe, clock and log whose addresses it receives, so they exist before it
  // and are destroyed after it. The lambda holds this, so a Rig must stay where it was built.
  DiscordRpc rpc{DiscordRpc::Deps{&pipe, &clock, &log,
                                  [this](std::function<void()> t) { spawned.push_back(std::move(t)); }}};

  Rig() { qv::test::SetPresenceClock(clock); }

  // Compares whole lines, so a message with anything added to it is not counted.
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : log.lines) n += l.text == line;
    return n;
  }
};

// The first brace closes the timestamps object, and the four at the end close assets, activity,
// args and the root. Expected payloads therefore stop right after the start number.
const std::string kActivityTail = R"(},"assets":{"large_image":"logo","large_text":"RE Vozadu"}}}})";

TEST(PresencePayload, EscapesAndDropsControlBytes) {
  struct Case {
    std::string in, out;
  };
  // Newline, carriage return and tab become two-character escapes, other control bytes vanish, and
  // UTF-8 bytes from 0x80 up pass unchanged. The NUL row gives its length of 5 because a plain
  // literal would end at the zero byte.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"line\nfeed\r\ttab", "line\\nfeed\\r\\ttab"},
      {std::string("bell\x07!\x1F"), "bell!"},
      {"\xC5\xBEluva \xE2\x82\xAC", "\xC5\xBEluva \xE2\x82\xAC"},
      {std::string("nul\0x", 5), "nulx"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

TEST(PresencePayload, FramesAndTexts) {
  const std::vector<uint8_t> f = BuildPresenceFrame(1, "{}");
  // Opcode and length are four bytes each, lowest byte first, and the length counts the payload
  // only: 2 for "{}", not 10.
  EXPECT_EQ(f, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, '{', '}'}));
  EXPECT_EQ(BuildHandshakePayload("12\"3"), R"({"v":1,"client_id":"12\"3"})");
  // 4000000000 does not fit a signed 32-bit number, so the nonce must be printed unsigned, while
  // the start time has to keep its minus sign.
  EXPECT_EQ(BuildActivityPayload(4000000000u, 77, "say \"hi\"\\\n\x07", "st", -5),
            R"({"cmd":"SET_ACTIVITY","nonce":"4000000000","args":{"pid":77,"activity":{"details":"say \"hi\"\\\n",)"
            R"("state":"st","timestamps":{"start":-5)" + kActivityTail);
}

TEST(PresencePayload, PartyCountsAppended) {
  const std::string long128(128, 's');
  struct Case {
    std::string state;
    int32_t cur, max;
    std::string want;
  };
  // Counts appear only with a maximum above 0 and a current value of at least 0, so 0/4 is shown
  // but 3/0 and -1/4 are not. The smallest int is written as a subtraction because 2147483648
  // itself does not fit an int.
  const Case cases[] = {
      {"In lobby", 2, 4, "In lobby (2/4)"},
      {"In lobby", 0, 4, "In lobby (0/4)"},
      {"In lobby", 3, 0, "In lobby"},
      {"In lobby", -1, 4, "In lobby"},
      {"In lobby", 5, -2, "In lobby"},
      {long128, 2, 4, long128 + " (2/4)"},
      {"", -2147483647 - 1, 2147483647, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatPresenceState(c.state, c.cur, c.max), c.want) << c.state;
}

TEST(Presence, EmptyClientIdDisablesAndRefusesEnable) {
  Rig r;
  r.rpc.Configure(true, "");
  EXPECT_EQ(r.Count("DiscordRpc: disabled (discord_enable=0 or no discord_client_id)"), 1);
  EXPECT_TRUE(r.spawned.empty());
  EXPECT_FALSE(r.rpc.WorkerStarted());
  // Without a client id a later enable is refused too, so no worker is ever stored for this rig.
  r.rpc.SetEnabled(true);
  EXPECT_EQ(r.Count("DiscordRpc: cannot enable - no discord_client_id configured"), 1);
  EXPECT_FALSE(r.rpc.Enabled());
  EXPECT_TRUE(r.spawned.empty());
}

TEST(Presence, EnabledAtStartStartsOneWorker) {
  Rig r;
  r.rpc.Configure(true, "1234");
  EXPECT_EQ(r.Count("DiscordRpc: enabled at runtime"), 1);
  // The stored body has not run here, so WorkerStarted turns true when the worker is handed over,
  // not when it begins to work.
  EXPECT_EQ(r.spawned.size(), 1u);
  EXPECT_TRUE(r.rpc.WorkerStarted());
  r.rpc.SetEnabled(false);
  r.rpc.SetEnabled(true);
  EXPECT_EQ(r.spawned.size(), 1u) << "a running worker is not started twice";
  EXPECT_EQ(r.Count("DiscordRpc: disabled at runtime"), 1);
  EXPECT_EQ(r.Count("DiscordRpc: enabled at runtime"), 2);
}

TEST(Presence, ConnectsToThirdPipeAndSendsStoredPresence) {
  Rig r;
  r.pipe.listening = {2};
  r.rpc.Configure(false, "1234");
  r.rpc.ApplyPresence("Driving \"bus\"", "Route 7", 2, 4);  // stored while disabled
  r.rpc.SetEnabled(true);
  // Moved on after the presence was stored and enabled: the frame must carry this time, which
  // shows that the start is not taken when the command arrives.
  r.clock.unixTime = 1700000123;
  ASSERT_TRUE(r.rpc.RunPass());
  // Slots are tried upwards from 0 and the search ends at the first one that opens.
  EXPECT_EQ(r.pipe.openAttempts, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(r.pipe.writes.size(), 2u);
  EXPECT_EQ(r.pipe.writes[0].first, 2);
  EXPECT_EQ(SplitFrame(r.pipe.writes[0].second), std::make_pair(0u, std::string(R"({"v":1,"client_id":"1234"})")));
  // The nonce is the clock's tick and the pid comes from the clock too, both set by
  // SetPresenceClock.
  EXPECT_EQ(SplitFrame(r.pipe.writes[1].second),
            std::make_pair(1u, R"({"cmd":"SET_ACTIVITY","nonce":"4242","args":{"pid":777,"activity":)"
                               R"x({"details":"Driving \"bus\"","state":"Route 7 (2/4)","timestamps":{"start":1700000123)x" +
                                   kActivityTail));
  EXPECT_EQ(r.Count("DiscordRpc: connected (READY received)"), 1);
  EXPECT_TRUE(r.pipe.inbox.empty()) << "READY is read and discarded";

  // Nothing new: the next pass writes nothing.
  r.rpc.RunPass();
  EXPECT_EQ(r.pipe.writes.size(), 2u);
  // A new command is sent on the next pass.
  r.rpc.ApplyPresence("On foot", "Idle", 0, 0);
  r.rpc.RunPass();
  ASSERT_EQ(r.pipe.writes.size(), 3u);
  EXPECT_NE(SplitFrame(r.pipe.writes[2].second).second.find(R"("details":"On foot","state":"Idle")"), std::string::npos);
}

TEST(Presence, NoClientIsQuietAndRests) {
  Rig r;
  r.rpc.Configure(true, "1234");
  // Drops the line logged by Configure, so that the check at the end sees only what the passes
  // log.
  r.log.lines.clear();
  EXPECT_FALSE(r.rpc.RunPass()) << "the rest replaces the wait";
  EXPECT_FALSE(r.rpc.RunPass());
  // Two passes try ten slots each, and each pass then rests once for 3000 ms.
  EXPECT_EQ(r.pipe.openAttempts.size(), 20u);
  EXPECT_EQ(r.clock.sleeps, (std::vector<uint32_t>{3000, 3000}));
  EXPECT_TRUE(r.log.lines.empty());
}

TEST(Presence, SilentClientIsDroppedAfterFortyChecks) {
  Rig r;
  r.pipe.listening = {0, 1};
  r.pipe.answersReady = false;
  r.rpc.Configure(true, "1234");
  EXPECT_FALSE(r.rpc.RunPass());
  // Both clients accept the open but never send READY, so each pipe is closed after 40 sleeps of
  // 50 ms, about two seconds, before the next slot is tried.
  EXPECT_EQ(r.pipe.closes, 2);
  EXPECT_EQ(r.clock.sleeps.size(), 81u);  // 2 x 40 checks, then the rest
  EXPECT_EQ(r.clock.sleeps.front(), 50u);
  EXPECT_EQ(r.clock.sleeps.back(), 3000u);
}

TEST(Presence, FailedWriteReconnectsWithNewStart) {
  Rig r;
  r.pipe.listening = {0};
  r.rpc.Configure(true, "1234");
  ASSERT_TRUE(r.rpc.RunPass());
  ASSERT_EQ(r.pipe.writes.size(), 2u);

  r.pipe.failWrites = true;
  r.rpc.ApplyPresence("d", "s", 0, 0);
  r.rpc.RunPass();
  EXPECT_EQ(r.Count("DiscordRpc: pipe write failed - reconnecting"), 1);
  EXPECT_FALSE(r.pipe.IsOpen());

  r.pipe.failWrites = false;
  // A minute later, so the start sent after the reconnect can be told from the first connection's.
  r.clock.unixTime += 60;
  r.rpc.RunPass();
  // The fake does not record a refused write, so these are the first two frames plus a new
  // handshake and activity.
  ASSERT_EQ(r.pipe.writes.size(), 4u);
  EXPECT_NE(SplitFrame(r.pipe.writes[3].second).second.find("\"start\":" + std::to_string(r.clock.unixTime)),
            std::string::npos);
  EXPECT_EQ(r.Count("DiscordRpc: connected (READY received)"), 2);
}

TEST(Presence, DisablingClearsOnce) {
  Rig r;
  r.pipe.listening = {0};
  r.rpc.Configure(true, "1234");
  r.rpc.RunPass();
  ASSERT_TRUE(r.pipe.IsOpen());
  r.rpc.SetEnabled(false);
  r.rpc.RunPass();
  r.rpc.RunPass();
  // Disabling again changes nothing, so neither the log line nor the clearing may come a second
  // time.
  r.rpc.SetEnabled(false);
  r.rpc.RunPass();
  EXPECT_FALSE(r.pipe.IsOpen());
  EXPECT_EQ(r.Count("DiscordRpc: presence cleared (disabled)"), 1);
  EXPECT_EQ(r.Count("DiscordRpc: disabled at runtime"), 1);
}

TEST(Presence, DrainDiscardsWholeFramesAndStopsOnShortHeader) {
  Rig r;
  r.pipe.listening = {0};
  r.rpc.Configure(true, "1234");
  r.rpc.RunPass();
  // A frame of 5008 bytes followed by one of 10: a single Drain has to take both, in whole frames.
  r.pipe.Push(1, std::string(5000, 'x'));
  r.pipe.Push(1, "{}");
  r.rpc.Drain();
  EXPECT_TRUE(r.pipe.inbox.empty());
  // Just the opcode half of the eight-byte header, so the payload length is not known yet.
  r.pipe.inbox.assign({1, 0, 0, 0});
  r.rpc.Drain();  // fewer than 8 bytes: left for later
  EXPECT_EQ(r.pipe.inbox.size(), 4u);
}

TEST(Presence, WaitLeavesEarlyOnChange) {
  Rig r;
  r.rpc.Configure(false, "1234");
  r.rpc.Wait(false);
  // With nothing changing, the wait runs its full ten sleeps.
  EXPECT_EQ(r.clock.sleeps.size(), 10u);
  r.clock.sleeps.clear();
  r.clock.onSleep = [&](uint32_t) {
    // The change arrives during the third sleep, and the wait must notice it before starting a
    // fourth.
    if (r.clock.sleeps.size() == 3) r.rpc.ApplyPresence("d", "s", 0, 0);
  };
  r.rpc.Wait(false);
  EXPECT_EQ(r.clock.sleeps.size(), 3u);
}

TEST(Presence, StopEndsWorkerAndClosesPipe) {
  Rig r;
  r.pipe.listening = {0};
  r.rpc.Configure(true, "1234");
  ASSERT_EQ(r.spawned.size(), 1u);
  int slept = 0;
  r.clock.onSleep = [&](uint32_t) {
    // The body runs on the test's own thread, so a sleep is where the test gets control back to
    // ask for the stop. Without it the call below would not return.
    if (++slept == 4) r.rpc.RequestStop();
  };
  r.spawned[0]();  // the worker body, on this thread
  EXPECT_FALSE(r.pipe.IsOpen());
  EXPECT_FALSE(r.rpc.WorkerStarted());
  // Only the handshake and one activity: stopping closes the pipe without writing another frame.
  EXPECT_EQ(r.pipe.writes.size(), 2u);
}

}  // namespace
