/*
 * Builds the byte frames and JSON texts sent to the chat client. The two payload builders assemble
 * JSON by hand and pass caller-supplied text through JsonEscape, and BuildPresenceFrame puts the
 * header in front of a finished payload. No state is kept between calls.
 */
#include "core/presence/discord_rpc_payload.h"

namespace qv::core {

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The cast matters where char is signed: byte 0xC3 of a UTF-8 sequence would be negative
        // there, compare below 0x20 and be dropped.
        if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
    }
  }
  return out;
}

std::vector<uint8_t> BuildPresenceFrame(uint32_t opcode, std::string_view payload) {
  std::vector<uint8_t> frame(kPresenceHeaderBytes + payload.size());
  const uint32_t length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) {
    // Shifting fixes the byte order whatever the host's: a 300-byte payload (0x012C) gets the
    // length bytes 2C 01 00 00.
    frame[i] = static_cast<uint8_t>(opcode >> (8 * i));
    frame[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  for (size_t i = 0; i < payload.size(); ++i) frame[kPresenceHeaderBytes + i] = static_cast<uint8_t>(payload[i]);
  return frame;
}

std::string BuildHandshakePayload(std::string_view clientId) {
  return "{\"v\":1,\"client_id\":\"" + JsonEscape(clientId) + "\"}";
}

std::string BuildActivityPayload(uint32_t nonce, uint32_t pid, std::string_view details, std::string_view state,
                                 int64_t startTime) {
  std::string p = "{\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"";
  p += std::to_string(nonce);
  p += "\",\"args\":{\"pid\":";
  p += std::to_string(pid);
  p += ",\"activity\":{\"details\":\"";
  p += JsonEscape(details);
  p += "\",\"state\":\"";
  p += JsonEscape(state);
  p += "\",\"timestamps\":{\"start\":";
  p += std::to_string(startTime);
  // The first brace ends timestamps; the last four end assets, activity, args and the root object.
  p += "},\"assets\":{\"large_image\":\"logo\",\"large_text\":\"RE Vozadu\"}}}}";
  return p;
}

std::string FormatPresenceState(const std::string& state, int32_t partyCurrent, int32_t partyMax) {
  if (partyMax <= 0 || partyCurrent < 0) return state;
  return state + " (" + std::to_string(partyCurrent) + "/" + std::to_string(partyMax) + ")";
}

}  // namespace qv::core
