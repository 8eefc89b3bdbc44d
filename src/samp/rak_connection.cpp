/*
 * Keeps the single record of the last connection attempt, which the detours fill.
 */
#include "samp/rak_connection.h"

#include <cstring>

namespace kx::sdk {

ConnectionInfo* GetConnectionInfo() {
  static ConnectionInfo info;
  return &info;
}

void RecordConnect(ConnectionInfo& info, const char* host, uint16_t serverPort, uint16_t clientPort,
                   uint32_t depreciated, uint32_t threadSleepTimer) {
  // Looks at no more than 63 characters, which leaves room for the NUL: a host of 70 is stored as
  // its first 63.
  const size_t n = host ? strnlen(host, sizeof(info.host) - 1) : 0;
  if (n > 0) std::memcpy(info.host, host, n);
  info.host[n] = '\0';
  info.serverPort = serverPort;
  info.clientPort = clientPort;
  info.depreciated = depreciated;
  info.threadSleepTimer = threadSleepTimer;
  info.connected = false;
}

}  // namespace kx::sdk
