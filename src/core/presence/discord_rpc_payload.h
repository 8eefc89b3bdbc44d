#pragma once
// The chat client's IPC frames and the JSON texts carried in them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

enum PresenceOpcode : uint32_t { kPresenceHandshake = 0, kPresenceFrame = 1 };

inline constexpr size_t kPresenceHeaderBytes = 8;
inline constexpr uint32_t kPresenceDrainLimit = 65536;

// Tab, LF and CR become \t \n \r; quote and backslash are escaped; every other
// byte below 0x20 is dropped; the rest (UTF-8 included) is copied.
std::string JsonEscape(std::string_view text);

// u32 opcode, u32 payload length (both little-endian), then the payload.
std::vector<uint8_t> BuildPresenceFrame(uint32_t opcode, std::string_view payload);

std::string BuildHandshakePayload(std::string_view clientId);
std::string BuildActivityPayload(uint32_t nonce, uint32_t pid, std::string_view details, std::string_view state,
                                 int64_t startTime);

// "<state> (<current>/<max>)" when max > 0 and current >= 0, else the state.
std::string FormatPresenceState(const std::string& state, int32_t partyCurrent, int32_t partyMax);

}  // namespace qv::core
