#include "wire/protocol.h"

#include <cmath>
#include <cstring>
#include <cstddef>

#include "wire/cp1250.h"
#include "wire/bitstream.h"

namespace qv::network {

bool LooksLikeUtf8(const std::string& text) {
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t continuations;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      continuations = 3;
    } else {
      return false;  // stray continuation, C0/C1, or F8..FF
    }
    if (continuations >= size - i) return false;  // runs past the end
    for (size_t k = 1; k <= continuations; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += continuations + 1;
  }
  return true;
}

void RepairUtf8FromCp1250(std::string& text) {
  if (LooksLikeUtf8(text)) return;
  // Servers send legacy Central European text; the whole string is taken as
  // code page 1250, not only the faulty part.
  std::string converted;
  if (ConvertCp1250ToUtf8(text, converted) && !converted.empty()) text = std::move(converted);
}

bool ReadString8(RakNet::BitStream* stream, std::string& out, uint8_t maxLength) {
  if (stream == nullptr) return false;
  const uint32_t start = stream->GetReadOffset();
  uint8_t length = 0;
  if (!stream->Read(length)) return false;
  if (length > maxLength || static_cast<uint32_t>(length) * 8u > stream->GetNumberOfUnreadBits()) {
    stream->SetReadOffset(start);
    return false;
  }
  char body[255];
  stream->Read(body, length);  // checked above
  out.assign(body, length);
  if (length != 0) RepairUtf8FromCp1250(out);
  return true;
}

bool ReadFiniteFloat(RakNet::BitStream* stream, float& value) {
  if (stream == nullptr) return false;
  const uint32_t start = stream->GetReadOffset();
  float read = 0.0f;
  if (!stream->Read(read)) return false;
  if (!std::isfinite(read)) {
    stream->SetReadOffset(start);
    return false;
  }
  std::memcpy(&value, &read, sizeof value);  // bytes, not an x87 load and store
  return true;
}

bool WriteString8(RakNet::BitStream* stream, const std::string& text) {
  if (stream == nullptr || text.size() > 255) return false;
  // One write of length byte and text: it fits whole or leaves the stream
  // (and a caller's buffer under it) untouched.
  char field[256];
  field[0] = static_cast<char>(static_cast<uint8_t>(text.size()));
  std::memcpy(field + 1, text.data(), text.size());
  return stream->Write(field, static_cast<uint32_t>(text.size() + 1));
}

}  // namespace qv::network
