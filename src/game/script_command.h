#pragma once
// Runs one game script opcode on a private script record.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qv::gta {

// The script block: a 224-byte script record followed by a 64-byte code buffer.
inline constexpr uint32_t kScriptRecordSize = 224;
inline constexpr uint32_t kScriptCodeSize = 64;
inline constexpr uint32_t kScriptBlockSize = kScriptRecordSize + kScriptCodeSize;
inline constexpr uint32_t kScriptBaseIp = 0x10;
inline constexpr uint32_t kScriptCurrentIp = 0x14;
// 2 opcode bytes + 5 per argument + the closing 0 must fit the code buffer.
inline constexpr int kScriptMaxArgs = 12;

enum ScriptArgType : uint8_t { kScriptArgInt = 1, kScriptArgFloat = 6 };

// The code buffer for one command: opcode, then a type byte and a 4-byte value
// per argument (type 1 for all without a type list), then 0. False, with
// nothing written, for a count outside 0..12. `length` gets the bytes used.
bool EncodeScriptCode(uint16_t opcode, const int32_t* values, int count, const uint8_t* types,
                      uint8_t (&code)[kScriptCodeSize], size_t* length);

// A float argument as the 32-bit value the code buffer carries.
inline int32_t ScriptFloat(float f) {
  int32_t v;
  std::memcpy(&v, &f, sizeof v);
  return v;
}

// The script block's game address (allocated on first use; 0 when it cannot be).
uint32_t GameScriptBlock();

// True when the command ran; false (logged) when it faulted or did not fit.
bool RunScriptCommand(uint16_t opcode, const int32_t* values, int count, const uint8_t* types, const char* label);

}  // namespace qv::gta
