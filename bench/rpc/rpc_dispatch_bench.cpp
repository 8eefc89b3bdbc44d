// Incoming channel messages through RpcManager: gating, the guarded handler
// call, the command byte and a trivial handler that reads the first field.
// Goal: at least 5 million messages per second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "network/rpc/rpc_manager.h"
#include "wire/bitstream.h"
#include "rpc/rpc_fakes.h"

namespace {

using qv::network::RpcManager;

struct Message {
  uint8_t id;
  std::vector<uint8_t> bytes;
};

// An actor update, a HUD removal, a peer report and a transfer chunk header.
std::vector<Message> TypicalMessages() {
  std::vector<Message> m;
  m.push_back({202, {2, 0x10, 0x00, 0x18, 0x01, 0, 0, 0, 0, 0xBE, 0xC4, 0, 0, 0x56, 0x41, 0, 0, 0x58, 0x41}});
  m.push_back({203, {1, 0x05, 0x00}});
  m.push_back({204, {3, 0x01, 0x00, 0x40, 0x1F, 0, 0, 0x10, 0x27}});
  m.push_back({205, {2, 7, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}});
  return m;
}

void BM_ChannelDispatch(benchmark::State& state) {
  qv::test::FakeRpcAccess access;
  RpcManager manager(qv::test::FakeRpcAccess::Deps());
  manager.BindChannelDispatchers();
  uint32_t sink = 0;
  const qv::network::RpcHandler trivial = [&sink](RakNet::BitStream* s) {
    uint8_t first = 0;
    s->Read(first);
    sink += first;
  };
  for (uint8_t ch = 202; ch <= 205; ++ch)
    for (uint8_t cmd : {1, 2, 3}) manager.RegisterCommand(ch, cmd, trivial);
  qv::network::HandshakeAccepted.store(true);
  std::vector<Message> messages = TypicalMessages();

  size_t i = 0;
  for (auto _ : state) {
    Message& m = messages[i++ & 3];
    RakNet::BitStream stream(m.bytes.data(), static_cast<uint32_t>(m.bytes.size()), false);
    benchmark::DoNotOptimize(manager.DispatchIncoming({m.id, &stream, nullptr}));
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  qv::network::HandshakeAccepted.store(false);
}
BENCHMARK(BM_ChannelDispatch);

}  // namespace

BENCHMARK_MAIN();
