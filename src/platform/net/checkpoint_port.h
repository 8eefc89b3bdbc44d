#pragma once
// Where the network checkpoint listens (127.0.0.1:<port>), for the clients
// that must send a server's URLs through it: 0 while it does not listen, and
// then those clients refuse rather than go direct.
#include <cstdint>

namespace qv::platform::net {

uint16_t CheckpointPort();
void SetCheckpointPort(uint16_t port);

}  // namespace qv::platform::net
