#pragma once
// Runs a program with its standard output and error captured, for tests that
// drive a whole process (the plug-in's host programs under Wine).
#include <cstdint>
#include <string>

namespace qv::test {

struct ChildOutcome {
  uint32_t exitCode = 0;  // 0xFFFFFFFF when it could not be started
  std::string out;        // stdout and stderr as written, plus a note when it had to be ended
};

// `commandLine` as CreateProcess takes it; `workingDir` null keeps ours. A
// child still running after `timeoutMs` (times the tier's TimeScale()) is ended.
// The default is the harness's patience, not a bound of the product: under
// the emulator, on a machine loaded by other builds, a stand-in game's exit
// (its display and GL driver going down) took more than four minutes.
ChildOutcome RunCaptured(const std::string& commandLine, const char* workingDir = nullptr, uint32_t timeoutMs = 120000);

}  // namespace qv::test
