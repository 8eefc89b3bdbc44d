#pragma once
// The executable's Large Address Aware flag as bytes: where the file header's
// Characteristics word sits and what it becomes. Pure, so the fuzz target
// drives it with any header bytes.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qv::fixes::laa {

inline constexpr uint16_t kLargeAddressAware = 0x20;  // IMAGE_FILE_LARGE_ADDRESS_AWARE
inline constexpr uint32_t kDosHeaderBytes = 64;
inline constexpr uint32_t kLfanewOffset = 60;
// The PE signature (4) and the file header up to its Characteristics (18).
inline constexpr uint32_t kCharacteristicsFromPe = 22;
inline constexpr uint32_t kHeaderEndFromPe = kCharacteristicsFromPe + 2;
// No real executable puts its PE header this far in; a larger e_lfanew is not read.
inline constexpr uint64_t kMaxHeaderBytes = 16u << 20;
inline constexpr char kBackupSuffix[] = ".qv-backup";

struct FlagWord {
  uint32_t offset = 0;  // of the Characteristics word in the file
  uint16_t characteristics = 0;
};

// How many bytes from the file's start hold the Characteristics word, from
// the 64-byte DOS header (e_lfanew + 24).
uint64_t HeaderBytesNeeded(const uint8_t (&dos)[kDosHeaderBytes]);

// Finds the word through the PE reader in the file's first `size` bytes:
// "MZ", a "PE\0\0" signature at e_lfanew and the whole file header present.
// The optional header may lie beyond the bytes given.
bool LocateFlagWord(const uint8_t* data, size_t size, FlagWord* out);

// The two little-endian bytes that replace the word, with the flag set.
std::array<uint8_t, 2> FlagSetBytes(uint16_t characteristics);

}  // namespace qv::fixes::laa
