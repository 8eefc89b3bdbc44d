#pragma once
// Calls into another component from the core's orders go through the same
// guard as a frame stage, so a fault or an exception inside the component
// ends only that call.
#include <type_traits>

#include "core/frame/frame_dispatch.h"

namespace qv::core {

// Runs fn() under `guard`; false when it faulted or threw.
template <class F>
bool GuardedCall(StageGuard guard, F&& fn) {
  using Fn = std::remove_reference_t<F>;
  return guard([](void* p) { (*static_cast<Fn*>(p))(); }, const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace qv::core
