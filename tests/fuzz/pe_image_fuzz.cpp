// PE headers of a downloaded file: any bytes must parse or be refused, never read out of bounds.
#include <cstddef>
#include <cstdint>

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
  return 0;
}
