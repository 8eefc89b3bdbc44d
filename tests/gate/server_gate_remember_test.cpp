// The gate's remembered name/address pairs on the real settings and logger:
// the INF line only once the value is in the file, the WRN line otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/settings/config.h"
#include "core/log/log.h"
#include "core/gate/server_gate.h"
#include "core/gate/server_gate_services.h"
#include "support/fake_os.h"

namespace {

using qv::core::Config;
using qv::core::Log;
using qv::core::ResolvedPair;
using qv::core::ServerGate;
using qv::test::ReadWholeFile;
using qv::test::TempFolder;
using qv::test::WriteWholeFile;

// Settings and logger as production has them; nothing else is asked for.
class ServicesOnly : public qv::core::gate_detail::ServicesGateSystem {
 public:
  std::string CommandLine() override { return ""; }
  int ResolveIpv4(const std::string&, std::vector<std::string>*) override { return -1; }
};

class GateRemember : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::Instance().Open(dir.File("qv-plugin.log"));
    WriteWholeFile(ini, "qv_servergate=on\n");
    ASSERT_TRUE(Config::Instance().Load(ini));
  }

  std::string Remember(const char* host, const char* ip) {
    ServerGate gate({&system, &qv::core::ProcessLog()});
    gate.RememberResolved({ResolvedPair{host, ip}});
    return ReadWholeFile(dir.File("qv-plugin.log"));
  }

  TempFolder dir;
  std::string ini = dir.File("qv-plugin.ini");
  ServicesOnly system;
};

TEST_F(GateRemember, PairThatReachedTheFileIsReportedRemembered) {
  const std::string log = Remember("play.example", "192.0.2.7");
  EXPECT_NE(log.find("[INF] ServerGate: zapamatovano qv_servers_resolved=play.example=192.0.2.7"),
            std::string::npos)
      << log;
  EXPECT_NE(ReadWholeFile(ini).find("qv_servers_resolved=play.example=192.0.2.7\n"), std::string::npos);
}

TEST_F(GateRemember, PairThatCannotBeWrittenIsTheWarningLine) {
  // The writer's sibling file is taken by a folder: the settings file cannot be rewritten.
  ASSERT_TRUE(std::filesystem::create_directory(ini + ".tmp"));
  const std::string log = Remember("play.example", "192.0.2.8");
  EXPECT_EQ(log.find("zapamatovano"), std::string::npos) << log;
  EXPECT_NE(log.find("[WRN] ServerGate: qv_servers_resolved se NEPODARILO ulozit (ini nenactena nebo "
                     "nezapisovatelna) - hodnota: play.example=192.0.2.8"),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadWholeFile(ini), "qv_servergate=on\n");
}

}  // namespace
