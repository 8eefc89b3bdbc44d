/*
 * Formats the log lines for an invalid CRT parameter: one heading, then one line for each stack
 * frame. Output goes to the caller's buffer and is cut to `cap` if too long.
 */
#include "core/crash/crash_reporter_crt.h"

#include <cstdio>

#include "core/watchdog/hang_probe_print.h"

namespace qv::core {

void FormatCrtHeader(char* out, size_t cap, uint32_t number, const char* expr, const char* func,
                     const char* file, uint32_t line) {
  std::snprintf(out, cap,
                "CRT: INVALID PARAMETER (#%u) expr='%s' func='%s' file='%s' line=%u - almost always "
                "a _s call with a buffer too small for its output; the call was skipped instead of "
                "killing the game",
                number, expr != nullptr ? expr : "<release CRT: not provided>",
                func != nullptr ? func : "<n/a>", file != nullptr ? file : "<n/a>", line);
}

// Picks the most telling form the symbol data allows: name with source line, name alone, offset in
// the own module, or the bare address. With ownBase 0x10000000, an unnamed 0x10001234 prints as
// offset 0x1234.
void FormatCrtFrame(char* out, size_t cap, unsigned index, uintptr_t address, uintptr_t ownBase,
                    const CrtFrameSymbol& sym) {
  if (sym.name != nullptr && sym.sourceFile != nullptr) {
    char base[64];
    // Only the file's base name is printed; the precisions in the format keep long symbol names
    // from pushing out the rest.
    ModuleBaseName(sym.sourceFile, base, sizeof base);
    std::snprintf(out, cap, "CRT:   frame[%u] %.120s +0x%llX  (%.40s:%lu)", index, sym.name,
                  static_cast<unsigned long long>(sym.displacement), base, sym.sourceLine);
  } else if (sym.name != nullptr) {
    std::snprintf(out, cap, "CRT:   frame[%u] %.160s +0x%llX", index, sym.name,
                  static_cast<unsigned long long>(sym.displacement));
  } else if (ownBase != 0 && address >= ownBase && address - ownBase <= kOwnModuleSpan - 1) {
    std::snprintf(out, cap, "CRT:   frame[%u] qv-plugin.asi + 0x%zX (no symbols)", index,
                  static_cast<size_t>(address - ownBase));
  } else {
    std::snprintf(out, cap, "CRT:   frame[%u] %p", index, reinterpret_cast<void*>(address));
  }
}

}  // namespace qv::core
