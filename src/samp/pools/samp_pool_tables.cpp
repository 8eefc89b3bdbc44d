/*
 * Names the samp.dll builds in kPoolR1 to kPoolDL, finds a build's offsets row and turns the
 * fallback setting into a build number. A number from ParseSampFallbackVersion goes to
 * FindSampOffsetsRow, whose pointer stays valid because the table is constant data.
 */
#include "samp/pools/samp_pool_tables.h"

#include <cctype>
#include <string>

namespace qv::network {

const char* SampPoolVersionName(uint8_t version) {
  switch (version) {
    case kPoolR1: return "0.3.7-R1";
    case kPoolR2: return "0.3.7-R2";
    case kPoolR3: return "0.3.7-R3";
    case kPoolR3_1: return "0.3.7-R3-1";
    case kPoolR4: return "0.3.7-R4";
    case kPoolR4_2: return "0.3.7-R4-2";
    case kPoolR5: return "0.3.7-R5";
    case kPoolDL: return "0.3.DL-R1";
    default: return "unknown";
  }
}

const SampOffsets* FindSampOffsetsRow(uint8_t version) {
  for (const SampOffsets& row : kSampOffsetRows)
    if (row.version == version) return &row;
  return nullptr;
}

uint8_t ParseSampFallbackVersion(const char* text) {
  std::string t;
  // The cast to unsigned char keeps toupper defined for bytes above 0x7F; a null text is treated
  // like an empty one.
  for (const char* p = text ? text : ""; *p != '\0'; ++p) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  if (t.empty() || t == "OFF" || t == "NONE" || t == "0" || t == "NO") return kPoolUnknown;
  struct Name {
    const char* shortName;
    const char* longName;
    uint8_t version;
  };
  static constexpr Name kNames[] = {
      {"R1", "0.3.7-R1", kPoolR1},       {"R2", "0.3.7-R2", kPoolR2},     {"R3", "0.3.7-R3", kPoolR3},
      {"R3-1", "0.3.7-R3-1", kPoolR3_1}, {"R4", "0.3.7-R4", kPoolR4},     {"R4-2", "0.3.7-R4-2", kPoolR4_2},
      {"R5", "0.3.7-R5", kPoolR5},       {"DL", "0.3.DL-R1", kPoolDL},
  };
  // Whole-string match, so "r4-2" becomes "R4-2" and finds kPoolR4_2, not kPoolR4, while "R4_2"
  // matches nothing and gets R5.
  for (const Name& n : kNames)
    if (t == n.shortName || t == n.longName) return n.version;
  return kPoolR5;
}

}  // namespace qv::network
