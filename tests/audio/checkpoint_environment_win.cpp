// Stations leave through the network checkpoint, as in the game: it runs for
// the whole program, with the test stations' loopback server listed.
#include <gtest/gtest.h>

#include "core/checkpoint/checkpoint_proxy.h"
#include "core/settings/config.h"
#include "platform/http/local_address.h"

namespace qv::test {
namespace {

class CheckpointEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    core::Config::Instance().Set(platform::kAllowedHostsKey, "127.0.0.1");
    core::InitNetworkCheckpoint();
  }
  void TearDown() override { core::ShutdownNetworkCheckpoint(); }
};

::testing::Environment* const kCheckpointEnvironment = ::testing::AddGlobalTestEnvironment(new CheckpointEnvironment);

}  // namespace
}  // namespace qv::test
