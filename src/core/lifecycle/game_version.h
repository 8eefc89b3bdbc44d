#pragma once
#include <cstdint>

namespace qv::core {

// Two bytes at these addresses tell the game executable's build apart.
inline constexpr uint32_t kGameVersionAddress = 0x748ADD;

enum class GameVersion { kUs10, kEu10, kV11, kUnknown, kUnreadable };

GameVersion ClassifyGameVersion(bool readOk, uint8_t b0, uint8_t b1);

// True only for GTA San Andreas 1.0 US; logs what it found.
bool GameVersionCheck();

}  // namespace qv::core
