#include "fixes/patches/laa_flag.h"

#include "platform/pe_image.h"

namespace qv::fixes::laa {

uint64_t HeaderBytesNeeded(const uint8_t (&dos)[kDosHeaderBytes]) {
  const uint32_t lfanew = static_cast<uint32_t>(dos[kLfanewOffset]) | (static_cast<uint32_t>(dos[kLfanewOffset + 1]) << 8) |
                          (static_cast<uint32_t>(dos[kLfanewOffset + 2]) << 16) |
                          (static_cast<uint32_t>(dos[kLfanewOffset + 3]) << 24);
  return static_cast<uint64_t>(lfanew) + kHeaderEndFromPe;
}

bool LocateFlagWord(const uint8_t* data, size_t size, FlagWord* out) {
  core::PeHeaders headers;
  core::PeParseError error = core::PeParseError::None;
  // The rows and the imports are not needed: only whether the reader got past the file header.
  core::ParsePeHeaders(data, size, headers, error, core::PeParseDepth::kLayout);
  // The file header is read before the optional header and the imports, so
  // only the errors up to it count here.
  const bool fileHeaderRead = error == core::PeParseError::None || error == core::PeParseError::BadOptionalHeader ||
                              error == core::PeParseError::BadImportTable;
  if (!fileHeaderRead || static_cast<uint64_t>(headers.peOffset) + kHeaderEndFromPe > size) return false;
  out->offset = headers.peOffset + kCharacteristicsFromPe;
  out->characteristics = headers.characteristics;
  return true;
}

std::array<uint8_t, 2> FlagSetBytes(uint16_t characteristics) {
  const uint16_t v = static_cast<uint16_t>(characteristics | kLargeAddressAware);
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

}  // namespace qv::fixes::laa
