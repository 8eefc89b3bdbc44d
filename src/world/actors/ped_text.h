#pragma once
// Texts describing a ped's state for the actor debug log. Each writes a
// NUL-terminated text into the caller's buffer of the stated size (a null
// buffer: nothing) and logs nothing itself.
#include <cstddef>
#include <cstdint>

namespace qv::gta {

inline constexpr size_t kPedStateLineSize = 208;
inline constexpr size_t kMovePipeLineSize = 640;
inline constexpr size_t kAnimsLineSize = 512;

void FormatPedStateLine(uint32_t ped, char* out);  // kPedStateLineSize bytes
void FormatMovePipeLine(uint32_t ped, char* out);  // kMovePipeLineSize bytes
void FormatAnimsLine(uint32_t ped, char* out);     // kAnimsLineSize bytes
void FormatTaskSlots(uint32_t ped, char* out, size_t size);

}  // namespace qv::gta
