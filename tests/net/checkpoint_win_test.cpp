// The system's HTTP stack (WinHTTP) sends a server's URL through the network
// checkpoint: the station's server sees the request the checkpoint rewrote,
// and a redirect the stack and our rule would read apart reaches nothing.
#include <gtest/gtest.h>

#include "core/checkpoint/checkpoint_proxy.h"
#include "core/settings/config.h"
#include "net/socket_peers.h"
#include "platform/http/http_redirect_walk.h"
#include "platform/http/local_address.h"
#include "platform/net/checkpoint_port.h"
#include "render/audio/radio_command.h"
#include "support/loopback_server.h"

namespace qv::test {
namespace {

// The process-wide checkpoint, with the station's loopback server listed.
class CheckpointWin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::Config::Instance().Set(platform::kAllowedHostsKey, "127.0.0.1");
    core::InitNetworkCheckpoint();
  }
  static void TearDownTestSuite() { core::ShutdownNetworkCheckpoint(); }

  static core::HttpLanding Walk(const std::string& url, const std::string& allowed) {
    const core::HttpHopRule rule = [allowed](const std::string& hop, bool* checkAddresses) {
      return render::RadioHopRefusal(hop, allowed, checkAddresses);
    };
    return core::FollowRedirects(*core::MakeHttpTransport(), url, rule, 10'000);
  }
};

TEST_F(CheckpointWin, AStationsRequestGoesThroughTheCheckpoint) {
  ASSERT_NE(platform::net::CheckpointPort(), 0);
  LoopbackServer station;
  const core::HttpLanding l = Walk(station.Url("/live"), "127.0.0.1");
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(station.Hits("/live"), 1);
  // WinHTTP's own request keeps the connection alive; the checkpoint asks
  // the origin to close after one answer.
  EXPECT_NE(station.LastHead().find("Connection: close"), std::string::npos) << station.LastHead();
}

TEST_F(CheckpointWin, ALocationWithAControlByteReachesNothing) {
  LoopbackServer station;
  TargetListener lan(2);
  ASSERT_TRUE(lan.Listening());
  // Our rule reads the host after '@' (listed); a stack stopping at the NUL
  // would read 127.0.0.2.
  const std::string location =
      std::string("http://127.0.0.2:") + std::to_string(lan.Port()) + std::string("\0@192.168.1.5/", 14);
  station.RedirectRequests("/live", location);
  const core::HttpLanding l = Walk(station.Url("/live"), "127.0.0.1,192.168.1.5");
  EXPECT_FALSE(l.ok);
  EXPECT_TRUE(l.refused) << l.error;
  EXPECT_EQ(station.Hits("/live"), 1);
  EXPECT_EQ(lan.Connections(), 0);
}

}  // namespace
}  // namespace qv::test
