// Production wiring of the process-wide LagCompClient, its bound handlers and
// the core's rows.
#include "core/settings/config.h"
#include "network/lagcomp/lag_comp.h"
#include "samp/pools/samp_pool.h"
#include "samp/samp_readers.h"
#include "platform/os_env.h"
#include "platform/os_tick.h"

namespace qv::network {
namespace {

bool SmoothingSetting() { return core::Config::Instance().GetBool("lagcomp_smoothing", false); }
// GetBool with a false default cannot tell a setting that is missing from one turned off; this
// tells the client whether a value was given.
bool SmoothingSettingPresent() { return !core::Config::Instance().GetString("lagcomp_smoothing", "").empty(); }
bool SuppressNativeSetting() { return core::Config::Instance().GetBool("lagcomp_suppress_native", false); }
uint16_t LocalPlayerId() { return kx::sdk::GetLocalPlayerId(); }
SampPool& Pool() { return SampPool::Instance(); }

// Only function addresses, fixed at compile time, so the table is ready before any run-time
// initialisation. Settings, player id and pool are looked up when called.
constexpr LagCompDeps kDeps{&platform::OsTickCount, &SmoothingSetting, &SmoothingSettingPresent,
                            &SuppressNativeSetting, &LocalPlayerId, &Pool};

LagCompSyncView ViewOfPlayer(uint16_t playerId) { return LagCompClient::Instance().ViewOf(playerId); }
constexpr LagCompViewSource kView{&ViewOfPlayer};

}  // namespace

const LagCompDeps& ProductionLagCompDeps() { return kDeps; }

LagCompClient& LagCompClient::Instance() {
  // Built on first use, from the same table that ProductionLagCompDeps hands out.
  static LagCompClient client(kDeps);
  return client;
}

void HandleInitGame(RakNet::BitStream& stream) { LagCompClient::Instance().OnInitGame(stream); }
void HandleLagCompMode(RakNet::BitStream& stream) { LagCompClient::Instance().OnLagCompMode(stream); }
void LagCompInit() {
  LagCompClient::Instance().Init();
  // Published after Init, so whoever reads through the view reaches a client that is already
  // initialised.
  BindLagCompView(&kView);
}
void LagCompTick() { LagCompClient::Instance().Tick(); }
void LagCompShutdown() { LagCompClient::Instance().Shutdown(); }

}  // namespace qv::network
