/*
 * Adapts the process log to the LineSink interface, handing each line straight to Log::Instance().
 */
#include "core/log/line_sink.h"

namespace qv::core {
namespace {

class ProcessLogSink final : public LineSink {
 public:
  void Line(LogLevel level, std::string_view text) override { Log::Instance().Write(level, text); }
};

}  // namespace

LineSink& ProcessLog() {
  static ProcessLogSink sink;
  return sink;
}

}  // namespace qv::core
