// Load-time and start-up verdicts of the server gate with injected command
// line, ini bytes, resolver and settings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/gate/server_gate.h"
#include "gate/fake_gate_system.h"

namespace {

using qv::core::ServerGate;
using qv::core::ServerTarget;
using qv::test::FakeGateSystem;
using qv::test::GateOs;
using qv::test::GateRig;

// Both paths follow from GateOs::kLocalAppData plus the gate's own folder and file names, so a
// change to either side has to be made here too.
const char* const kLogPath = "C:\\Users\\p\\AppData\\Local\\qv-plugin\\qv-plugin.log";
const char* const kIniPath = "C:\\Users\\p\\AppData\\Local\\qv-plugin\\qv-plugin.ini";

// Expected text of the line that PreCheck puts straight into the log file, without the logger. The
// argument is the host and port as printed, where a missing host shows as a placeholder and a
// missing port as 0.
std::string Refusal(const std::string& shown) {
  return "[RAW] ServerGate: " + shown + " neni QV server - knihovna se vubec nenacita (klic qv_servers v qv-plugin.ini)\r\n";
}

// One PreCheck run. The ini field is the whole text of the settings file, so an empty string is a
// file that exists but sets nothing. A row has a rawLine exactly when it is refused.
struct LoadCase {
  const char* name;
  const char* ini;
  const char* commandLine;
  bool allowed;
  const char* rawLine;  // shown host:port of the refusal, nullptr when no line
};

TEST(GatePreCheck, DecisionTable) {
  const LoadCase cases[] = {
      {"gate OFF, no -h", "qv_servergate=OFF\n", "gta_sa.exe -c", true, nullptr},
      {"gate off, no -h", "qv_servergate = off ; player choice\n", "gta_sa.exe", true, nullptr},
      {"gate 0, foreign ip", "qv_servergate=0\nqv_servers=1.2.3.4\n", "gta_sa.exe -h 9.9.9.9", true, nullptr},
      {"gate false", "qv_servergate=False\n", "gta_sa.exe", true, nullptr},
      {"gate no", "qv_servergate=NO\n", "gta_sa.exe", true, nullptr},
      {"gate yes stays on", "qv_servergate=yes\n", "gta_sa.exe", false, "(zadna adresa):0"},
      {"no -h", "", "gta_sa.exe -c -n me", false, "(zadna adresa):0"},
      {"-h then -p", "", "gta_sa.exe -h -p 7777", false, "(zadna adresa):7777"},
      {"loopback 127.0.0.5", "qv_servers=1.2.3.4\n", "gta_sa.exe -h 127.0.0.5 -p 7777", true, nullptr},
      {"LOCALHOST", "qv_servers=1.2.3.4\n", "gta_sa.exe -h LOCALHOST", true, nullptr},
      {"listed ip, same port", "qv_servers=1.2.3.4:7777\n", "gta_sa.exe -h 1.2.3.4 -p 7777", true, nullptr},
      {"listed ip, other port", "qv_servers=1.2.3.4:7777\n", "gta_sa.exe -h 1.2.3.4 -p 7778", false,
       "1.2.3.4:7778"},
      {"listed ip, no -p", "qv_servers=1.2.3.4:7777\n", "gta_sa.exe -h 1.2.3.4", true, nullptr},
      {"entry without port", "qv_servers=1.2.3.4\n", "gta_sa.exe -h 1.2.3.4 -p 7778", true, nullptr},
      {"entry port 0", "qv_servers=1.2.3.4:0\n", "gta_sa.exe -h 1.2.3.4 -p 7778", true, nullptr},
      {"ip-only list, unknown ip", "qv_servers=1.2.3.4:7777, 5.6.7.8:7777\n", "gta_sa.exe -h 9.9.9.9 -p 7777",
       false, "9.9.9.9:7777"},
      {"ip-only list, unknown name", "qv_servers=1.2.3.4:7777\n", "gta_sa.exe -h other.example -p 7777", true,
       nullptr},
      {"127.example.net is a name", "qv_servers=1.2.3.4:7777\n", "gta_sa.exe -h 127.example.net -p 7777", true,
       nullptr},
      {"list with a name, unknown ip", "qv_servers=srv.example:7777\n", "gta_sa.exe -h 9.9.9.9 -p 7777", true,
       nullptr},
      {"remembered pair (name)", "qv_servers=srv.example:7777\nqv_servers_resolved=srv.example=5.6.7.8\n",
       "gta_sa.exe -h 5.6.7.8 -p 7777", true, nullptr},
      {"remembered pair makes an ip-only list pass", "qv_servers=1.2.3.4:7777\nqv_servers_resolved=1.2.3.4=5.6.7.8\n",
       "gta_sa.exe -h 5.6.7.8 -p 7777", true, nullptr},
      {"remembered pair, other port", "qv_servers=1.2.3.4:7777\nqv_servers_resolved=1.2.3.4=5.6.7.8\n",
       "gta_sa.exe -h 5.6.7.8 -p 7778", false, "5.6.7.8:7778"},
      {"value cut at ';'", "qv_servers=1.2.3.4:7777;5.6.7.8:7777\n", "gta_sa.exe -h 5.6.7.8 -p 7777", false,
       "5.6.7.8:7777"},
      {"value before ';' kept", "qv_servers=1.2.3.4:7777;5.6.7.8:7777\n", "gta_sa.exe -h 1.2.3.4 -p 7777", true,
       nullptr},
      {"host case ignored", "qv_servers=SRV.example:7777\n", "gta_sa.exe -h srv.EXAMPLE -p 7777", true, nullptr},
      {"empty list: default list", "qv_servers=\n", "gta_sa.exe -h 192.0.2.10 -p 7777", true, nullptr},
      {"-hx is not -h", "", "gta_sa.exe -hx 1.2.3.4", false, "(zadna adresa):0"},
      {"malformed ip counts as a name", "qv_servers=1.2.3.4\n", "gta_sa.exe -h 1.2.3.4.5", true, nullptr},
  };
  // Each row gets its own system, file store and gate, so a refusal line written by one row cannot
  // satisfy or spoil the next.
  for (const LoadCase& c : cases) {
    FakeGateSystem sys;
    GateOs gos;
    gos.Ini(c.ini);
    sys.commandLine = c.commandLine;
    GateRig rig(sys);
    EXPECT_EQ(rig.gate.PreCheck(), c.allowed) << c.name;
    if (c.rawLine) {
      // Comparing the whole set of names also proves that a refusal leaves nothing behind except
      // the log line, such as a temporary file.
      EXPECT_EQ(gos.os.files.Names(), (std::set<std::string>{kIniPath, kLogPath})) << c.name;
      EXPECT_EQ(gos.os.files.Text(kLogPath), Refusal(c.rawLine)) << c.name;
    } else {
      // An allowed start must not even create the log file at this point.
      EXPECT_FALSE(gos.os.files.Has(kLogPath)) << c.name;
    }
    EXPECT_TRUE(sys.resolved.empty()) << c.name << ": no name resolution at load";
    EXPECT_TRUE(rig.Logged().empty()) << c.name << ": no logger at load";
  }
}

// An absent file acts like an empty one. The first call shows that the gate is on, because a start
// without a host is refused; the second gets by on the built-in list. One gate can serve both
// calls since PreCheck reads the command line anew each time.
TEST(GatePreCheck, MissingIniMeansGateOnWithDefaultList) {
  FakeGateSystem sys;
  GateOs gos;  // no settings file
  GateRig rig(sys);
  sys.commandLine = "gta_sa.exe";
  EXPECT_FALSE(rig.gate.PreCheck());
  sys.commandLine = "gta_sa.exe -h 192.0.2.10 -p 7777";
  EXPECT_TRUE(rig.gate.PreCheck());
  // The read is attempted at the usual path even though no file is there, so the defaults come
  // from a failed read and not from a skipped one.
  ASSERT_FALSE(gos.os.files.reads.empty());
  EXPECT_EQ(gos.os.files.reads[0], kIniPath);
}

// The folder is taken from LOCALAPPDATA, then from the temp path, then from the current directory.
// A value of 259 characters is still used and one of 260 counts as unusable, in line with the
// Windows path limit of 260 including the terminator. A trailing slash of either kind is kept and
// not doubled.
TEST(GatePreCheck, DataDirFallsBackWhenLocalAppDataUnusable) {
  struct Case {
    std::string env;
    std::string temp;
    std::string ini;
  } cases[] = {
      {"", "", ".\\qv-plugin\\qv-plugin.ini"},
      {"", "C:\\Temp\\", "C:\\Temp\\qv-plugin\\qv-plugin.ini"},
      {std::string(259, 'd'), "C:\\Temp\\", std::string(259, 'd') + "\\qv-plugin\\qv-plugin.ini"},
      {std::string(260, 'd'), "", ".\\qv-plugin\\qv-plugin.ini"},
      {"D:\\data\\", "", "D:\\data\\qv-plugin\\qv-plugin.ini"},
      {"D:/data/", "", "D:/data/qv-plugin\\qv-plugin.ini"},
  };
  for (const Case& c : cases) {
    FakeGateSystem sys;
    GateOs gos;
    // Replaces the value that the GateOs constructor has set; an empty string is treated like a
    // variable that does not exist.
    gos.os.environment["LOCALAPPDATA"] = c.env;
    gos.os.tempPath = c.temp;
    GateRig rig(sys);
    // The verdict is of no interest here. The call is made because it has to read the ini, and the
    // single recorded read reveals which folder was chosen.
    rig.gate.IsEnabled();
    ASSERT_EQ(gos.os.files.reads.size(), 1u);
    EXPECT_EQ(gos.os.files.reads[0], c.ini);
  }
}

// One Check run. The list is passed in directly, so neither the ini nor the settings decide which
// servers are allowed.
struct StartCase {
  const char* name;
  const char* host;
  int port;
  std::vector<std::string> list;
  bool allowed;
};

// Resolver answers shared by the start-up tests. A name left out, such as gone.example, yields the
// resolver error 11001. The name 127.example.net answers with a loopback address on purpose: it
// looks local and resolves to local, yet must be refused unless it is listed.
FakeGateSystem StartSystem() {
  FakeGateSystem sys;
  sys.dns["srv.example"] = {"5.6.7.8", "5.6.7.9"};
  sys.dns["alias.example"] = {"1.2.3.4"};
  sys.dns["127.example.net"] = {"127.0.0.1"};
  sys.dns["other.example"] = {"9.9.9.9"};
  return sys;
}

TEST(GateCheck, DecisionTable) {
  const StartCase cases[] = {
      {"no host", "", 0, {"srv.example"}, false},
      {"LOCALHOST", "LOCALHOST", 7777, {"srv.example:7777"}, true},
      {"127.0.0.5", "127.0.0.5", 0, {}, true},
      {"127.example.net is not local", "127.example.net", 7777, {"srv.example:7777"}, false},
      {"listed name", "SRV.example", 7777, {"srv.example:7777"}, true},
      {"listed ip", "1.2.3.4", 7777, {"1.2.3.4:7777"}, true},
      {"ip of a listed name", "5.6.7.9", 7777, {"srv.example:7777"}, true},
      {"name resolving to a listed ip", "alias.example", 7777, {"1.2.3.4:7777"}, true},
      {"port 7778 against 7777", "5.6.7.8", 7778, {"srv.example:7777"}, false},
      {"no port against 7777", "5.6.7.8", 0, {"srv.example:7777"}, true},
      {"unlisted name", "other.example", 7777, {"srv.example:7777", "1.2.3.4:7777"}, false},
      {"unknown ip", "9.9.9.8", 7777, {"srv.example:7777"}, false},
      {"entry that does not resolve", "5.6.7.8", 7777, {"gone.example:7777"}, false},
      {"empty entry host skipped", "5.6.7.8", 7777, {":7777", "srv.example:7777"}, true},
  };
  for (const StartCase& c : cases) {
    FakeGateSystem sys = StartSystem();
    GateRig rig(sys);
    // The last field says whether a host was given at all, so it must be false for the empty host
    // of the first row.
    ServerTarget t{c.host, c.port, c.host[0] != '\0'};
    EXPECT_EQ(rig.gate.Check(t, c.list), c.allowed) << c.name;
  }
}

// A loopback target is accepted before the listed name is looked up, and an address compared with
// an address needs no lookup on either side. This keeps a slow or dead resolver from delaying such
// starts.
TEST(GateCheck, LocalAndLiteralTargetsAreNotResolved) {
  FakeGateSystem sys = StartSystem();
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.Check({"localhost", 0, true}, {"srv.example"}));
  EXPECT_TRUE(rig.gate.Check({"1.2.3.4", 0, true}, {"1.2.3.4"}));
  EXPECT_TRUE(sys.resolved.empty());
}

