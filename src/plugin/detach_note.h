#pragma once
// The one line DllMain writes on detach, where the logger must not be used:
// appended straight to the log file, without locks or heap allocation (at
// process exit other threads may have died holding either).
#include <cstddef>
#include <cstdint>

namespace qv::core {

// The log file's path, remembered by start-up once the log is open.
void RememberLogPath(const char* path);

// Formats the detach text into `out`; returns its length.
size_t FormatDetachNote(char* out, size_t size, bool freeLibrary, uint32_t lastPresentTick, uint32_t now);

// Appends the RAW line to the remembered log file; no path or a missing file
// means no line.
void AppendDetachNote(bool freeLibrary);

}  // namespace qv::core
