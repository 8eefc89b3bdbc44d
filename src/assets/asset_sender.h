#pragma once
// The one way an asset message leaves the client: through the RPC sender.
#include <cstdint>
#include <span>
#include <vector>

namespace qv::assets {

class AssetSender {
 public:
  virtual ~AssetSender() = default;
  // `payload` is the whole RPC 205 payload, its first byte the command. True
  // only when the message was accepted for sending.
  virtual bool Send(std::span<const uint8_t> payload) = 0;
};

// The production sender: hands the payload to SendRpcPayload below.
AssetSender& RpcAssetSender();

// Sends an RPC 205 payload (command tag set around the send); false when not
// sent or queued.
bool SendRpcPayload(std::span<const uint8_t> payload);

// Checks that no asset lock is held, then sends through `sender`.
bool SendAssetMessage(AssetSender& sender, std::span<const uint8_t> payload);

}  // namespace qv::assets
