// PE headers of a downloaded file: any bytes must parse or be refused, never read out of bounds.
// The large-address flag's word is found only where the reader read a file
// header, lies inside the bytes, and its replacement only adds the flag.
#include <cstddef>
#include <cstdint>

#include "fixes/patches/laa_flag.h"
#include "platform/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::core::PeHeaders headers;
  qv::core::PeParseError error{};
  const bool ok = qv::core::ParsePeHeaders(data, size, headers, error);
  if (ok != (error == qv::core::PeParseError::None)) __builtin_trap();
  // Every section row came from inside the file: 40 bytes each after the headers.
  if (headers.sections.size() * 40 > size) __builtin_trap();
  for (const qv::core::PeSection& s : headers.sections)
    if (s.name.size() > 8) __builtin_trap();

  namespace laa = qv::fixes::laa;
  laa::FlagWord word;
  // The locator reads the layout only; it finds the word exactly when the full
  // parse got past the file header and the word lies inside the bytes.
  const bool pastFileHeader = ok || error == qv::core::PeParseError::BadOptionalHeader ||
                              error == qv::core::PeParseError::BadImportTable;
  const bool wordInside = static_cast<uint64_t>(headers.peOffset) + laa::kHeaderEndFromPe <= size;
  if (laa::LocateFlagWord(data, size, &word) != (pastFileHeader && wordInside)) __builtin_trap();
  if (!pastFileHeader || !wordInside) return 0;
  if (static_cast<uint64_t>(word.offset) + 2 > size || word.offset != headers.peOffset + 22) __builtin_trap();
  const uint16_t stored = static_cast<uint16_t>(data[word.offset] | (data[word.offset + 1] << 8));
  if (stored != word.characteristics) __builtin_trap();
  const auto bytes = laa::FlagSetBytes(word.characteristics);
  const uint16_t patched = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  if (patched != (stored | laa::kLargeAddressAware)) __builtin_trap();
  if (size >= laa::kDosHeaderBytes) {
    uint8_t dos[laa::kDosHeaderBytes];
    for (size_t i = 0; i < sizeof dos; ++i) dos[i] = data[i];
    if (laa::HeaderBytesNeeded(dos) != static_cast<uint64_t>(word.offset) + 2) __builtin_trap();
  }
  return 0;
}
