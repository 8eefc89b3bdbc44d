// What the read-out pages decide from their snapshots: texts, colours and
// which rows appear, in both languages where the choice differs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "overlay/window/readout_rows.h"

namespace qv::overlay {
namespace {

// Reduces the rows to their values in order, so a single comparison with a string vector checks
// the texts, the number of rows and their order. Labels and tones need Find.
std::vector<std::string> Values(const std::vector<ReadoutLine>& lines) {
  std::vector<std::string> v;
  for (const ReadoutLine& l : lines) v.push_back(l.value);
  return v;
}

// Returns the first row whose label matches exactly, or null. Rows with a null label are skipped
// first, because building a std::string from null is undefined. The pointer aims into the vector
// passed in: used on a temporary, as in Find(SessionLines(s, true), "Player")->value, it lasts
// until the end of that expression, so tests that keep it hold the vector in a local.
const ReadoutLine* Find(const std::vector<ReadoutLine>& lines, const char* label) {
  for (const ReadoutLine& l : lines)
    if (l.label != nullptr && std::string(l.label) == label) return &l;
  return nullptr;
}

// ---------------------------------------------------------------- Assets

TEST(AssetsRows, DownloadCapReadsUnlimitedOnlyAtZero) {
  EXPECT_STREQ(DownloadCapFormat(0, true), "unlimited");
  EXPECT_STREQ(DownloadCapFormat(0, false), "bez limitu");
  // The returned text still holds its %d, so these lines compare the format itself. 1 is the
  // smallest cap above the special zero.
  EXPECT_STREQ(DownloadCapFormat(1, true), "%d KB/s");
  EXPECT_STREQ(DownloadCapFormat(kDownloadCapMaxKbps, false), "%d KB/s");
}

TEST(AssetsRows, CachedCountsStatesTwoAndFourOnly) {
  // The unary plus turns the uint8_t into an int, so a failure prints the number and not a raw
  // character.
  for (uint8_t state = 0; state < 8; ++state) EXPECT_EQ(CountsAsCached(state), state == 2 || state == 4) << +state;
}

TEST(AssetsRows, OverviewTexts) {
  AssetsSnapshot s;
  s.known = 12;
  s.cached = 7;
  EXPECT_EQ(KnownText(s, true), "12 known");
  EXPECT_EQ(KnownText(s, false), "12 známých");
  EXPECT_EQ(CachedText(s, true), "7 cached");
  EXPECT_EQ(CachedText(s, false), "7 v cache");
  EXPECT_EQ(CacheSizeText(0), "0.00 MB");
  // A megabyte is 1048576 bytes here: three of them plus 524288, half of one, read 3.50. The ull
  // suffix does the sum in 64 bits.
  EXPECT_EQ(CacheSizeText(3 * 1048576ull + 524288), "3.50 MB");
}

TEST(AssetsRows, TransferBarsAndLabels) {
  struct Case {
    uint32_t received, count;
    float fraction;
    const char* en;
    const char* cz;
  };
  // The first case has a chunk count of zero, where a plain division would give 0/0 = NaN; the
  // fraction must be 0. In the last case 30/20 = 1.5 is held to 1.0, yet the label keeps the raw
  // 30/20.
  const Case cases[] = {
      {0, 0, 0.0f, "xfer #9  0/0 chunks", "přenos #9  0/0 částí"},
      {5, 20, 0.25f, "xfer #9  5/20 chunks", "přenos #9  5/20 částí"},
      {20, 20, 1.0f, "xfer #9  20/20 chunks", "přenos #9  20/20 částí"},
      // A count the sender overran never fills past the bar.
      {30, 20, 1.0f, "xfer #9  30/20 chunks", "přenos #9  30/20 částí"},
  };
  for (const Case& c : cases) {
    assets::TransferProgress t;
    t.transferId = 9;
    t.receivedChunks = c.received;
    t.chunkCount = c.count;
    EXPECT_FLOAT_EQ(TransferFraction(t), c.fraction) << c.en;
    EXPECT_EQ(TransferLabel(t, true), c.en);
    EXPECT_EQ(TransferLabel(t, false), c.cz);
  }
}

// HttpBlockOf sees just the HTTP progress, while NoActiveDownloads takes the whole snapshot and
// also weighs the transfers. The steps switch on one source of activity at a time, so each is
// shown to be enough alone.
TEST(AssetsRows, HttpBlockShowsWhileAnythingIsQueuedOrInFlight) {
  AssetsSnapshot s;
  EXPECT_TRUE(NoActiveDownloads(s));
  EXPECT_FALSE(HttpBlockOf(s.http, true).busy);

  s.http.queuedCount = 3;  // nothing in flight, nothing completed yet
  const HttpBlock queued = HttpBlockOf(s.http, true);
  EXPECT_TRUE(queued.busy);
  EXPECT_FALSE(NoActiveDownloads(s));
  EXPECT_EQ(queued.counts, "0 done, 3 queued");
  EXPECT_EQ(HttpBlockOf(s.http, false).counts, "hotovo 0, ve frontě 3");
  EXPECT_TRUE(queued.path.empty());

  // The queue is emptied again so that the one request in flight has to keep the block busy
  // without help.
  s.http.queuedCount = 0;
  s.http.inFlight = 1;
  s.http.completed = 4;
  s.http.currentPath = std::string(60, 'a') + "ččč";  // 66 bytes, a two-byte character across byte 64
  const HttpBlock flying = HttpBlockOf(s.http, true);
  EXPECT_TRUE(flying.busy);
  EXPECT_EQ(flying.counts, "4 done, 0 queued");
  // In UTF-8 "č" takes two bytes, so the expected path is 60 + 2 * 2 = 64 bytes long. The third
  // "č" is dropped whole; half a character would be invalid text.
  EXPECT_EQ(flying.path, std::string(60, 'a') + "čč");

  // A default progress clears the HTTP side, so the single transfer pushed next is what makes the
  // answer false. That transfer is default-built too: its presence counts, not its progress.
  assets::HttpFetchProgress idle;
  s.http = idle;
  s.transfers.push_back({});
  EXPECT_FALSE(NoActiveDownloads(s));
}

TEST(AssetsRows, CacheTotalIsWalkedAtMostOnceASecond) {
  CacheTotalReading reading;
  int walks = 0;
  uint64_t bytes = 100;
  // Captures by reference: the test counts the calls through walks, and a walk returns the value
  // bytes has at that moment. Read gets this callback and decides whether to call it.
  auto walk = [&] {
    ++walks;
    return bytes;
  };
  struct Step {
    uint32_t now;
    int walks;
    uint64_t shown;
  };
  // The folder grows by 100 bytes a step. The first read walks; reads inside
  // the second keep the total; the tick wraps meanwhile.
  const uint32_t start = 0xFFFFFE00u;
  // bytes is 100, 200, 300 and so on at successive steps. The fourth read comes 1000 ms after the
  // first walk and so shows 400; the fifth keeps 400 although the folder holds 500; the sixth is
  // 1000 ms after the second walk and shows 600. start lies 512 ms before the 32-bit wrap, so
  // start + 999 is really 487, and only an unsigned difference still gives 999.
  const Step steps[] = {
      {start, 1, 100}, {start + 16, 1, 100}, {start + 999, 1, 100}, {start + 1000, 2, 400},
      {start + 1500, 2, 400}, {start + 2000, 3, 600},
  };
  for (const Step& s : steps) {
    const uint64_t got = reading.Read(s.now, walk);
    EXPECT_EQ(walks, s.walks) << s.now;
    EXPECT_EQ(got, s.shown) << s.now;
    // Grows after the read, so a total carried over from an earlier step differs from what a new
    // walk would return.
    bytes += 100;
  }
  // The next read is 1 ms after the last walk, well inside the second, so the fourth walk can come
  // from Forget alone.
  reading.Forget();
  reading.Read(start + 2001, walk);
  EXPECT_EQ(walks, 4);
}

// ---------------------------------------------------------------- Actors

TEST(ActorRows, CellsOfOneActor) {
  gta::ActorState a;
  a.inUse = 1;
  a.type = gta::ActorType::kPatrolWalker;
  a.health = 87.6f;
  // x = 3 and y = 4 give the 5 m expected below. z is not set here, and that result needs it to be
  // 0.
  a.pos[0] = 3.0f;
  a.pos[1] = 4.0f;
  a.vehicleId = gta::kNoId;
  a.driving = 0;
  a.shooting = 1;
  const gta::GameVector origin{0, 0, 0};

  // The pointer is the position distances are measured from. The second call passes null, and the
  // distance cell must then read a muted "?".
  const auto en = ActorCells(17, a, &origin, true);
  EXPECT_EQ(en[0].text, "17");
  EXPECT_EQ(en[1].text, "Patrol");
  EXPECT_EQ(en[2].text, "88");
  EXPECT_EQ(en[3].text, "5 m");
  EXPECT_EQ(en[4].text, "0");  // no vehicle (0xFFFF) shows 0
  EXPECT_EQ(en[5].text, "-");
  EXPECT_EQ(en[5].tone, Tone::kMuted);
  EXPECT_EQ(en[6].text, "yes");
  EXPECT_EQ(en[6].tone, Tone::kAmber);

  // Driving and shooting swap values for the second call, so both flags are seen set and clear,
  // and with different tones: driving is green, shooting amber.
  a.vehicleId = 412;
  a.driving = 1;
  a.shooting = 0;
  const auto cz = ActorCells(17, a, nullptr, false);
  EXPECT_EQ(cz[1].text, "Hlídka");
  EXPECT_EQ(cz[3].text, "?");
  EXPECT_EQ(cz[3].tone, Tone::kMuted);
  EXPECT_EQ(cz[4].text, "412");
  EXPECT_EQ(cz[5].text, "ano");
  EXPECT_EQ(cz[5].tone, Tone::kGreen);
  EXPECT_EQ(cz[6].text, "-");
}

TEST(ActorRows, TypeWords) {
  struct Case {
    uint8_t type;
    const char* en;
    const char* cz;
  };
  // 0 to 2 have words of their own. 3 is the first value past them and 255 the largest a byte
  // holds; both must fall back to the unknown text in either language.
  for (const Case c : {Case{0, "Standard", "Standardní"}, Case{1, "Vehicle", "Vozidlo"}, Case{2, "Patrol", "Hlídka"},
                       Case{3, "Unknown", "Neznámý"}, Case{255, "Unknown", "Neznámý"}}) {
    const auto type = static_cast<gta::ActorType>(c.type);
    EXPECT_STREQ(ActorTypeText(type, true), c.en);
    EXPECT_STREQ(ActorTypeText(type, false), c.cz);
  }
}

TEST(ActorRows, DistanceIsThreeDimensionalAndNeverPrintsANonFiniteValue) {
  const gta::GameVector ped{1, 2, 3};
  // The points differ in z alone, so this line proves that height counts. The next one has
  // differences 2, 2 and 1, thus the root of 9; without z it would be 2.83, which also rounds to
  // 3.
  EXPECT_EQ(DistanceCell({1, 2, 13}, &ped).text, "10 m");
  EXPECT_EQ(DistanceCell({3, 4, 4}, &ped).text, "3 m");
  const float inf = std::numeric_limits<float>::infinity();
  // Infinity in the actor's position and, below, NaN in the ped's both make the distance
  // non-finite, and both end in the same "?" as a missing position.
  EXPECT_EQ(DistanceCell({inf, 0, 0}, &ped).text, "?");
  const gta::GameVector badPed{std::nanf(""), 0, 0};
  EXPECT_EQ(DistanceCell({0, 0, 0}, &badPed).text, "?");
}

// ---------------------------------------------------------------- Players

TEST(PlayerRows, UpdatedAgeColours) {
  struct Case {
    uint32_t age;
    const char* text;
    Tone tone;
  };
  // Pairs on either side of the limits: up to 299 ms is green, 300 to 999 amber, 1000 and up red.
  // The text changes to seconds at the same 1000, with one decimal, so 2960 ms is rounded to 3.0
  // s.
  for (const Case c : {Case{0, "0 ms", Tone::kGreen}, Case{299, "299 ms", Tone::kGreen},
                       Case{300, "300 ms", Tone::kAmber}, Case{999, "999 ms", Tone::kAmber},
                       Case{1000, "1.0 s", Tone::kRed}, Case{2960, "3.0 s", Tone::kRed}}) {
    const Cell cell = UpdatedCell(c.age);
    EXPECT_EQ(cell.text, c.text) << c.age;
    EXPECT_EQ(cell.tone, c.tone) << c.age;
  }
}

TEST(PlayerRows, HealthAndStateColours) {
  struct HealthCase {
    uint16_t hp;
    Tone tone;
  };
  // Above 50 is green, 21 to 50 amber, 20 and below red. 65535, the largest value of the field,
  // gets no special treatment and counts as high health.
  for (const HealthCase c : {HealthCase{100, Tone::kGreen}, HealthCase{51, Tone::kGreen}, HealthCase{50, Tone::kAmber},
                             HealthCase{21, Tone::kAmber}, HealthCase{20, Tone::kRed}, HealthCase{0, Tone::kRed},
                             HealthCase{65535, Tone::kGreen}})
    EXPECT_EQ(HealthTone(c.hp), c.tone) << c.hp;

  EXPECT_EQ(StateCell(0, true).text, "on foot");
  EXPECT_EQ(StateCell(0, true).tone, Tone::kMuted);
  EXPECT_EQ(StateCell(network::kPeerFlagDriver, false).text, "pěšky");  // the driver bit alone is not a vehicle
  // The in-vehicle bit is decided first; the driver bit then merely chooses between driver and
  // passenger.
  EXPECT_EQ(StateCell(network::kPeerFlagInVehicle | network::kPeerFlagDriver, true).text, "driver");
  EXPECT_EQ(StateCell(network::kPeerFlagInVehicle | network::kPeerFlagDriver, false).text, "řidič");
  EXPECT_EQ(StateCell(network::kPeerFlagInVehicle, true).text, "passenger");
  EXPECT_EQ(StateCell(network::kPeerFlagInVehicle, false).text, "pasažér");
  EXPECT_EQ(StateCell(network::kPeerFlagInVehicle, true).tone, Tone::kGreen);
}

TEST(PlayerRows, CellsOfOnePeer) {
  network::PeerRecord p;
  p.used = true;
  p.x = 6;
  p.y = 8;
  p.health = 40;
  p.speed = 72.4f;
  p.flags = network::kPeerFlagInVehicle | network::kPeerFlagDriver;
  p.relayMs = 35;
  // The third argument of PlayerCells is the current tick. 5999 gives an age of 999 ms and the
  // later 6000 gives 1000 ms, so the same record crosses from amber milliseconds to red seconds.
  p.receiveTick = 5000;
  const gta::GameVector origin{0, 0, 0};

  auto cells = PlayerCells(311, p, 5999, &origin, true);
  EXPECT_EQ(cells[0].text, "311");
  EXPECT_EQ(cells[0].tone, Tone::kAccent);
  EXPECT_EQ(cells[1].text, "Player ID: 311");  // no name: the id stands in, muted
  EXPECT_EQ(cells[1].tone, Tone::kMuted);
  EXPECT_EQ(cells[2].text, "40");
  EXPECT_EQ(cells[2].tone, Tone::kAmber);
  EXPECT_EQ(cells[3].text, "10 m");
  EXPECT_EQ(cells[4].text, "72 km/h");
  EXPECT_EQ(cells[5].text, "driver");
  EXPECT_EQ(cells[6].text, "35 ms");
  EXPECT_EQ(cells[7].text, "999 ms");
  EXPECT_EQ(PlayerCells(311, p, 5999, nullptr, false)[1].text, "Hráč ID: 311");

  std::snprintf(p.name, sizeof(p.name), "%s", "%s%n_Name");  // a name is text, not a format
  // This marker stands for a delay nobody knows, and the cell must show a muted dash instead of
  // the number.
  p.relayMs = network::kPeerUnknown16;
  cells = PlayerCells(311, p, 6000, nullptr, true);
  EXPECT_EQ(cells[1].text, "%s%n_Name");
  EXPECT_EQ(cells[1].tone, Tone::kText);
  EXPECT_EQ(cells[3].text, "?");
  EXPECT_EQ(cells[6].text, "-");
  EXPECT_EQ(cells[6].tone, Tone::kMuted);
  EXPECT_EQ(cells[7].text, "1.0 s");
  EXPECT_EQ(cells[7].tone, Tone::kRed);
}

// ---------------------------------------------------------------- Connection

TEST(ConnectionRows, SessionServerAndPlayer) {
  SessionSnapshot s;  // not connected: empty host, port 0
  auto lines = SessionLines(s, true);
  ASSERT_NE(Find(lines, "Server"), nullptr);
  EXPECT_EQ(Find(lines, "Server")->value, "N/A:0");
  EXPECT_EQ(Find(lines, "Server")->tone, Tone::kMuted);
  EXPECT_EQ(Find(lines, "Player")->value, "N/A");

  // The player's name is looked up in order: the pool's name, then the SDK's, then "N/A". The pool
  // name is still empty here, so the SDK's shows.
  s.host = "10.0.0.5";
  s.port = 7777;
  s.sdkName = "Reader_Name";
  lines = SessionLines(s, false);
  EXPECT_EQ(Find(lines, "Server")->value, "10.0.0.5:7777");
  EXPECT_EQ(Find(lines, "Hráč")->value, "Reader_Name");
  EXPECT_EQ(Find(lines, "Hráč")->tone, Tone::kAccent);
  s.poolName = "Pool_Name";  // the pool's name wins
  EXPECT_EQ(Find(SessionLines(s, true), "Player")->value, "Pool_Name");
}

TEST(ConnectionRows, HandshakeStates) {
  struct Case {
    bool sent, ack, accepted;
    const char* en;
    const char* cz;
    Tone tone;
  };
  // The flags are weighed in the order sent, acknowledged, accepted. The protocol number is set to
  // 3 in all the cases but appears just in the accepted text.
  const Case cases[] = {
      {false, false, false, "not sent", "neodesláno", Tone::kMuted},
      {true, false, false, "awaiting ACK", "čeká na ACK", Tone::kAmber},
      {true, true, true, "OK (proto 3)", "OK (proto 3)", Tone::kGreen},
      {true, true, false, "rejected", "odmítnut", Tone::kAmber},  // amber, not red
  };
  for (const Case& c : cases) {
    SessionSnapshot s;
    s.helloSent = c.sent;
    s.ackReceived = c.ack;
    s.accepted = c.accepted;
    s.proto = 3;
    const auto lines = SessionLines(s, true);
    const ReadoutLine* en = Find(lines, "Handshake");
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->value, c.en);
    EXPECT_EQ(en->tone, c.tone) << c.en;
    EXPECT_EQ(Find(SessionLines(s, false), "Handshake")->value, c.cz);
  }
}

TEST(ConnectionRows, RpcCounters) {
  SessionSnapshot s;
  // Larger than 4294967295, the top of 32 bits, so a counter cut to 32 bits on its way to the text
  // would fail here.
  s.rpcsSeen = 5000000000ull;
  s.rpcsSuppressed = 12;
  const auto lines = RpcLines(s, true);
  EXPECT_EQ(Find(lines, "Incoming")->value, "5000000000");
  EXPECT_EQ(Find(lines, "Incoming")->tone, Tone::kAccent);
  EXPECT_EQ(Find(lines, "Blocked (QV-only)")->value, "12");
  EXPECT_EQ(Find(lines, "Blocked (QV-only)")->tone, Tone::kAmber);
}

TEST(ConnectionRows, PeerSyncSmoothingOffHidesTwoRows) {
  PeerSyncSnapshot s;
  s.livePeers = 2;
  s.reportsSent = 40;
  s.updatesReceived = 90;
  s.interpolationMs = 120;
  s.jitterMs = 12;
  const auto off = PeerSyncLines(s, true);
  // The buffer and jitter hold values, but with smoothing off their rows must be missing
  // altogether. The lagcomp mode has not been set yet and reads "unknown".
  EXPECT_EQ(Values(off), (std::vector<std::string>{"2", "40", "90", "unknown", "off"}));
  EXPECT_EQ(Find(off, "Interpolation buffer"), nullptr);
  EXPECT_EQ(Find(off, "Peer jitter"), nullptr);
  EXPECT_EQ(Find(off, "Server lagcompmode")->tone, Tone::kMuted);

  s.smoothing = true;
  // 0 is a real mode: it must show as "0" in the accent tone, apart from the muted "unknown" of an
  // unset one.
  s.lagCompMode = 0;
  const auto on = PeerSyncLines(s, false);
  EXPECT_EQ(Values(on), (std::vector<std::string>{"2", "40", "90", "0", "zapnuto", "120 ms", "12 ms"}));
  EXPECT_EQ(Find(on, "Lagcomp režim serveru")->tone, Tone::kAccent);
  EXPECT_EQ(Find(on, "Interpolační buffer")->tone, Tone::kAccent);

  EXPECT_TRUE(ShowPlayersHint(s));
  s.livePeers = 0;
  EXPECT_FALSE(ShowPlayersHint(s));
}

TEST(ConnectionRows, JitterAboveFortyIsAmber) {
  PeerSyncSnapshot s;
  s.smoothing = true;
  struct Case {
    float jitter;
    Tone tone;
  };
  // The limit is exclusive: 40.0 stays muted and 40.1 turns amber. A comparison with NaN is false,
  // so NaN stays muted. It has to remain the last case, because the check after the loop reads the
  // jitter it leaves in s.
  for (const Case c : {Case{0.0f, Tone::kMuted}, Case{40.0f, Tone::kMuted}, Case{40.1f, Tone::kAmber},
                       Case{std::numeric_limits<float>::quiet_NaN(), Tone::kMuted}}) {
    s.jitterMs = c.jitter;
    const auto lines = PeerSyncLines(s, true);
    const ReadoutLine* row = Find(lines, "Peer jitter");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->tone, c.tone) << c.jitter;
  }
  EXPECT_EQ(Find(PeerSyncLines(s, true), "Peer jitter")->value, "0 ms");  // never "nan ms"
}

