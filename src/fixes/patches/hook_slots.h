#pragma once
// The install and uninstall functions of the catalogue's hook entries, by id,
// in table order. A fix whose code has not landed answers false to both, so
// the catalogue reports it as not installed.
#include <span>

namespace qv::fixes {

struct HookSlot {
  const char* id;
  bool (*install)();
  bool (*uninstall)();
};

std::span<const HookSlot> HookSlots();

// The answer of a slot whose owner is not built yet.
bool HookNotBuilt();

}  // namespace qv::fixes
