// The server's presence command: details, state and optional party counts.
#include <string>

#include "core/presence/discord_rpc.h"
#include "wire/protocol.h"
#include "wire/bitstream.h"

namespace qv::core {

void DiscordRpc::OnPresenceRpc(RakNet::BitStream& stream) {
  uint8_t length = 0;
  if (!stream.Read(length) || length > kPresenceTextMax) return;
  std::string newDetails(length, '\0');
  // A stream that ends inside the text drops the command rather than showing
  // zero bytes as the player's status.
  if (length > 0 && !stream.Read(newDetails.data(), length)) return;
  qv::network::RepairUtf8FromCp1250(newDetails);

  std::string newState;
  if (!qv::network::ReadString8(&stream, newState, kPresenceTextMax)) return;

  // The party counts are optional: absent ones read as 0.
  int32_t partyCurrent = 0, partyMax = 0;
  if (!stream.Read(partyCurrent)) partyCurrent = 0;
  if (!stream.Read(partyMax)) partyMax = 0;
  ApplyPresence(newDetails, newState, partyCurrent, partyMax);
}

}  // namespace qv::core