TEST(ConnectionRows, ServerHudBagsAndCutscene) {
  ServerSnapshot s;
  s.hudVisibleWidgets = 9;  // not ready: counts as 0
  s.bagKeys = 14;
  auto lines = ServerLines(s, true);
  EXPECT_EQ(Values(lines), (std::vector<std::string>{"0", "0", "none"}));
  EXPECT_EQ(Find(lines, "Cutscene")->tone, Tone::kMuted);
  EXPECT_EQ(Find(ServerLines(s, false), "Cutscéna")->value, "žádná");

  s.hudReady = true;
  s.bagsReady = true;
  s.cutsceneState = 2;
  s.sceneName = "intro%s";
  // 4500 - 1000 gives the 3500 ms expected below. The scene name carries a %s that must come
  // through as plain text.
  s.cutsceneStartTick = 1000;
  s.nowMs = 4500;
  lines = ServerLines(s, true);
  EXPECT_EQ(Values(lines), (std::vector<std::string>{"9", "14", "intro%s (playing, 3500 ms)"}));
  EXPECT_EQ(Find(lines, "Cutscene")->tone, Tone::kAccent);

  s.cutsceneState = 1;
  // With a start tick of 0 the elapsed time must be 0 and not 4500 - 0. State 7 further down has
  // no word and shows "?", still with this start tick.
  s.cutsceneStartTick = 0;  // not started yet
  EXPECT_EQ(Find(ServerLines(s, true), "Cutscene")->value, "intro%s (loading, 0 ms)");
  s.cutsceneState = 7;
  EXPECT_EQ(Find(ServerLines(s, true), "Cutscene")->value, "intro%s (?, 0 ms)");
}

