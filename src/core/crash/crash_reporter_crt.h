#pragma once
// The CRT invalid-parameter handler's decisions and lines: a checked CRT call
// given a bad argument (nearly always a "_s" call with a short buffer) becomes
// a logged stack trace instead of the end of the game.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::core {

inline constexpr uint32_t kCrtLoggedCalls = 20;
inline constexpr uintptr_t kOwnModuleSpan = 0x400000;
inline constexpr int kCrtStackFrames = 12;

// Counts every call; true while the count is at most kCrtLoggedCalls.
class CrtParameterCounter {
 public:
  bool Count(uint32_t* number) {
    const uint32_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number != nullptr) *number = n;
    return n <= kCrtLoggedCalls;
  }

 private:
  std::atomic<uint32_t> count_{0};
};

// "CRT: INVALID PARAMETER ..." with "<release CRT: not provided>" / "<n/a>" for missing texts.
void FormatCrtHeader(char* out, size_t cap, uint32_t number, const char* expr, const char* func,
                     const char* file, uint32_t line);

struct CrtFrameSymbol {
  const char* name = nullptr;  // null: no symbol
  uint64_t displacement = 0;
  const char* sourceFile = nullptr;  // null: no source line
  unsigned long sourceLine = 0;
};

void FormatCrtFrame(char* out, size_t cap, unsigned index, uintptr_t address, uintptr_t ownBase,
                    const CrtFrameSymbol& sym);

}  // namespace qv::core

#if defined(_WIN32)
namespace qv::core {
// Given to _set_invalid_parameter_handler; returns to the CRT, which then
// makes the failing call return its error.
void __cdecl CrtInvalidParameterHandler(const wchar_t* expression, const wchar_t* function,
                                        const wchar_t* file, unsigned int line, uintptr_t reserved);
}  // namespace qv::core
#endif
