/*
 * Builds a section table from the headers of a module already mapped in memory and answers address
 * questions from it. Load has to run first, because the lookups and the signature search walk the
 * sections it leaves behind. Sections are clipped to the image, which keeps the search inside it.
 */
#include "fixes/samp_image/samp_image.h"

#include <cstring>

#include "platform/game_memory.h"
#include "platform/pe_image.h"

namespace qv::fixes {
namespace {

// The headers fit the first page of every build.
constexpr uint32_t kHeaderBytes = 0x1000;

}  // namespace

bool ImageSection::Executable() const {
  return (characteristics & (core::kPeSectionExecute | core::kPeSectionCode)) != 0;
}

// Written with subtractions because address + n could wrap. Testing n <= size first keeps size - n
// from wrapping too. For start 0x1000 and size 0x200, four bytes at 0x11FE fail: 0x1FE > 0x1FC.
bool ImageSection::Holds(uint32_t address, uint32_t n) const {
  return address >= start && n <= size && address - start <= size - n;
}

bool SampImage::Load(uint32_t imageBase, uint32_t imageSize) {
  base = imageBase;
  size = imageSize;
  sections.clear();
  // The last byte, base + size - 1, must still fit in 32 bits, so the section addresses computed
  // below cannot wrap.
  if (imageBase == 0 || imageSize == 0 || imageSize - 1 > UINT32_MAX - imageBase) return false;
  const uint32_t n = imageSize < kHeaderBytes ? imageSize : kHeaderBytes;
  std::vector<uint8_t> headers(n);
  if (!platform::Mem().Read(imageBase, headers.data(), n)) return false;
  core::PeHeaders pe;
  core::PeParseError error{};
  // Imports are file offsets, not RVAs, in a mapped image: a bad import table still leaves the sections read.
  if (!core::ParsePeHeaders(headers.data(), n, pe, error) && error != core::PeParseError::BadImportTable)
    return false;
  for (const core::PeSection& s : pe.sections) {
    if (s.virtualAddress >= imageSize || s.virtualSize == 0) continue;
    // For an image of 0x5000 bytes, a section at 0x4000 claiming 0x3000 is cut to 0x1000.
    const uint32_t room = imageSize - s.virtualAddress;
    sections.push_back({s.name, imageBase + s.virtualAddress, s.virtualSize < room ? s.virtualSize : room,
                        s.characteristics});
  }
  return true;
}

// The pointer goes into the sections vector, so another Load invalidates it.
const ImageSection* SampImage::Find(const char* name) const {
  for (const ImageSection& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool SampImage::InExecutable(uint32_t address) const {
  for (const ImageSection& s : sections)
    if (s.Executable() && s.Holds(address, 1)) return true;
  return false;
}

bool SampImage::InImage(uint32_t address, uint32_t n) const {
  return address >= base && n <= size && address - base <= size - n;
}

platform::SigMatch FindUniqueInImage(const SampImage& image, const platform::Signature& sig) {
  platform::SigMatch total;
  for (const ImageSection& s : image.sections) {
    const platform::SigMatch m = platform::FindUniqueInRange(platform::Mem(), s.start, s.size, sig);
    // One such section discards a hit already found elsewhere, since uniqueness can no longer be
    // shown.
    if (m.status == platform::SigStatus::kBadPattern || m.status == platform::SigStatus::kUnreadable) {
      total = platform::SigMatch{};
      total.status = m.status;
      return total;
    }
    if (m.count == 0) continue;
    total.count += m.count;
    total.address = m.address;
    if (total.count >= 2) {
      total.count = 2;
      total.status = platform::SigStatus::kAmbiguous;
      return total;
    }
  }
  total.status = total.count == 1 ? platform::SigStatus::kFound : platform::SigStatus::kNotFound;
  if (total.count == 0) total.address = 0;
  return total;
}

}  // namespace qv::fixes