TEST(GateCheck, RemembersWhatAllowedNamesResolvedTo) {
  FakeGateSystem sys = StartSystem();
  sys.settings["qv_servers_resolved"] = "old.example=4.4.4.4,SRV.EXAMPLE=5.6.7.8";
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.Check({"5.6.7.9", 7777, true}, {"srv.example:7777"}));
  // Existing pairs kept, the case-insensitive duplicate not added again.
  EXPECT_EQ(sys.settings["qv_servers_resolved"], "old.example=4.4.4.4,SRV.EXAMPLE=5.6.7.8,srv.example=5.6.7.9");
  ASSERT_FALSE(rig.Logged().empty());
  EXPECT_EQ(rig.Logged().back().second,
            "ServerGate: zapamatovano qv_servers_resolved=old.example=4.4.4.4,SRV.EXAMPLE=5.6.7.8,srv.example=5.6.7.9");

  // The next load, given the same server by address, passes on the remembered pair
  // even though the list holds only the name.
  FakeGateSystem next;
  GateOs gos;
  gos.Ini("qv_servers=1.1.1.1:7777\nqv_servers_resolved=" + sys.settings["qv_servers_resolved"] + "\n");
  next.commandLine = "gta_sa.exe -h 5.6.7.9 -p 7777";
  GateRig rigNext(next);
  // The stored pairs name old.example and srv.example, but this list has only 1.1.1.1. A pair
  // counts only while its host is still listed, so removing a server from the list also disables
  // what was remembered for it.
  EXPECT_FALSE(rigNext.gate.PreCheck()) << "ip-only list and no pair naming a listed host";
  // Put replaces the file's text, and the same gate sees the new list because PreCheck reads the
  // ini on every call.
  gos.Ini("qv_servers=srv.example:7777,1.1.1.1:7777\nqv_servers_resolved=" + sys.settings["qv_servers_resolved"]);
  EXPECT_TRUE(rigNext.gate.PreCheck());
}

