#pragma once
#include <cstdint>

#include "platform/net/checkpoint_port.h"

namespace qv::test {

// The checkpoint's port as the HTTP client sees it, for one test.
class ScopedCheckpointPort {
 public:
  explicit ScopedCheckpointPort(uint16_t port) : old_(platform::net::CheckpointPort()) {
    platform::net::SetCheckpointPort(port);
  }
  ~ScopedCheckpointPort() { platform::net::SetCheckpointPort(old_); }
  ScopedCheckpointPort(const ScopedCheckpointPort&) = delete;
  ScopedCheckpointPort& operator=(const ScopedCheckpointPort&) = delete;

 private:
  uint16_t old_;
};

}  // namespace qv::test
