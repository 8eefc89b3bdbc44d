#include "core/watchdog/watchdog_sink.h"

#include <cstring>

#include "core/watchdog/hang_log.h"
#include "core/log/log.h"

namespace qv::core {
namespace {

class ProcessSink : public DiagSink {
 public:
  void Line(uint8_t level, const char* text, bool toHangLog) override {
    Log::Instance().Write(level, text, std::strlen(text));
    if (toHangLog) HangLog::Instance().Write(text);
  }
};

}  // namespace

DiagSink& ProcessDiagSink() {
  static ProcessSink sink;
  return sink;
}

}  // namespace qv::core
