#pragma once
// Reads the headers of a PE file held in memory, with every offset bounds-checked:
// the bytes may come from a download and are not trusted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::core {

// One row of the section table, as the file states it.
struct PeSection {
  std::string name;              // up to 8 characters, without the padding
  uint32_t virtualAddress = 0;   // RVA
  uint32_t virtualSize = 0;
  uint32_t characteristics = 0;  // IMAGE_SCN_* flags
};

inline constexpr uint32_t kPeSectionCode = 0x00000020;
inline constexpr uint32_t kPeSectionExecute = 0x20000000;
inline constexpr uint32_t kPeSectionRead = 0x40000000;
inline constexpr uint32_t kPeSectionWrite = 0x80000000;

struct PeHeaders {
  uint16_t machine = 0;          // 0x14C i386, 0x8664 x86-64
  uint16_t characteristics = 0;  // IMAGE_FILE_* flags of the file header
  uint16_t optionalMagic = 0;    // 0x10B PE32, 0x20B PE32+
  uint16_t subsystem = 0;        // 2 GUI, 3 console
  uint32_t imageBase = 0;        // low 32 bits for PE32+
  uint32_t sizeOfImage = 0;
  uint32_t timeDateStamp = 0;
  uint32_t peOffset = 0;         // e_lfanew: where the PE signature should be
  std::vector<std::string> importedDlls;  // names as written in the import table
  std::vector<PeSection> sections;        // in table order
};

inline constexpr uint16_t kPeMachineI386 = 0x14C;
inline constexpr uint16_t kPeMachineAmd64 = 0x8664;
inline constexpr uint16_t kPeFileDll = 0x2000;
inline constexpr uint16_t kPeFileExecutable = 0x0002;
inline constexpr uint16_t kPeOptionalPe32 = 0x10B;
inline constexpr uint16_t kPeSubsystemGui = 2;

enum class PeParseError { None, TooShort, NoMzSignature, BadPeOffset, NoPeSignature, BadOptionalHeader, BadImportTable };

// How much of the file ParsePeHeaders reads.
enum class PeParseDepth {
  kAll,     // the section rows and the import table too
  kLayout,  // the headers and whether the section table fits: no rows kept, no imports read
};

// Parses the DOS, file and optional headers and, when present, the import
// directory's DLL names. `error` tells why it failed; headers parsed before a
// bad import table stay filled.
bool ParsePeHeaders(const uint8_t* data, size_t size, PeHeaders& out, PeParseError& error,
                    PeParseDepth depth = PeParseDepth::kAll);

}  // namespace qv::core