// The reverse direction: the entry is an address and the target is a name. The pair stored is the
// target's name with the listed address, since the entry has no name of its own to remember.
TEST(GateCheck, LiteralEntryMatchedByResolvedTargetIsRemembered) {
  FakeGateSystem sys = StartSystem();
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.Check({"alias.example", 0, true}, {"1.2.3.4:7777"}));
  EXPECT_EQ(sys.settings["qv_servers_resolved"], "alias.example=1.2.3.4");
}

TEST(GateCheck, NothingNewNothingWritten) {
  FakeGateSystem sys = StartSystem();
  sys.settings["qv_servers_resolved"] = "srv.example=5.6.7.8,srv.example=5.6.7.9";
  sys.settingsWritable = false;  // a write would log the failure
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.Check({"5.6.7.8", 0, true}, {"srv.example"}));
  // Resolver lines may well appear, so only lines that mention the key are ruled out. With writing
  // disabled, any attempt to store the pairs would have produced one.
  for (const auto& line : rig.Logged()) EXPECT_EQ(line.second.find("qv_servers_resolved"), std::string::npos);
}

// Remembering only helps later starts, so a failed write must not turn an allowed server into a
// refused one. The warning carries the full value, both addresses of srv.example and not just the
// matched one, so that a user can enter it by hand.
TEST(GateCheck, FailedWriteWarnsWithTheValueAndKeepsTheVerdict) {
  FakeGateSystem sys = StartSystem();
  sys.settingsWritable = false;
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.Check({"5.6.7.8", 0, true}, {"srv.example"}));
  ASSERT_FALSE(rig.Logged().empty());
  // Level 2 is the warning level; ordinary gate lines are logged at level 1.
  EXPECT_EQ(rig.Logged().back().first, 2);
  EXPECT_EQ(rig.Logged().back().second,
            "ServerGate: qv_servers_resolved se NEPODARILO ulozit (ini nenactena nebo nezapisovatelna) - hodnota: "
            "srv.example=5.6.7.8,srv.example=5.6.7.9");
}

