#pragma once
// Where a component puts its log lines. Production binds the process log;
// tests bind one recorder (tests/support/recording_sink.h). The crash path's
// raw writer (raw_log.h) is not one of these: it must not lock or allocate.
#include <string_view>

#include "core/log/log.h"

namespace qv::core {

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Line(LogLevel level, std::string_view text) = 0;
};

// Log::Instance().
LineSink& ProcessLog();

}  // namespace qv::core
