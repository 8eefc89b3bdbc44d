#include "platform/net/checkpoint_port.h"

#include <atomic>

namespace qv::platform::net {
namespace {
std::atomic<uint16_t> gCheckpointPort{0};
}  // namespace

uint16_t CheckpointPort() { return gCheckpointPort.load(std::memory_order_acquire); }
void SetCheckpointPort(uint16_t port) { gCheckpointPort.store(port, std::memory_order_release); }

}  // namespace qv::platform::net
