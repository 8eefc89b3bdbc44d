#include "core/guards/vehicle_line_fix.h"

#include <cstring>

namespace qv::core {
namespace {

constexpr size_t kMaxLine = kVehicleLineBufferSize - 1;
constexpr int kFirstFixedField = 10;
constexpr int kLastField = 14;
// Defaults by 1-based field number, for fields 11..14.
constexpr const char* kDefaults[] = {"-1", "0.7", "0.7", "-1"};

bool IsLineEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }
bool IsTrailingJunk(char c) { return c == ' ' || c == '\t' || c == ','; }

// Length of the first line, scanning at most one byte past the cap; returns
// kMaxLine + 1 for a line the buffer cannot hold.
size_t FirstLineLength(const char* text) {
  size_t n = 0;
  while (n <= kMaxLine && !IsLineEnd(text[n])) ++n;
  return n;
}

size_t TrimmedLength(const char* text, size_t n) {
  while (n > 0 && IsTrailingJunk(text[n - 1])) --n;
  return n;
}

int CountFields(const char* text, size_t n) {
  int fields = 1;
  for (size_t i = 0; i < n; ++i) fields += text[i] == ',';
  return fields;
}

}  // namespace

int CountVehicleLineFields(const char* text) {
  if (!text || !*text) return 0;
  const size_t n = FirstLineLength(text);
  if (n > kMaxLine) return 0;
  return CountFields(text, TrimmedLength(text, n));
}

const char* FixVehicleLine(const char* line, char (&buffer)[kVehicleLineBufferSize]) {
  if (!line || !*line) return line;
  const size_t n = FirstLineLength(line);
  // Cutting a longer line to fit would hand the game a corrupted definition.
  if (n > kMaxLine) return line;
  // Fields are counted after trailing commas go: "…,f12," has 12 fields, and
  // its default for field 13 must land in position 13.
  size_t len = TrimmedLength(line, n);
  const int fields = CountFields(line, len);
  if (fields < kFirstFixedField || fields >= kLastField) return line;

  std::memcpy(buffer, line, len);
  for (int field = fields + 1; field <= kLastField; ++field) {
    const char* value = kDefaults[field - 11];
    const size_t add = 2 + std::strlen(value);
    if (len + add > kMaxLine) return line;  // no room: unchanged beats truncated
    buffer[len++] = ',';
    buffer[len++] = ' ';
    std::memcpy(buffer + len, value, add - 2);
    len += add - 2;
  }
  buffer[len] = '\0';
  return buffer;
}

}  // namespace qv::core
