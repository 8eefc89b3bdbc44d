#include "platform/pe_image.h"

#include <cstring>

namespace qv::core {
namespace {

bool Read16(const uint8_t* data, size_t size, size_t off, uint16_t& v) {
  if (off > size || size - off < 2) return false;
  v = static_cast<uint16_t>(data[off] | (data[off + 1] << 8));
  return true;
}

bool Read32(const uint8_t* data, size_t size, size_t off, uint32_t& v) {
  if (off > size || size - off < 4) return false;
  v = static_cast<uint32_t>(data[off]) | (static_cast<uint32_t>(data[off + 1]) << 8) |
      (static_cast<uint32_t>(data[off + 2]) << 16) | (static_cast<uint32_t>(data[off + 3]) << 24);
  return true;
}

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Maps an RVA to a file offset through the section table; false when no section holds it.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, size_t& off) {
  for (const Section& s : sections) {
    const uint32_t span = s.virtualSize ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span && rva - s.virtualAddress < s.rawSize) {
      off = static_cast<size_t>(s.rawOffset) + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

bool ReadCString(const uint8_t* data, size_t size, size_t off, std::string& out) {
  constexpr size_t kMaxName = 256;
  if (off >= size) return false;
  const size_t limit = (size - off < kMaxName) ? size - off : kMaxName;
  const void* nul = std::memchr(data + off, 0, limit);
  if (!nul) return false;
  out.assign(reinterpret_cast<const char*>(data + off), static_cast<const uint8_t*>(nul) - (data + off));
  return true;
}

}  // namespace

bool ParsePeHeaders(const uint8_t* data, size_t size, PeHeaders& out, PeParseError& error) {
  out = PeHeaders{};
  error = PeParseError::None;
  uint16_t mz = 0;
  if (!Read16(data, size, 0, mz) || size < 0x40) return error = PeParseError::TooShort, false;
  if (mz != 0x5A4D) return error = PeParseError::NoMzSignature, false;
  uint32_t peOff = 0;
  Read32(data, size, 0x3C, peOff);
  out.peOffset = peOff;
  uint32_t sig = 0;
  if (peOff < 0x40 || !Read32(data, size, peOff, sig)) return error = PeParseError::BadPeOffset, false;
  if (sig != 0x00004550) return error = PeParseError::NoPeSignature, false;

  const size_t fh = static_cast<size_t>(peOff) + 4;
  uint16_t sectionCount = 0, optSize = 0;
  if (!Read16(data, size, fh, out.machine) || !Read16(data, size, fh + 2, sectionCount) ||
      !Read32(data, size, fh + 4, out.timeDateStamp) || !Read16(data, size, fh + 16, optSize) ||
      !Read16(data, size, fh + 18, out.characteristics))
    return error = PeParseError::TooShort, false;

  const size_t oh = fh + 20;
  if (optSize < 2 || oh > size || size - oh < optSize) return error = PeParseError::BadOptionalHeader, false;
  Read16(data, size, oh, out.optionalMagic);
  const bool pe32 = out.optionalMagic == kPeOptionalPe32;
  if (!pe32 && out.optionalMagic != 0x20B) return error = PeParseError::BadOptionalHeader, false;
  const size_t subsystemOff = oh + 68;
  const size_t dirCountOff = oh + (pe32 ? 92 : 108);
  const size_t dirsOff = dirCountOff + 4;
  uint32_t dirCount = 0;
  if (dirsOff > oh + optSize || !Read16(data, size, subsystemOff, out.subsystem) ||
      !Read32(data, size, oh + 56, out.sizeOfImage) || !Read32(data, size, dirCountOff, dirCount))
    return error = PeParseError::BadOptionalHeader, false;
  Read32(data, size, oh + (pe32 ? 28 : 24), out.imageBase);

  std::vector<Section> sections;
  const size_t st = oh + optSize;
  // Sized once: a hostile count is cut to the rows the bytes can hold.
  const size_t rowsInFile = st < size ? (size - st) / 40 : 0;
  const size_t rows = sectionCount < rowsInFile ? sectionCount : rowsInFile;
  sections.reserve(rows);
  out.sections.reserve(rows);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t s = st + static_cast<size_t>(i) * 40;
    Section sec{};
    PeSection shown;
    if (!Read32(data, size, s + 8, sec.virtualSize) || !Read32(data, size, s + 12, sec.virtualAddress) ||
        !Read32(data, size, s + 16, sec.rawSize) || !Read32(data, size, s + 20, sec.rawOffset) ||
        !Read32(data, size, s + 36, shown.characteristics))
      return error = PeParseError::TooShort, false;
    const char* raw = reinterpret_cast<const char*>(data + s);
    shown.name.assign(raw, strnlen(raw, 8));
    shown.virtualAddress = sec.virtualAddress;
    shown.virtualSize = sec.virtualSize;
    sections.push_back(sec);
    out.sections.push_back(std::move(shown));
  }

  // Import directory is data directory 1.
  uint32_t importRva = 0, importSize = 0;
  if (dirCount < 2 || dirsOff + 16 > oh + optSize) return true;
  Read32(data, size, dirsOff + 8, importRva);
  Read32(data, size, dirsOff + 12, importSize);
  if (importRva == 0) return true;
  size_t desc = 0;
  if (!RvaToOffset(sections, importRva, desc)) return error = PeParseError::BadImportTable, false;
  constexpr int kMaxImports = 1024;
  for (int i = 0; i < kMaxImports; ++i, desc += 20) {
    uint32_t nameRva = 0, firstThunk = 0;
    if (!Read32(data, size, desc + 12, nameRva) || !Read32(data, size, desc + 16, firstThunk))
      return error = PeParseError::BadImportTable, false;
    if (nameRva == 0 && firstThunk == 0) return true;
    size_t nameOff = 0;
    std::string name;
    if (!RvaToOffset(sections, nameRva, nameOff) || !ReadCString(data, size, nameOff, name))
      return error = PeParseError::BadImportTable, false;
    out.importedDlls.push_back(std::move(name));
  }
  return error = PeParseError::BadImportTable, false;
}

}  // namespace qv::core
