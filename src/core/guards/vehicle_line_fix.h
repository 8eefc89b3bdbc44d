#pragma once
// Vehicle definition lines with missing trailing fields: the game's loader
// reads fields 11 to 14 whether the line has them or not, so defaults are
// appended before the line reaches it.
#include <cstddef>

namespace qv::core {

inline constexpr size_t kVehicleLineBufferSize = 600;

// Number of fields in the first line of `text` once trailing blanks and
// commas are removed; 0 for null/empty text or a line longer than the buffer.
int CountVehicleLineFields(const char* text);

// The text to hand to the game's loader: `line` itself when it needs no fix
// (or cannot be fixed without losing bytes), else `buffer` holding the first
// line with the missing fields 11-14 filled in.
const char* FixVehicleLine(const char* line, char (&buffer)[kVehicleLineBufferSize]);

}  // namespace qv::core
