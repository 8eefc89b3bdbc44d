#pragma once
// What the Connect and Disconnect detours saw, for the overlay.
#include <cstdint>

namespace kx::sdk {

struct ConnectionInfo {
  char host[64] = {};  // always NUL-terminated; a longer host is cut to 63 characters
  uint16_t serverPort = 0;
  uint16_t clientPort = 0;
  bool connected = false;
  uint32_t depreciated = 0;       // Connect's fourth argument, unchanged
  uint32_t threadSleepTimer = 0;  // Connect's fifth argument, unchanged
};

// The process-wide record; never null. Written by the game thread only.
ConnectionInfo* GetConnectionInfo();

// Fills `info` from a Connect call (connected = false); a null host stores "".
void RecordConnect(ConnectionInfo& info, const char* host, uint16_t serverPort, uint16_t clientPort,
                   uint32_t depreciated, uint32_t threadSleepTimer);

}  // namespace kx::sdk
