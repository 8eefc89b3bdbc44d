#pragma once
// The sender's narrow view of SA:MP's RakNet client: send one RPC, ask whether
// the client is connected (slot 18) and where its statistics record is (slot
// 51). Production goes through KXRakClient; host tests script a fake.
#include <cstdint>

namespace RakNet {
class BitStream;
}

namespace qv::network {

class RakSendLink {
 public:
  virtual ~RakSendLink() = default;
  // False until the access layer created its client.
  virtual bool HasClient() = 0;
  // RakNet's own result; false without a client.
  virtual bool Rpc(uint8_t id, RakNet::BitStream* stream, int32_t priority, int32_t reliability,
                   int8_t orderingChannel, bool shiftTimestamp) = 0;
  // These two call into SA:MP: the caller guards them.
  virtual bool IsConnected() = 0;
  // RakNet's statistics record (read through Mem()); 0 when there is none.
  virtual uint32_t StatisticsAddress() = 0;
};

// The process-wide link over kx::sdk::GetKXRakClient().
RakSendLink& KXRakSendLink();

}  // namespace qv::network
