/*
 * Turns the bytes of a server radio command into a RadioCommand whose kind is the verdict. The
 * first byte picks the layout, the fields are read in wire order, and a kind other than kIgnored
 * is set only after the reads it needs have succeeded. A stream URL then passes scheme, byte and
 * backslash checks in that order, so one that breaks several is reported for the first.
 */
#include "render/audio/radio_command.h"

#include <string_view>

#include "platform/http/local_address.h"
#include "wire/bitstream.h"
#include "wire/protocol.h"

namespace qv::render {
namespace {

constexpr uint8_t kMaxVolume = 100;
constexpr uint8_t kFirstForcedStation = 1, kLastForcedStation = 13;

// A false return can leave c partly filled, which is why both callers then hand back a fresh
// RadioCommand. Too high a volume is lowered, not refused.
bool ReadTail(RakNet::BitStream& s, RadioCommand& c) {
  if (!s.Read(c.volume) || !s.Read(c.flags)) return false;
  if (c.volume > kMaxVolume) c.volume = kMaxVolume;
  return network::ReadString8(&s, c.name, kMaxRadioNameBytes);
}

// Schemes are case-blind: "HTTPS://" is the same scheme.
bool UrlStartsWith(const std::string& s, std::string_view prefix) {
  // Only s is folded to lower case, so the prefix must already be lower case.
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// Control bytes and spaces would change what the source reader is asked for.
bool UrlBytesAllowed(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return IsValidUtf8(url);
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF, so
    // they fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0, overlong for three bytes; ED A0 80 decodes to D800, a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

RadioCommand DecodeRadioCommand(RakNet::BitStream& s) {
  RadioCommand c;
  uint8_t sub = 0;
  if (!s.Read(sub)) return c;
  switch (sub) {
    case 0:
      c.kind = RadioCommand::Kind::kStop;
      return c;
    case 1: {
      uint32_t id = 0, startSec = 0;
      if (!s.Read(id) || !s.Read(startSec)) return c;
      c.assetId = id;
      // Widened first, because present-day Unix seconds times 1000 do not fit in 32 bits.
      c.startMs = uint64_t(startSec) * 1000u;
      if (!ReadTail(s, c)) return RadioCommand{};
      c.kind = RadioCommand::Kind::kCachedFile;
      return c;
    }
    case 2:
      if (!s.Read(c.station) || c.station < kFirstForcedStation || c.station > kLastForcedStation) return RadioCommand{};
      c.kind = RadioCommand::Kind::kForceStation;
      return c;
    case 3: {
      uint16_t len = 0;
      // Bounded before the resize; kind is still kIgnored here.
      if (!s.Read(len) || len == 0 || len > kMaxRadioUrlBytes) return c;
      c.url.resize(len);
      if (!s.Read(c.url.data(), len)) return RadioCommand{};
      if (!ReadTail(s, c)) return RadioCommand{};
      if (!UrlStartsWith(c.url, "http://") && !UrlStartsWith(c.url, "https://"))
        c.kind = RadioCommand::Kind::kBadScheme;
      else if (!UrlBytesAllowed(c.url))
        c.kind = RadioCommand::Kind::kBadUrlBytes;
      else if (c.url.find('\\') != std::string::npos)
        c.kind = RadioCommand::Kind::kBackslash;
      else
        c.kind = RadioCommand::Kind::kStream;
      return c;
    }
    default:
      return c;
  }
}

// The output is set even when the hop is refused.
const char* StreamHopRefusal(const std::string& hop, const std::string& allowedHosts, bool* checkAddresses) {
  *checkAddresses = !platform::UrlHostListed(hop, allowedHosts);
  if (hop.find('\\') != std::string::npos) return "contains a backslash";
  return platform::LocalNetworkRefusal(hop, allowedHosts);
}

}  // namespace qv::render
