#pragma once
// The install shared by both SA:MP code caves: find the site exactly once,
// fill a cave while it is writable, seal it read-execute, then divert the
// site through a byte-checked code write. Any failure leaves samp.dll as it was.
#include <cstdint>
#include <span>

#include "fixes/samp_caves/cave_bytes.h"

namespace qv::fixes {

struct CaveTexts {
  const char* notFound;       // WRN
  const char* allocFailed;    // ERR
  const char* sealFailed;     // ERR
  const char* protectFailed;  // ERR
  const char* installed;      // INF, with the site's offset and the cave
};

struct CaveResult {
  bool ok = false;
  uint32_t site = 0;
  uint32_t cave = 0;
};

CaveResult InstallCave(uint32_t base, uint32_t size, std::span<const uint8_t> signature, const CaveTexts& texts,
                       CaveBlock (*build)(uint32_t cave, uint32_t site));

}  // namespace qv::fixes