TEST(UpdateCard, NoUpdate) {
  core::UpdateStatus st;
  // The second argument says whether the user dismissed the update, the third picks English. The
  // first row is the running version, the second tells how the check stands.
  UpdateCard card = UpdateCardOf(st, false, true);
  EXPECT_EQ(Values(card.lines), (std::vector<std::string>{"1.0.0", "Checking for updates..."}));
  EXPECT_EQ(card.button, UpdateButton::kNone);
  EXPECT_FALSE(card.dismissButton);
  st.checkDone = true;
  card = UpdateCardOf(st, false, false);
  EXPECT_EQ(Values(card.lines), (std::vector<std::string>{"1.0.0", "Máš nejnovější verzi."}));
  EXPECT_EQ(card.lines[1].tone, Tone::kGreen);
}

TEST(UpdateCard, ButtonsByStateAndDismiss) {
  core::UpdateStatus st;
  st.checkDone = true;
  st.updateAvailable = true;
  st.latestVersion = "1.2.0";
  struct Case {
    int32_t state;
    const char* fileUrl;
    UpdateButton button;
    const char* stateLine;  // null: none
  };
  // With an update available, the idle state acts like the available one. A download needs a file
  // address, whereas a retry is offered even when the address is empty.
  const Case cases[] = {
      {core::kUpdateAvailable, "http://x/qv.asi", UpdateButton::kDownload, nullptr},
      {core::kUpdateAvailable, "", UpdateButton::kNone, nullptr},
      {core::kUpdateIdle, "http://x/qv.asi", UpdateButton::kDownload, nullptr},
      {core::kUpdateDownloading, "http://x/qv.asi", UpdateButton::kNone, "Downloading in the background..."},
      {core::kUpdateStaged, "http://x/qv.asi", UpdateButton::kNone,
       "Downloaded - it takes effect after you restart the game."},
      {core::kUpdateFailed, "", UpdateButton::kRetry, "The download failed."},
  };
  for (const Case& c : cases) {
    st.state = c.state;
    st.fileUrl = c.fileUrl;
    // Dismissing takes away just the dismiss button; the rows and the action button must be the
    // same in both passes.
    for (const bool dismissed : {false, true}) {
      const UpdateCard card = UpdateCardOf(st, dismissed, true);
      EXPECT_EQ(card.button, c.button) << c.state;  // the download or retry button stays
      EXPECT_EQ(card.dismissButton, !dismissed) << c.state;
      ASSERT_GE(card.lines.size(), 2u);
      EXPECT_EQ(card.lines[1].value, "1.2.0");
      EXPECT_EQ(card.lines[1].tone, Tone::kAmber);
      // The page address and the notes stay unset in this test, so a third row can only be the
      // state line.
      const bool hasStateLine = card.lines.size() > 2;
      EXPECT_EQ(hasStateLine, c.stateLine != nullptr) << c.state;
      if (hasStateLine) {
        EXPECT_EQ(card.lines[2].value, c.stateLine);
      }
    }
  }
  EXPECT_STREQ(UpdateButtonText(UpdateButton::kRetry, false), "Zkusit znovu");
  EXPECT_STREQ(UpdateButtonText(UpdateButton::kDownload, true), "Download now");
}