// An error and a name without IPv4 addresses both give an empty result, so callers cannot tell
// them apart; only the log does. The error is a warning with the resolver's code, while the empty
// answer is an ordinary line.
TEST(GateCheck, ResolverLines) {
  FakeGateSystem sys = StartSystem();
  sys.dns["v6only.example"] = {};
  GateRig rig(sys);
  EXPECT_EQ(rig.gate.ResolveHost("srv.example"), (std::vector<std::string>{"5.6.7.8", "5.6.7.9"}));
  EXPECT_TRUE(rig.gate.ResolveHost("gone.example").empty());
  EXPECT_TRUE(rig.gate.ResolveHost("v6only.example").empty());
  ASSERT_EQ(rig.Logged().size(), 3u);
  EXPECT_EQ(rig.Logged()[0], (std::pair<int, std::string>{1, "ServerGate: srv.example -> 5.6.7.8, 5.6.7.9"}));
  EXPECT_EQ(rig.Logged()[1],
            (std::pair<int, std::string>{2, "ServerGate: gone.example se nepodarilo prelozit (getaddrinfo=11001)"}));
  EXPECT_EQ(rig.Logged()[2], (std::pair<int, std::string>{1, "ServerGate: v6only.example -> (zadna IPv4)"}));
}

TEST(GateStartup, UnknownNameAllowedAtLoadRefusedAtStartup) {
  FakeGateSystem sys = StartSystem();
  GateOs gos;
  gos.Ini("qv_servers=srv.example:7777\n");
  // The two checks read from different places: PreCheck parses the ini text itself, StartupCheck
  // asks the settings. The longer list is given only here, and it is the one the refusal line must
  // show.
  sys.settings["qv_servers"] = "srv.example:7777, 1.2.3.4:7777";
  sys.commandLine = "gta_sa.exe -c -h other.example -p 7777";
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.PreCheck());
  EXPECT_FALSE(rig.gate.StartupCheck());
  // Resolver lines may come in between, so just the first and last lines are pinned: the target is
  // logged before any decision, the verdict after everything else.
  ASSERT_GE(rig.Logged().size(), 2u);
  EXPECT_EQ(rig.Logged().front().second, "ServerGate: cil other.example:7777");
  EXPECT_EQ(rig.Logged().back(),
            (std::pair<int, std::string>{
                2, "ServerGate: tohle neni QV server - plugin se nezapina. Povolene: srv.example:7777, 1.2.3.4:7777 + "
                   "localhost (klic qv_servers v ini; domeny se prekladaji, IP se pamatuje v qv_servers_resolved)"}));
}

