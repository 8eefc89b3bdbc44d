#pragma once
// The splash hook's outcome: formatted at attach, while the log is not open
// yet, and logged once by the start-up thread.
#include <cstddef>

namespace qv::core {

inline constexpr size_t kSplashLineSize = 192;

struct SplashLine {
  char text[kSplashLineSize] = {};
  bool hooked = false;
  bool logged = false;
};

}  // namespace qv::core