TEST(UpdateCard, ManifestTextsStayAsTheyStand) {
  core::UpdateStatus st;
  st.updateAvailable = true;
  st.latestVersion = "%s%s";
  st.url = "https://example.invalid/%n";
  st.notes = "%n%s";
  st.state = core::kUpdateFailed;
  st.lastError = "HTTP %d %n";
  const UpdateCard card = UpdateCardOf(st, true, true);
  // The rows in order: running version, latest version, address, notes, state, last error.
  // Dismissal hides none of them, and the update rows appear although checkDone is still false.
  // The count is asserted first because the lines below index up to 5.
  ASSERT_EQ(card.lines.size(), 6u);
  EXPECT_EQ(card.lines[1].value, "%s%s");
  EXPECT_EQ(card.lines[2].value, "https://example.invalid/%n");
  EXPECT_EQ(card.lines[2].tone, Tone::kMuted);
  EXPECT_EQ(card.lines[3].value, "%n%s");
  EXPECT_TRUE(card.lines[3].wrap);
  EXPECT_EQ(card.lines[4].value, "The download failed.");
  EXPECT_EQ(card.lines[5].value, "HTTP %d %n");
  EXPECT_TRUE(card.lines[5].wrap);
}

}  // namespace
}  // namespace qv::overlay