// The switch is set in the ini text only and the settings map is empty, so StartupCheck must take
// it from the file. Exactly two lines means that no name was looked up, and a missing host does
// not matter when the gate is off.
TEST(GateStartup, GateOffLogsTargetAndCarriesOn) {
  FakeGateSystem sys;
  GateOs gos;
  gos.Ini("qv_servergate=off\n");
  sys.commandLine = "gta_sa.exe";
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.StartupCheck());
  ASSERT_EQ(rig.Logged().size(), 2u);
  EXPECT_EQ(rig.Logged()[0].second, "ServerGate: cil (zadny):0");
  EXPECT_EQ(rig.Logged()[1].second, "ServerGate: vypnuta (qv_servergate=0) - plugin bezi kdekoliv");
}

TEST(GateStartup, RecognisedServer) {
  FakeGateSystem sys = StartSystem();
  sys.settings["qv_servers"] = "srv.example:7777";
  sys.commandLine = "gta_sa.exe -h 5.6.7.8 -p 7777";
  GateRig rig(sys);
  EXPECT_TRUE(rig.gate.StartupCheck());
  // The verdict has to be the last line, after those for the lookup and for the newly remembered
  // addresses.
  EXPECT_EQ(rig.Logged().back(), (std::pair<int, std::string>{1, "ServerGate: QV server rozpoznan, pokracuji"}));
}

TEST(GateStartup, EmptySettingMeansDefaultList) {
  FakeGateSystem sys;
  // A value of blanks only is trimmed and then counts as empty. Otherwise it would give a list
  // without any server and lock the player out.
  sys.settings["qv_servers"] = " ";
  GateRig rig(sys);
  EXPECT_EQ(rig.gate.ReadServerList(),
            ServerGate::SplitList(qv::core::kDefaultServerList));
  // Pins the size of the built-in list, so adding or removing a default server means changing this
  // number as well.
  EXPECT_EQ(rig.gate.ReadServerList().size(), 3u);
}

}  // namespace
