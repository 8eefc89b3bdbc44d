/*
 * Reads two bytes from the running game and accepts a single build. ClassifyGameVersion maps the
 * bytes to a version without touching memory, and GameVersionCheck does the read, logs the verdict
 * and returns it.
 */
#include "core/lifecycle/game_version.h"

#include "core/log/log.h"
#include "platform/game_memory.h"

namespace qv::core {

GameVersion ClassifyGameVersion(bool readOk, uint8_t b0, uint8_t b1) {
  // Tested first, since after a failed read the bytes say nothing about the build.
  if (!readOk) return GameVersion::kUnreadable;
  if (b0 == 0xFF && b1 == 0x53) return GameVersion::kUs10;
  if (b0 == 0x0F && b1 == 0x84) return GameVersion::kEu10;
  if (b0 == 0xFE && b1 == 0x10) return GameVersion::kV11;
  return GameVersion::kUnknown;
}

bool GameVersionCheck() {
  uint8_t b[2] = {};
  const bool ok = qv::platform::Mem().Read(kGameVersionAddress, b, sizeof b);
  switch (ClassifyGameVersion(ok, b[0], b[1])) {
    case GameVersion::kUs10:
      LogF(kLogInf, "Plugin: GTA:SA 1.0 US detected - OK");
      return true;
    case GameVersion::kEu10:
      LogF(kLogErr, "Plugin: GTA:SA 1.0 EU detected - unsupported version");
      return false;
    case GameVersion::kV11:
      LogF(kLogErr, "Plugin: GTA:SA 1.1 detected - unsupported version");
      return false;
    case GameVersion::kUnknown:
      LogF(kLogErr, "Plugin: Unknown GTA version (0x%02X 0x%02X) - unsupported", b[0], b[1]);
      return false;
    case GameVersion::kUnreadable:
      // Leaves the switch for the shared failure line below, which also gives the function a
      // return value for any other enum value.
      break;
  }
  LogF(kLogErr, "Plugin: Failed to read GTA version bytes (access violation)");
  return false;
}

}  // namespace qv::core
