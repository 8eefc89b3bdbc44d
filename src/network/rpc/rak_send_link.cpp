#include "network/rpc/rak_send_link.h"

#include "samp/rak_client.h"
#include "samp/rak_interface.h"

namespace qv::network {
namespace {

class KXRakLink final : public RakSendLink {
 public:
  bool HasClient() override { return kx::sdk::GetKXRakClient() != nullptr; }

  bool Rpc(uint8_t id, RakNet::BitStream* stream, int32_t priority, int32_t reliability, int8_t orderingChannel,
           bool shiftTimestamp) override {
    kx::sdk::KXRakClient* client = kx::sdk::GetKXRakClient();
    return client != nullptr && client->RPC(id, stream, priority, reliability, orderingChannel, shiftTimestamp);
  }

  bool IsConnected() override {
    kx::sdk::KXRakClient* client = kx::sdk::GetKXRakClient();
    if (client == nullptr) return false;
    auto fn = client->Slot<kx::sdk::IsConnectedFn>(kx::sdk::kSlotIsConnected);
    return fn != nullptr && fn(client->Interface());
  }

  uint32_t StatisticsAddress() override {
    kx::sdk::KXRakClient* client = kx::sdk::GetKXRakClient();
    if (client == nullptr) return 0;
    auto fn = client->Slot<kx::sdk::GetStatisticsFn>(kx::sdk::kSlotGetStatistics);
    return fn != nullptr ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn(client->Interface()))) : 0;
  }
};

}  // namespace

RakSendLink& KXRakSendLink() {
  static KXRakLink link;
  return link;
}

}  // namespace qv::network
