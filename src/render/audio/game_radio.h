#pragma once
// The game's own radio as the radio manager's frame step drives it; every
// call is guarded, a fault drops only that call.
#include <cstdint>

namespace qv::render {

class GameRadio {
 public:
  virtual ~GameRadio() = default;
  virtual void SetVolume(uint8_t volume) = 0;
  virtual void StartStation(uint8_t station) = 0;
  virtual void RadioOff() = 0;
  // 13 or more: no station; 255 when the call faulted.
  virtual uint8_t CurrentStation() = 0;
  // The player's radio volume setting; 64 when it cannot be read.
  virtual uint8_t VolumeSetting() = 0;
  // The local player's ped is valid and sits in a vehicle seat.
  virtual bool LocalPlayerInVehicle() = 0;
};

// Through the game routines and Mem().
GameRadio& TheGameRadio();

}  // namespace qv::render
