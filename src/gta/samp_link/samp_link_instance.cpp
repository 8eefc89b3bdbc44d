// Production binding of SampLink. SA:MP's pool reader is not part of this
// build yet: until it is bound here, the pools read as empty.
#include <cstring>

#include "gta/samp_link/samp_link.h"

namespace qv::gta {
namespace {

uint32_t NoVehicle(uint16_t) { return 0; }

uint32_t NoVehicles(uint32_t* out2000) {
  std::memset(out2000, 0, sizeof(uint32_t) * kSampVehicleSlots);
  return 0;
}

uint32_t NoPed(uint16_t) { return 0; }

constexpr SampLink kLink{&NoVehicle, &NoVehicles, &NoPed};

}  // namespace

const SampLink& ProductionSampLink() { return kLink; }

}  // namespace qv::gta
