/*
 * Carries asset messages out as RPCs: SendAssetMessage checks the asset locks, then hands the
 * payload to the given sender, whose RPC-backed form wraps it in a bit stream.
 */
#include "assets/asset_sender.h"

#include "assets/asset_lock.h"
#include "wire/protocol.h"
#include "network/rpc/rpc_sender.h"
#include "wire/bitstream.h"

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
  if (payload.empty()) return false;
  RakNet::BitStream stream(payload.data(), static_cast<uint32_t>(payload.size()), true);
  // The command byte tags the statistics; the payload already starts with it.
  network::SetCurrentSendCommand(payload[0]);
  const bool sent = network::SendRpc(static_cast<int>(network::CustomRpc::AssetChannel), &stream);
  // Cleared after a failed send too, so the tag does not stay set for later sends.
  network::SetCurrentSendCommand(-1);
  return sent;
}

bool SendAssetMessage(AssetSender& sender, std::span<const uint8_t> payload) {
  // Comes before the empty test, so the lock rule is checked even with nothing to send.
  CheckNoAssetLockForSend(payload.empty() ? "empty message" : "asset message");
  if (payload.empty()) return false;
  return sender.Send(payload);
}

}  // namespace qv::assets
