// One channel message from hostile bytes, the first byte picking the channel,
// through the command table with every handler bound so far. The handlers run
// unguarded here, so any fault or sanitizer finding in a decode surfaces.
// Game memory is an empty simulated space: nothing reaches the real process.
#include <cstddef>
#include <cstdint>

#include "network/rpc/rpc_manager.h"
#include "network/sdk/raknet/bitstream.h"
#include "rpc/rpc_fakes.h"
#include "support/sim_memory.h"

namespace {

struct Fixture {
  qv::test::SimMemory mem;
  qv::test::ScopedMemBinding bind{mem};
  qv::test::FakeRpcAccess access;
  qv::network::RpcManager manager{qv::test::FakeRpcAccess::Deps()};
  Fixture() {
    manager.BindActorRpcs();
    manager.BindAssetRpcs();
    manager.BindPeerRpcs();
    manager.BindHudRpcs();
    manager.BindLagCompRpcs();
    manager.BindMiscRpcs();
    manager.BindChannelDispatchers();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture;
  if (size == 0) return 0;
  RakNet::BitStream stream(data + 1, static_cast<uint32_t>(size - 1), true);
  fixture->manager.DispatchChannelCommand(data[0] % qv::network::kChannelCount, &stream);
  return 0;
}
