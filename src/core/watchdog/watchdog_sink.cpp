/*
 * Pairs the process log with a sink that repeats each line into the hang log.
 */
#include "core/watchdog/watchdog_sink.h"

#include <string>

#include "core/watchdog/hang_log.h"

namespace qv::core {
namespace {

class LogAndHangLog final : public LineSink {
 public:
  void Line(LogLevel level, std::string_view text) override {
    ProcessLog().Line(level, text);
    // The copy supplies the terminating null a string_view need not have.
    HangLog::Instance().Write(std::string(text).c_str());
  }
};

}  // namespace

HangSinks ProcessHangSinks() {
  static LogAndHangLog hang;
  return {ProcessLog(), hang};
}

}  // namespace qv::core
