#pragma once
// Whether this program runs under the i386 emulator: scripts/wine32-run sets
// QV_WIN32_EMULATED for the emulated way only, so a case can allow what only
// the emulator causes and fail on the same symptom anywhere else.
#include <cstdlib>

namespace qv::test {

inline bool TierEmulated() { return std::getenv("QV_WIN32_EMULATED") != nullptr; }

}  // namespace qv::test
