#pragma once
// The server's radio command, decoded and checked; no state is touched here.
#include <cstdint>
#include <string>

namespace RakNet {
class BitStream;
}

namespace qv::render {

struct RadioCommand {
  enum class Kind {
    kIgnored,      // unknown sub-command, a short payload, a station out of range
    kStop,         // 0
    kCachedFile,   // 1
    kForceStation, // 2
    kStream,       // 3
    kBadScheme,    // 3 with a URL that is not http(s)
    kBadUrlBytes,  // 3 with control bytes, spaces or invalid UTF-8
    kBackslash,    // 3 with a backslash: a browser-like reader splits the host elsewhere
  };
  Kind kind = Kind::kIgnored;
  uint32_t assetId = 0;
  uint64_t startMs = 0;  // Unix seconds x 1000
  uint8_t volume = 80;   // capped at 100
  uint8_t flags = 0;
  uint8_t station = 0;
  std::string url;
  std::string name;
};

inline constexpr uint8_t kRadioInVehicleOnly = 0x01;
inline constexpr uint8_t kRadioOneShot = 0x02;
inline constexpr uint16_t kMaxRadioUrlBytes = 512;
inline constexpr uint8_t kMaxRadioNameBytes = 32;

RadioCommand DecodeRadioCommand(RakNet::BitStream& s);

// The rule each redirect hop of a stream meets, as the tune did: no
// backslash (the media stack may split such a URL's host elsewhere than we
// do), nothing on the player's own machine or network unless the player
// listed the host, whose addresses are then not checked. Null when the hop
// may be followed.
const char* StreamHopRefusal(const std::string& hop, const std::string& allowedHosts, bool* checkAddresses);

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool IsValidUtf8(const std::string& text);

}  // namespace qv::render
