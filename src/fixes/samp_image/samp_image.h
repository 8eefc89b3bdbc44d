#pragma once
// samp.dll's image as the SA:MP fixes see it: its sections, read from the
// mapped headers through the game-memory seam and clipped to the image, and a
// signature search that must match exactly once over them. The image comes as
// base and size from the start-up thread; nothing here looks it up.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/signature.h"

namespace qv::fixes {

struct ImageSection {
  std::string name;
  uint32_t start = 0;  // base + RVA
  uint32_t size = 0;   // virtual size, cut at the image's end
  uint32_t characteristics = 0;
  bool Executable() const;
  // Whether [address, address + n) lies inside the section.
  bool Holds(uint32_t address, uint32_t n) const;
};

struct SampImage {
  uint32_t base = 0;
  uint32_t size = 0;
  std::vector<ImageSection> sections;  // empty when the headers could not be read

  // Reads the headers at `base` (MZ, PE, section table). False when they are
  // not a PE image's; sections past the image's end are dropped.
  bool Load(uint32_t imageBase, uint32_t imageSize);
  const ImageSection* Find(const char* name) const;
  bool InExecutable(uint32_t address) const;
  bool InImage(uint32_t address, uint32_t n) const;
};

// Exactly one match over every section together (a second one anywhere makes
// the answer ambiguous); unreadable bytes end the search with no match.
platform::SigMatch FindUniqueInImage(const SampImage& image, const platform::Signature& sig);

}  // namespace qv::fixes
