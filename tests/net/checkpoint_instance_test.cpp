// The process-wide checkpoint as the plug-in starts and stops it: its port
// published to the clients while it listens, and nothing listening after.
#include <gtest/gtest.h>

#include "core/checkpoint/checkpoint_proxy.h"
#include "net/socket_peers.h"
#include "platform/net/checkpoint_port.h"

namespace qv::test {
namespace {

TEST(NetworkCheckpointInstance, ListensFromStartUpToTeardown) {
  core::InitNetworkCheckpoint();
  const uint16_t port = platform::net::CheckpointPort();
  ASSERT_NE(port, 0);
  {
    ProxyClient c(port);
    ASSERT_TRUE(c.Send("CONNECT 192.168.1.1:443 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(c.ReadClose());
    EXPECT_EQ(c.Received().substr(0, 12), "HTTP/1.1 403");
  }
  core::ShutdownNetworkCheckpoint();
  EXPECT_EQ(platform::net::CheckpointPort(), 0);
  ProxyClient after(port);
  EXPECT_FALSE(after.Connected()) << "still listening after the teardown";
}

// The system's resolver answers literals of both families as written.
TEST(NetworkCheckpointResolver, ReadsBothAddressFamilies) {
  std::vector<core::HttpAddress> v4;
  ASSERT_TRUE(platform::net::ResolveName("127.0.0.3", &v4));
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_FALSE(v4[0].v6);
  EXPECT_EQ(std::vector<uint8_t>(v4[0].bytes, v4[0].bytes + 4), (std::vector<uint8_t>{127, 0, 0, 3}));
  std::vector<core::HttpAddress> v6;
  ASSERT_TRUE(platform::net::ResolveName("::1", &v6));
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_TRUE(v6[0].v6);
  EXPECT_EQ(v6[0].bytes[15], 1);
  EXPECT_FALSE(platform::net::ResolveName("", &v6));
}

}  // namespace
}  // namespace qv::test
