/*
 * Reaches the game's radio through the routines and addresses in radio_layout, with a guard around
 * the access and a fallback for when it fails. A faulted setter does nothing more, while a faulted
 * getter answers with the unknown station, full volume or "not in a vehicle". The class keeps no
 * state, so answers are read afresh from the game.
 */
#include "render/audio/game_radio.h"

#include "game/entity.h"
#include "game/game_services.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"
#include "render/audio/radio_layout.h"
#include "render/audio/radio_math.h"

namespace qv::render {
namespace {

namespace RadioLayout = radio_layout;

class RoutineRadio : public GameRadio {
 public:
  void SetVolume(uint8_t volume) override {
    platform::RunGuarded([&] { RadioLayout::kSetRadioVolume(RadioLayout::kAudioEngine, volume); });
  }
  void StartStation(uint8_t station) override {
    platform::RunGuarded([&] { RadioLayout::kStartRadio(RadioLayout::kAudioEngine, station, 0); });
  }
  void RadioOff() override {
    platform::RunGuarded([] { RadioLayout::kStopRadio(RadioLayout::kAudioEngine, 0, 0); });
  }
  uint8_t CurrentStation() override {
    // Set before the call, so a fault that writes nothing still yields a defined value.
    uint8_t station = RadioLayout::kUnknownStation;
    RadioLayout::kCurrentStation.CallGuarded(&station, RadioLayout::kRadioTrackManager);
    return station;
  }
  uint8_t VolumeSetting() override {
    uint8_t volume = kFullGameRadioVolume;
    if (!platform::Mem().ReadValue(RadioLayout::kRadioVolumeSetting, volume)) return kFullGameRadioVolume;
    return volume;
  }
  bool LocalPlayerInVehicle() override {
    bool in = false;
    platform::RunGuarded([&] {
      // The validity test comes first, so the seat check is not run on an invalid ped.
      const uint32_t ped = gta::FindLocalPlayerPed();
      in = gta::IsValidEntity(ped) && gta::IsPedInVehicleSeat(ped);
    });
    return in;
  }
};

}  // namespace

GameRadio& TheGameRadio() {
  static RoutineRadio* radio = new RoutineRadio();
  return *radio;
}

}  // namespace qv::render
