#include "assets/asset_sender.h"

#include "assets/asset_lock.h"

namespace qv::assets {

namespace {

class RpcSender final : public AssetSender {
 public:
  bool Send(std::span<const uint8_t> payload) override { return SendRpcPayload(payload); }
};

}  // namespace

AssetSender& RpcAssetSender() {
  static RpcSender sender;
  return sender;
}

bool SendRpcPayload(std::span<const uint8_t> payload) {
  // The RPC sender (SendRpc with the current-command tag) is not part of the
  // build yet: nothing leaves, and callers treat the message as not accepted.
  (void)payload;
  return false;
}

bool SendAssetMessage(AssetSender& sender, const std::vector<uint8_t>& payload) {
  CheckNoAssetLockForSend(payload.empty() ? "empty message" : "asset message");
  if (payload.empty()) return false;
  return sender.Send(payload);
}

}  // namespace qv::assets
