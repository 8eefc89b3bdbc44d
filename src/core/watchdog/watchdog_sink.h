#pragma once
// Where the watchdog, the hang probes and the crash reporter put their lines.
// Production binds the process log (and the hang log); tests bind a recorder.
#include <cstdint>

namespace qv::core {

// Same values as the log's levels.
enum DiagLevel : uint8_t { kDiagDbg = 0, kDiagInf = 1, kDiagWrn = 2, kDiagErr = 3 };

class DiagSink {
 public:
  virtual ~DiagSink() = default;
  // One line for the main log; with toHangLog also one entry in the hang log.
  virtual void Line(uint8_t level, const char* text, bool toHangLog) = 0;
};

// The process log plus the hang log.
DiagSink& ProcessDiagSink();

}  // namespace qv::core
