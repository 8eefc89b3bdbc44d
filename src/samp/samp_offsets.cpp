/*
 * Picks a build's row out of the constant offset table, with null as the answer for an unknown
 * build.
 */
#include "samp/samp_offsets.h"

namespace kx::sdk {

const BuildOffsets* OffsetsFor(SampVersion version) {
  const uint32_t v = static_cast<uint32_t>(version);
  // The range test also guards the index: 8 would lie past the last row.
  return v >= 1 && v <= 7 ? &kBuildOffsets[v] : nullptr;
}

bool NameIsStringObject(SampVersion version) {
  return version == SampVersion::R1 || version == SampVersion::R2 || version == SampVersion::R5;
}

const VersionRecord* GetVersionRecord() {
  const BuildOffsets* offsets = OffsetsFor(GetSampVersion());
  return offsets ? &offsets->record : nullptr;
}

}  // namespace kx::sdk
