// Production binding of SampLink: SA:MP's pools through the process-wide pool reader.
#include "world/samp_link/samp_link.h"
#include "samp/pools/samp_pool.h"

namespace qv::gta {
namespace {

using qv::network::SampPool;

uint32_t VehicleById(uint16_t id) { return SampPool::Instance().GetVehiclePtr(id); }

uint32_t Vehicles(uint32_t* out2000) {
  static_assert(kSampVehicleSlots == qv::network::kPoolVehicleSlots);
  return static_cast<uint32_t>(SampPool::Instance().SnapshotVehicles(out2000));
}

uint32_t SampRemotePed(uint16_t id) { return SampPool::Instance().GetRemotePlayerPed(id); }

constexpr SampLink kLink{&VehicleById, &Vehicles, &SampRemotePed};

}  // namespace

const SampLink& ProductionSampLink() { return kLink; }

}  // namespace qv::gta
