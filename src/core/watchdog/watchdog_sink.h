#pragma once
// Where the watchdog and the hang probes put their lines: the log alone, or
// the log and the hang log. Production binds the process log (and the hang
// log); tests bind one recorder's two faces.
#include "core/log/line_sink.h"

namespace qv::core {

struct HangSinks {
  LineSink& log;   // the main log only
  LineSink& hang;  // the main log, and one entry in the hang log
};

// The process log, and the process log plus the hang log.
HangSinks ProcessHangSinks();

}  // namespace qv::core
