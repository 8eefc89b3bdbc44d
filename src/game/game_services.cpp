#include "game/game_services.h"

#include "game/fault_report.h"
#include "game/game_layout.h"
#include "game/game_routines.h"
#include "platform/fault_guard.h"
#include "platform/game_memory.h"

namespace qv::gta {

namespace {
constexpr char kRequestModelName[] = "RequestModelGuarded";
constexpr char kLoadModelsName[] = "LoadRequestedModelsGuarded";
}  // namespace

void RequestGameModel(int32_t model) { routines::kRequestModel(model, kModelRequestFlags); }

void LoadRequestedGameModels() { routines::kLoadAllRequestedModels(0); }

void RequestModelGuarded(int32_t model) {
  if (!qv::platform::RunGuarded([&] { RequestGameModel(model); })) ReportGtaFault(kRequestModelName);
}

void LoadRequestedModelsGuarded() {
  if (!qv::platform::RunGuarded([] { LoadRequestedGameModels(); })) ReportGtaFault(kLoadModelsName);
}

int32_t GetWeaponModelId(int32_t weaponType) {
  const uint32_t info = routines::kGetWeaponInfo(weaponType, 0);
  if (info == 0) return -1;
  return qv::platform::Mem().ReadOr<int32_t>(info + layout::kWeaponInfoModel, -1);
}

uint32_t FindLocalPlayerPed() { return routines::kFindPlayerPed(-1); }

}  // namespace qv::gta
