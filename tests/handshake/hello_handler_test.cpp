/*
 * Drives the handshake handler from outside and checks what it sends, prints and logs. A hello
 * leaves through SendHello, Tick or OnSampRequest, a challenge changes the proof inside it, and
 * the server's ack sets the global HandshakeAccepted flag. Later tests cover the update notices,
 * the chat commands and the dialog placement record, which a server message can write as well.
 * HandshakeAccepted and that record outlive a single test, so the fixtures reset them on both
 * sides. Expected hello bytes come from the production builders, while texts and log lines are
 * spelled out here.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "network/owner_rows/samp_dialog_placement.h"
#include "handshake_fakes.h"
#include "network/rpc/hello_message.h"
#include "network/rpc/rpc_inline_handlers.h"
#include "network/rpc/rpc_manager.h"

namespace {

using qv::network::HandshakeAccepted;
using qv::test::HelloWorld;
using qv::test::StreamOf;

// Lowest byte first, as the wire has it: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Six bytes: accepted, proto, then the flags with the lowest byte first.
std::vector<uint8_t> Ack(uint8_t accepted, uint8_t proto, uint32_t flags) {
  std::vector<uint8_t> b{accepted, proto};
  const auto f = U32(flags);
  b.insert(b.end(), f.begin(), f.end());
  return b;
}
std::vector<uint8_t> Vec(const qv::rpc::HelloBytes& b) { return {b.begin(), b.end()}; }
// Reads the proof from bytes 11 to 14, lowest first, so the hello must be at least 15 bytes long.
// The top byte is cast before the shift because a set high bit would not fit a signed int.
uint32_t ProofOf(const std::vector<uint8_t>& hello) {
  return hello[11] | hello[12] << 8 | hello[13] << 16 | static_cast<uint32_t>(hello[14]) << 24;
}

class HelloTest : public ::testing::Test {
 protected:
  // The flag is global to the process. Without the reset, an acceptance in one test would still
  // hold in the next.
  void SetUp() override { HandshakeAccepted.store(false); }
  void TearDown() override { HandshakeAccepted.store(false); }

  void Challenge(uint32_t value) {
    auto s = StreamOf(U32(value));
    w.hello->OnAuthChallenge(s);
  }
  void AckWith(const std::vector<uint8_t>& bytes) {
    auto s = StreamOf(bytes);
    w.hello->OnServerAck(s);
  }

  HelloWorld w;
  qv::test::FakeLoadscreen loadscreen;
};

TEST_F(HelloTest, HelloCarriesTheDialogCapabilityAndTwoCzechLines) {
  w.hello->SendHello();  // no dialog fix bound: bit 18 clear
  {
    qv::test::FakeDialog dialog;
    w.hello->SendHello();
    EXPECT_EQ(dialog.initCalls, 1);
  }
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(w.sent[0].id, 200);
  // 0x3FFFF has bits 0 to 17 set; 0x7FFFF below adds bit 18, the dialog capability. The fake went
  // away with its scope, but the second hello was built while it was bound.
  EXPECT_EQ(w.sent[0].bytes, Vec(qv::rpc::BuildHello(0x3FFFF, "", 0)));
  EXPECT_EQ(w.sent[1].bytes, Vec(qv::rpc::BuildHello(0x7FFFF, "", 0)));
  EXPECT_EQ(w.log.Count("HelloHandler: QV_HELLO sent"), 2);
  // Each successful hello prints two lines, so two hellos give four.
  ASSERT_EQ(w.chat.size(), 4u);
  EXPECT_EQ(w.chat[0], "{FF8A00}RE VOZADU  {FFB347}v1.0.0  {7BE06A}aktivni");
  EXPECT_EQ(w.chat[1], std::string("{8A765F}Stisknutim {FFB347}ALT+S{FBF3EA} otevres menu.   {8A765F}") +
                           qv::core::kProductWebAddress);
}

TEST_F(HelloTest, EmptyKeyGivesProofZeroAndOneWarningAKeyIsNeverLogged) {
  w.hello->SendHello();
  w.hello->SendHello();
  EXPECT_EQ(ProofOf(w.sent[0].bytes), 0u);
  int warnings = 0;
  for (const auto& l : w.log.lines) warnings += l.level == qv::core::kLogWrn ? 1 : 0;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(w.log.Count("hello_proof_key"), 1);

  // The key is looked up on each send, so one set between two hellos counts from the next one
  // without a new handler.
  w.settings["hello_proof_key"] = "qv-example-key";
  w.hello->SendHello();
  EXPECT_EQ(ProofOf(w.sent[2].bytes), qv::rpc::HelloProof("qv-example-key", qv::rpc::BuildHelloHead(0x3FFFF), 0));
  // The comparison above would also hold if both sides were zero, so the proof is checked against
  // zero too.
  EXPECT_NE(ProofOf(w.sent[2].bytes), 0u);
  EXPECT_EQ(w.log.Count("qv-example-key"), 0);
}

TEST_F(HelloTest, RefusedSendPrintsAndLogsNothing) {
  w.sendResult = false;
  w.ready = true;
  // A refused send must leave HelloSent() false, because that is what lets a later Tick try again.
  // The second Tick after the success must then stay silent.
  EXPECT_FALSE(w.hello->SendHello());
  w.hello->Tick();
  EXPECT_FALSE(w.hello->HelloSent());
  EXPECT_TRUE(w.chat.empty());
  EXPECT_EQ(w.log.Count("QV_HELLO sent"), 0);
  w.sendResult = true;
  w.hello->Tick();
  EXPECT_TRUE(w.hello->HelloSent());
  w.hello->Tick();
  EXPECT_EQ(w.sent.size(), 1u);
}

// Tick may run on each frame: it sends nothing until the local player is ready, then exactly one
// hello.
TEST_F(HelloTest, FrameStageWaitsForTheLocalPlayer) {
  w.hello->Tick();
  EXPECT_TRUE(w.sent.empty());
  w.ready = true;
  w.hello->Tick();
  w.hello->Tick();
  EXPECT_EQ(w.sent.size(), 1u);
}

TEST_F(HelloTest, ChallengeZeroAndShortChallengesChangeNothing) {
  Challenge(0);
  // Three bytes cannot hold the 32-bit challenge, so the message is dropped whole and the stored
  // value stays 0.
  auto shortStream = StreamOf({1, 2, 3});
  w.hello->OnAuthChallenge(shortStream);
  EXPECT_EQ(w.hello->Challenge(), 0u);
  EXPECT_TRUE(w.log.lines.empty());
  EXPECT_TRUE(w.sent.empty());
}

TEST_F(HelloTest, ChallengeBeforeTheHelloIsCarriedByTheFirstHello) {
  w.settings["hello_proof_key"] = "k";
  // Before the first hello a challenge is only stored. Sending starts with Tick once the player is
  // ready, and that hello's proof already covers the challenge.
  Challenge(0x12345678);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.log.Count("HelloHandler: auth challenge received"), 1);
  w.ready = true;
  w.hello->Tick();
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(ProofOf(w.sent[0].bytes), qv::rpc::HelloProof("k", qv::rpc::BuildHelloHead(0x3FFFF), 0x12345678));
}

TEST_F(HelloTest, TwoChallengesAfterTheHelloCauseOneResend) {
  w.settings["hello_proof_key"] = "k";
  // OnSampRequest sends the hello without waiting for the player; ready is still false here.
  w.hello->OnSampRequest();
  Challenge(7);
  // Challenge 7 used up the one re-send, so 9 is stored but not sent. That leaves two messages:
  // the first hello and the one with the proof for 7.
  Challenge(9);
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(ProofOf(w.sent[1].bytes), qv::rpc::HelloProof("k", qv::rpc::BuildHelloHead(0x3FFFF), 7));
  EXPECT_EQ(w.hello->Challenge(), 9u);
  EXPECT_TRUE(w.hello->HelloSent());
  // The hello counts as sent, so a further request adds nothing.
  w.hello->OnSampRequest();
  EXPECT_EQ(w.sent.size(), 2u);
}

TEST_F(HelloTest, FailedResendLeavesTheHelloToBeSentAgain) {
  w.hello->OnSampRequest();
  w.sendResult = false;
  // The failed re-send clears HelloSent(), which lets the next request send the hello after all.
  // The failure is not recorded, so sent ends at two: the first hello and this late one.
  Challenge(7);
  EXPECT_FALSE(w.hello->HelloSent());
  w.sendResult = true;
  w.hello->OnSampRequest();
  EXPECT_TRUE(w.hello->HelloSent());
  EXPECT_EQ(w.sent.size(), 2u);
  Challenge(8);  // the one re-send is spent
  EXPECT_EQ(w.sent.size(), 2u);
}

TEST_F(HelloTest, AckAcceptsAnyNonZeroByteAndLogsItAsReceived) {
  // Accepted is 2, not 1: the test is for non-zero, and the log shows the raw byte.
  AckWith(Ack(2, 3, 0xA5));
  EXPECT_TRUE(w.hello->AckReceived());
  EXPECT_TRUE(w.hello->Accepted());
  EXPECT_EQ(w.hello->Proto(), 3);
  EXPECT_EQ(w.hello->Flags(), 0xA5u);
  EXPECT_TRUE(HandshakeAccepted.load());
  EXPECT_TRUE(w.log.Has(qv::core::kLogInf, "HelloHandler: server ACK accepted=2 proto=3 flags=0x000000A5"));
}

TEST_F(HelloTest, FiveByteAckIsIgnored) {
  // One byte short of the six, so the flags are incomplete. The ack is ignored as a whole, even
  // though its accepted byte is 1.
  auto five = Ack(1, 2, 3);
  five.pop_back();
  AckWith(five);
  EXPECT_FALSE(w.hello->AckReceived());
  EXPECT_FALSE(HandshakeAccepted.load());
  EXPECT_TRUE(w.log.lines.empty());
}

TEST_F(HelloTest, RefusalAfterAcceptanceClosesThePrivateTraffic) {
  AckWith(Ack(1, 2, 0));
  ASSERT_TRUE(HandshakeAccepted.load());
  // The latest ack wins: a refusal must take back the global flag that an earlier acceptance set.
  AckWith(Ack(0, 2, 0));
  EXPECT_FALSE(w.hello->Accepted());
  EXPECT_FALSE(HandshakeAccepted.load());
  EXPECT_TRUE(w.log.Has(qv::core::kLogWrn, "HelloHandler: handshake NOT accepted - QV RPC traffic stays blocked"));
}

TEST_F(HelloTest, LoadingScreenOpensOnAcceptanceOnlyBeforeThePlayerIsIn) {
  AckWith(Ack(1, 2, 0));
  EXPECT_EQ(loadscreen.requestClass, 1);
  // The count stays at 1 through the next three acks: accepted with the player in, refused with
  // the player in, and refused with the player out. Only acceptance before the player is in opens
  // the screen.
  w.ready = true;
  AckWith(Ack(1, 2, 0));
  AckWith(Ack(0, 2, 0));
  w.ready = false;
  AckWith(Ack(0, 2, 0));
  EXPECT_EQ(loadscreen.requestClass, 1);
}

// ---- texts

struct LangCase {
  const char* lang;
  const char* first;
};

TEST_F(HelloTest, EnglishOnlyForExactlyEnOrEN) {
  // The match is exact, so mixed case and a trailing space both fall back to Czech. The setting is
  // read again for each hello, which lets one handler serve every row.
  const LangCase cases[] = {
      {"En", "{FF8A00}RE VOZADU  {FFB347}v1.0.0  {7BE06A}aktivni"},
      {"EN", "{FF8A00}RE VOZADU  {FFB347}v1.0.0  {7BE06A}active"},
      {"en", "{FF8A00}RE VOZADU  {FFB347}v1.0.0  {7BE06A}active"},
      {"en ", "{FF8A00}RE VOZADU  {FFB347}v1.0.0  {7BE06A}aktivni"},
  };
  for (const LangCase& c : cases) {
    w.settings["overlay_lang"] = c.lang;
    w.chat.clear();
    w.hello->SendHello();
    ASSERT_EQ(w.chat.size(), 2u);
    EXPECT_EQ(w.chat[0], c.first) << c.lang;
  }
  // The last row was "en ", so the chat still holds the Czech lines here. rfind with position 0
  // checks for a prefix.
  EXPECT_EQ(w.chat[1].rfind("{8A765F}Stisknutim {FFB347}ALT+S", 0), 0u);
  w.settings["overlay_lang"] = "EN";
  w.chat.clear();
  w.hello->SendHello();
  EXPECT_EQ(w.chat[1], std::string("{8A765F}Press {FFB347}ALT+S{FBF3EA} to open the menu.   {8A765F}") +
                           qv::core::kProductWebAddress);
}

TEST_F(HelloTest, UpdateChangeBeforeThePlayerIsInIsShownOnceWhenReady) {
  w.hello->OnSampRequest();  // the hello itself is not what this test is about
  w.chat.clear();
  w.stagedVersion = "1.2.0";
  w.updateState = 2;
  // With the player not in yet, the notice is held back. Tick later prints the state of that
  // moment, so state 2 is never shown and state 3 appears once.
  w.hello->ShowUpdateNotice();
  w.updateState = 3;
  w.hello->ShowUpdateNotice();
  EXPECT_TRUE(w.chat.empty());
  w.ready = true;
  w.hello->Tick();
  w.hello->Tick();
  ASSERT_EQ(w.chat.size(), 1u);
  EXPECT_EQ(w.chat[0], "{FF8A00}RE VOZADU  {7BE06A}Nova verze {FFB347}v1.2.0{FBF3EA} je stazena. Projevi se po "
                       "restartu hry.");
}

TEST_F(HelloTest, UpdateLinesByStateWithTheManifestVersionSanitised) {
  w.ready = true;
  w.settings["overlay_lang"] = "EN";
  // Braces would start a colour code in the chat, so they are stripped: {FF0000}9.9 is shown as
  // FF00009.9.
  w.status.latestVersion = "{FF0000}9.9";
  w.status.fileUrl = "https://example.invalid/x";
  struct Case {
    int32_t state;
    bool installed;
    bool fileUrl;
    std::string line;
  };
  const std::string web = qv::core::kProductWebAddress;
  // Neighbouring rows differ in state (1, 2, 1, 3, 4), because a call with nothing changed prints
  // nothing.
  const Case cases[] = {
      {1, false, true, "{FF8A00}RE VOZADU  {FBF3EA}A new version is out {FFB347}vFF00009.9{FBF3EA}. Download it with "
                       "{FFB347}/qvupdate"},
      {2, false, true, "{FF8A00}RE VOZADU  {FBF3EA}A new version is out {FFB347}vFF00009.9{FBF3EA} - downloading it "
                       "in the background..."},
      {1, false, false, "{FF8A00}RE VOZADU  {FBF3EA}A new version is out {FFB347}vFF00009.9{FBF3EA} - download it "
                        "from {8A765F}" + web},
      {3, true, true, "{FF8A00}RE VOZADU  {7BE06A}Version {FFB347}vFF00009.9{FBF3EA} is installed. It takes effect "
                      "after you restart the game."},
      {4, false, true, "{FF8A00}RE VOZADU  {FF6B4A}Downloading version {FFB347}vFF00009.9{FBF3EA} failed. Retry with "
                       "{FFB347}/qvupdate"},
  };
  for (const Case& c : cases) {
    w.updateState = c.state;
    w.installedAtStart = c.installed;
    if (!c.fileUrl) w.status.fileUrl.clear();
    w.chat.clear();
    w.hello->ShowUpdateNotice();
    w.hello->ShowUpdateNotice();  // no change: no second line
    ASSERT_EQ(w.chat.size(), 1u) << c.state;
    EXPECT_EQ(w.chat[0], c.line);
  }
  // Going from 4 to 0 is a change too, but state 0 has no line.
  w.updateState = 0;
  w.chat.clear();
  w.hello->ShowUpdateNotice();
  EXPECT_TRUE(w.chat.empty());
}

TEST(HelloNoticeVersion, KeepsPrintableAsciiWithoutBracesUpToTwentySix) {
  EXPECT_EQ(qv::rpc::SanitiseNoticeVersion("{FF0000}9.9"), "FF00009.9");
  // Dropped are the newline, 0x01, 0x7F and both bytes of the UTF-8 pair C3 A9, which leaves
  // 1.0-rc.
  EXPECT_EQ(qv::rpc::SanitiseNoticeVersion("1.0\n\x01\x7F\xC3\xA9-rc"), "1.0-rc");
  EXPECT_EQ(qv::rpc::SanitiseNoticeVersion(std::string(40, '7')), std::string(26, '7'));
}

// The longest version still leaves every notice inside SA:MP's 144-byte chat
// line (143 characters and the terminator), in both languages.
TEST_F(HelloTest, EveryNoticeWithTheLongestVersionFitsTheChatLine) {
  w.ready = true;
  // Forty characters exceed the limit of 26, so each notice carries the longest version that can
  // be shown.
  w.status.latestVersion = std::string(40, '9');
  for (const char* lang : {"EN", "CZ"}) {
    for (const bool fileUrl : {true, false}) {
      for (const bool installed : {true, false}) {
        // The state is the innermost loop so that it changes on each call, also from 4 back to 1
        // in the next round. With a repeated state no line would come and the size check would
        // fail. The loops make 32 notices.
        for (int32_t state = 1; state <= 4; ++state) {
          w.settings["overlay_lang"] = lang;
          w.status.fileUrl = fileUrl ? "https://example.invalid/x" : "";
          w.installedAtStart = installed;
          w.updateState = state;
          w.chat.clear();
          w.hello->ShowUpdateNotice();
          ASSERT_EQ(w.chat.size(), 1u) << lang << " " << state;
          EXPECT_LE(w.chat[0].size(), 143u) << w.chat[0];
        }
      }
    }
  }
}

TEST_F(HelloTest, UpdateCommandSaysWhyNothingStarted) {
  w.hello->RegisterCommands();
  // The second call must do nothing. The map alone could not show that, as the same names would
  // overwrite their entries; the single log line does.
  w.hello->RegisterCommands();
  ASSERT_EQ(w.commands.size(), 2u);
  EXPECT_EQ(w.log.Count("HelloHandler: chat commands registered"), 1);
  const std::string web = qv::core::kProductWebAddress;
  // The reasons are matched as exact strings, so they have to stay the same as those the updater
  // hands back.
  const std::pair<const char*, std::string> czech[] = {
      {"check-running", "Kontrola verze jeste bezi, zkus to za chvili."},
      {"up-to-date", "Mas nejnovejsi verzi."},
      {"already-staged", "Nova verze uz je stazena - staci restartovat hru."},
      {"in-progress", "Stahovani uz bezi."},
      {"no-file-url", "Automaticke stazeni neni dostupne - stahni ji z " + web + "."},
  };
  for (const auto& [reason, text] : czech) {
    w.downloadReason = reason;
    w.chat.clear();
    w.commands["qvupdate"]("ignored");
    ASSERT_EQ(w.chat.size(), 1u);
    EXPECT_EQ(w.chat[0], "{FF8A00}RE VOZADU  {FBF3EA}" + text);
  }
  w.settings["overlay_lang"] = "EN";
  // An unknown reason gets the same message as no-file-url, so a new one still tells the player
  // something.
  w.downloadReason = "something-else";
  w.chat.clear();
  w.commands["qvupdate"]("");
  EXPECT_EQ(w.chat[0], "{FF8A00}RE VOZADU  {FBF3EA}Automatic download is unavailable - get it from " + web + ".");
  // When the download starts, the command itself prints nothing.
  w.downloadResult = true;
  w.chat.clear();
  w.commands["qvupdate"]("");
  EXPECT_TRUE(w.chat.empty());
}

// ---- /qvdlgpos

const char kUsage1[] = "Pouziti: /qvdlgpos <kotva 0-8> [odsazeniX] [odsazeniY] | off";
const char kUsage2[] = "Kotva: 0-2 nahore, 3-5 uprostred, 6-8 dole; vlevo/uprostred/vpravo.";
const char kOffLine[] = "Dialog se zase centruje jako v SA:MP (projevi se u dalsiho).";

// Adds a bound dialog fix to the handshake fixture. The placement record is global, so it goes
// back to its defaults before and after each test.
class DialogCommandTest : public HelloTest {
 protected:
  void SetUp() override {
    HelloTest::SetUp();
    qv::fixes::DialogPlacement() = qv::fixes::SampDialogPlacement{};
  }
  void TearDown() override {
    qv::fixes::DialogPlacement() = qv::fixes::SampDialogPlacement{};
    HelloTest::TearDown();
  }
  std::vector<std::string> Run(const char* args) {
    w.chat.clear();
    w.hello->OnDialogPositionCommand(args);
    return w.chat;
  }
  qv::test::FakeDialog dialog;
};

TEST_F(DialogCommandTest, ArgumentsAndWhatTheyDo) {
  struct Case {
    const char* args;
    std::vector<std::string> lines;
    qv::fixes::SampDialogPlacement after;
  };
  // Switching off clears only enabled; anchor and offsets stay, which is why on3off still holds 3.
  const qv::fixes::SampDialogPlacement on3{3, 0, 0, true};
  const qv::fixes::SampDialogPlacement on3off{3, 0, 0, false};
  // The rows share one record and run in order, so each off or reset row expects the values of the
  // row before it. The rejected rows come first, while the record still has its defaults. Parsing
  // stops at the first thing that is no number: "0 12abc" gives X 12 and Y 0. In the last row X is
  // one below the int32 minimum, so the 7 after it is not read either.
  const Case cases[] = {
      {"9", {kUsage1, kUsage2}, {}},
      {"OFF", {kUsage1, kUsage2}, {}},
      {"-1 5", {kUsage1, kUsage2}, {}},
      {"99999999999", {kUsage1, kUsage2}, {}},
      {"   3", {"Dialog: kotva 3, odsazeni 0,0. Otevri dialog a mrkni."}, on3},
      {"off", {kOffLine}, on3off},
      {"8 -40 25 7", {"Dialog: kotva 8, odsazeni -40,25. Otevri dialog a mrkni."}, {8, -40, 25, true}},
      {"reset", {kOffLine}, {8, -40, 25, false}},
      {"0 12abc", {"Dialog: kotva 0, odsazeni 12,0. Otevri dialog a mrkni."}, {0, 12, 0, true}},
      {"2 -2147483648 7", {"Dialog: kotva 2, odsazeni -2147483648,7. Otevri dialog a mrkni."}, {2, INT32_MIN, 7, true}},
      {"5 -2147483649 7", {"Dialog: kotva 5, odsazeni 0,0. Otevri dialog a mrkni."}, {5, 0, 0, true}},  // stops there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.lines) << c.args;
    const qv::fixes::SampDialogPlacement& p = qv::fixes::DialogPlacement();
    EXPECT_EQ(p.anchor, c.after.anchor) << c.args;
    EXPECT_EQ(p.offsetX, c.after.offsetX) << c.args;
    EXPECT_EQ(p.offsetY, c.after.offsetY) << c.args;
    EXPECT_EQ(p.enabled, c.after.enabled) << c.args;
  }
}

TEST_F(DialogCommandTest, NoArgumentReportsTheOpenDialog) {
  // GetRect fails while no dialog is shown, and the command then asks the player to open one.
  EXPECT_EQ(Run(""), std::vector<std::string>{"Zadny dialog neni otevreny - otevri nejaky a zavolej to znovu."});
  dialog.shown = true;
  dialog.rect[0] = 100, dialog.rect[1] = -5, dialog.rect[2] = 400, dialog.rect[3] = 300;
  // Blanks alone count as no argument, and so does the null pointer below.
  EXPECT_EQ(Run("  "), std::vector<std::string>{"Dialog je na 100,-5 a je 400x300. Zkus /qvdlgpos 0 40 40"});
  EXPECT_EQ(Run(nullptr).size(), 1u);
}

TEST_F(HelloTest, DialogCommandWithoutTheFixSaysItIsUnavailable) {
  w.chat.clear();
  // HelloTest binds no dialog fix, so the command must refuse and leave the placement switched
  // off, even though 3 is a valid anchor.
  w.hello->OnDialogPositionCommand("3");
  EXPECT_EQ(w.chat, std::vector<std::string>{"Presun dialogu neni v teto samp.dll k dispozici - signatura CDialog se "
                                             "nenasla (podrobnosti v logu)."});
  EXPECT_FALSE(qv::fixes::DialogPlacement().enabled);
}

}  // namespace

namespace {

// The server's placement command writes the same record as /qvdlgpos.
TEST_F(DialogCommandTest, ServerPlacementCommandWritesTheSameRecord) {
  // Byte 0 selects setting and 2 is the anchor. The offsets are signed 16-bit values, lowest byte
  // first: F6 FF is 0xFFF6, or -10, and 05 00 is 5.
  auto set = StreamOf({0, 2, 0xF6, 0xFF, 5, 0});
  qv::network::DecodeDialogPosition(set, qv::network::ProductionInlineTargets());
  // A reference, not a copy, so the checks after the second command see its effect.
  const qv::fixes::SampDialogPlacement& p = qv::fixes::DialogPlacement();
  EXPECT_EQ(p.anchor, 2);
  EXPECT_EQ(p.offsetX, -10);
  EXPECT_EQ(p.offsetY, 5);
  EXPECT_TRUE(p.enabled);
  // A first byte of 1 switches the placement off and needs no further data. As with the chat
  // command, the anchor is kept.
  auto off = StreamOf({1});
  qv::network::DecodeDialogPosition(off, qv::network::ProductionInlineTargets());
  EXPECT_FALSE(p.enabled);
  EXPECT_EQ(p.anchor, 2);
}

}  // namespace
