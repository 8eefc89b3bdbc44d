/*
 * Walks a PE file in memory in file order: DOS header, signature, file header, optional header,
 * section table, import directory. Numbers are assembled byte by byte as little-endian, so neither
 * alignment nor host byte order matters. Reads go through Read16 and Read32, which check their
 * range, or rely on a size check made earlier in ParsePeHeaders. RvaToOffset turns the import
 * table's memory-relative addresses into file positions.
 */
#include "platform/pe_image.h"

#include <cstring>

namespace qv::core {
namespace {

bool Read16(const uint8_t* data, size_t size, size_t off, uint16_t& v) {
  // Testing off first keeps the subtraction from wrapping, which off + 2 could do. With size 10,
  // off 9 leaves one byte and fails, and v stays unchanged.
  if (off > size || size - off < 2) return false;
  v = static_cast<uint16_t>(data[off] | (data[off + 1] << 8));
  return true;
}

// Makes no range check: the caller must have proved that four bytes are there.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool Read32(const uint8_t* data, size_t size, size_t off, uint32_t& v) {
  if (off > size || size - off < 4) return false;
  v = Le32(data + off);
  return true;
}

// A section row's fields, at their offsets in the 40-byte row.
constexpr size_t kSectionRowSize = 40;
constexpr size_t kRowVirtualSize = 8;
constexpr size_t kRowVirtualAddress = 12;
constexpr size_t kRowRawSize = 16;
constexpr size_t kRowRawOffset = 20;
constexpr size_t kRowCharacteristics = 36;

// Maps an RVA to a file offset through the section table, read where it lies
// in the file (`rows` whole rows from `table`); false when no section holds it.
bool RvaToOffset(const uint8_t* table, size_t rows, uint32_t rva, size_t& off) {
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t* row = table + i * kSectionRowSize;
    const uint32_t virtualAddress = Le32(row + kRowVirtualAddress);
    const uint32_t virtualSize = Le32(row + kRowVirtualSize);
    const uint32_t rawSize = Le32(row + kRowRawSize);
    // A section with no virtual size is measured by its raw size instead.
    const uint32_t span = virtualSize ? virtualSize : rawSize;
    // Memory past the raw size has no bytes in the file, so both limits apply. With address
    // 0x1000, virtual size 0x3000, raw size 0x200 and raw offset 0x400, RVA 0x1010 maps to 0x410
    // but 0x1300 maps to nothing.
    if (rva >= virtualAddress && rva - virtualAddress < span && rva - virtualAddress < rawSize) {
      // The result may still lie past the end of the file; the readers that take it check that.
      off = static_cast<size_t>(Le32(row + kRowRawOffset)) + (rva - virtualAddress);
      return true;
    }
  }
  return false;
}

bool ReadCString(const uint8_t* data, size_t size, size_t off, std::string& out) {
  constexpr size_t kMaxName = 256;
  if (off >= size) return false;
  // The terminator must fall inside this window, so a name has at most 255 characters.
  const size_t limit = (size - off < kMaxName) ? size - off : kMaxName;
  const void* nul = std::memchr(data + off, 0, limit);
  if (!nul) return false;
  out.assign(reinterpret_cast<const char*>(data + off), static_cast<const uint8_t*>(nul) - (data + off));
  return true;
}

}  // namespace

bool ParsePeHeaders(const uint8_t* data, size_t size, PeHeaders& out, PeParseError& error, PeParseDepth depth) {
  out = PeHeaders{};
  error = PeParseError::None;
  uint16_t mz = 0;
  if (!Read16(data, size, 0, mz) || size < 0x40) return error = PeParseError::TooShort, false;
  if (mz != 0x5A4D) return error = PeParseError::NoMzSignature, false;
  uint32_t peOff = 0;
  // Cannot fail: the size was just shown to be at least 0x40.
  Read32(data, size, 0x3C, peOff);
  out.peOffset = peOff;
  uint32_t sig = 0;
  // The signature may not overlap the 0x40-byte DOS header.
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
  // PE32+ widens the four stack and heap sizes from 4 to 8 bytes, which moves the directory count
  // 16 bytes on, from 92 to 108. The subsystem stays at 68 in both.
  const size_t dirCountOff = oh + (pe32 ? 92 : 108);
  const size_t dirsOff = dirCountOff + 4;
  uint32_t dirCount = 0;
  // Requiring the directories to start within optSize puts the fixed fields before them inside the
  // optional header too.
  if (dirsOff > oh + optSize || !Read16(data, size, subsystemOff, out.subsystem) ||
      !Read32(data, size, oh + 56, out.sizeOfImage) || !Read32(data, size, dirCountOff, dirCount))
    return error = PeParseError::BadOptionalHeader, false;
  // In PE32+ the base is 8 bytes at offset 24, so this reads its low half.
  Read32(data, size, oh + (pe32 ? 28 : 24), out.imageBase);

  const size_t st = oh + optSize;
  // Sized once: a hostile count is cut to the rows the bytes can hold.
  const size_t rowsInFile = st < size ? (size - st) / kSectionRowSize : 0;
  // With 100 bytes left, two 40-byte rows fit, so a header claiming five yields two.
  const size_t rows = sectionCount < rowsInFile ? sectionCount : rowsInFile;
  if (depth == PeParseDepth::kLayout) return rows < sectionCount ? (error = PeParseError::TooShort, false) : true;
  out.sections.resize(rows);
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t* row = data + st + i * kSectionRowSize;
    PeSection& shown = out.sections[i];
    const char* raw = reinterpret_cast<const char*>(row);
    // A name of exactly 8 characters has no terminator, so the length is capped.
    shown.name.assign(raw, strnlen(raw, 8));
    shown.virtualAddress = Le32(row + kRowVirtualAddress);
    shown.virtualSize = Le32(row + kRowVirtualSize);
    shown.characteristics = Le32(row + kRowCharacteristics);
  }
  // A row cut short by the end of the bytes: the whole rows before it stay.
  if (rows < sectionCount) return error = PeParseError::TooShort, false;
  const uint8_t* table = data + st;

  // Import directory is data directory 1.
  uint32_t importRva = 0, importSize = 0;
  // Entry 1 takes bytes 8 to 15 of the directories. A header too short to hold it has no imports,
  // which is a success.
  if (dirCount < 2 || dirsOff + 16 > oh + optSize) return true;
  Read32(data, size, dirsOff + 8, importRva);
  Read32(data, size, dirsOff + 12, importSize);
  if (importRva == 0) return true;
  size_t desc = 0;
  if (!RvaToOffset(table, rows, importRva, desc)) return error = PeParseError::BadImportTable, false;
  constexpr int kMaxImports = 1024;
  // Descriptors are 20 bytes each, with the name's RVA at 12 and the first thunk at 16.
  for (int i = 0; i < kMaxImports; ++i, desc += 20) {
    uint32_t nameRva = 0, firstThunk = 0;
    if (!Read32(data, size, desc + 12, nameRva) || !Read32(data, size, desc + 16, firstThunk))
      return error = PeParseError::BadImportTable, false;
    // An empty descriptor ends the table; this is the normal way out.
    if (nameRva == 0 && firstThunk == 0) return true;
    size_t nameOff = 0;
    std::string name;
    if (!RvaToOffset(table, rows, nameRva, nameOff) || !ReadCString(data, size, nameOff, name))
      return error = PeParseError::BadImportTable, false;
    out.importedDlls.push_back(std::move(name));
  }
  // Reached when 1024 descriptors pass without an end marker; the names gathered stay in out.
  return error = PeParseError::BadImportTable, false;
}

}  // namespace qv::core
