/*
 * Wraps an already encoded cutscene report in a bit stream and hands it to the channel RPC sender,
 * returning that sender's verdict.
 */
#include "world/cutscene/cutscene_sender.h"

#include "wire/protocol.h"
#include "network/rpc/rpc_sender.h"
#include "wire/bitstream.h"

namespace qv::gta {

bool SendCutsceneReport(const std::vector<uint8_t>& payload) {
  RakNet::BitStream stream(payload.data(), static_cast<uint32_t>(payload.size()), true);
  return network::SendChannelRpc(network::WireByte(network::ClientEvent::CutsceneStatusReport), &stream);
}

}  // namespace qv::gta
