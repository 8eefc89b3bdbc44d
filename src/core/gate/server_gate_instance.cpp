// The process-wide gate, bound to the platform's command line, files, resolver
// and settings, and to the process log.
#include "core/gate/server_gate.h"

namespace qv::core {

ServerGate& ServerGate::Instance() {
  static ServerGate gate({&DefaultGateSystem(), &ProcessLog()});
  return gate;
}

}  // namespace qv::core
