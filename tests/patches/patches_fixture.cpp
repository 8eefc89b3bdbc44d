/*
 * Builds the simulated game that the patch tests run against. The constructor clears the shared
 * hook and settings scripts, then maps and fills each fix site with stock bytes, while the
 * catalogue under test receives plain functions that answer from those scripts. Because the
 * scripts are process-wide, two rigs alive at once would share them.
 */
#include "patches/patches_fixture.h"

#include <cstring>

namespace qv::test {
namespace {

bool ScriptedInstall() {
  ++Hooks().installs;
  return Hooks().installAnswer;
}
bool ScriptedUninstall() {
  ++Hooks().uninstalls;
  return Hooks().uninstallAnswer;
}

bool WriteSetting(std::string_view key, std::string_view value) {
  Settings().writes.emplace_back(std::string(key), std::string(value));
  return true;
}
bool ReadSetting(std::string_view key, bool def) {
  // An absent key yields the caller's default, which lets the startup test leave the settings
  // empty.
  auto it = Settings().values.find(std::string(key));
  return it == Settings().values.end() ? def : it->second;
}

}  // namespace

HookScript& Hooks() {
  static HookScript script;
  return script;
}

SettingsScript& Settings() {
  static SettingsScript script;
  return script;
}

std::span<const fixes::HookSlot> ScriptedHookSlots() {
  // Static because the returned span does not own its slots.
  static const std::vector<fixes::HookSlot> kSlots = [] {
    std::vector<fixes::HookSlot> out;
    for (const TypedFix& f : TypedCatalogue()) {
      if (f.hook) out.push_back({f.id, &ScriptedInstall, &ScriptedUninstall});
    }
    return out;
  }();
  return kSlots;
}

PatchesRig::PatchesRig()
    : patches(fixes::GtaPatchesDeps{&log, &WriteSetting, &ReadSetting, ScriptedHookSlots()}) {
  // Resets state left by the previous test; a test must therefore script its answers after the rig
  // exists.
  Hooks() = HookScript{};
  Settings() = SettingsScript{};
  for (const TypedFix& f : TypedCatalogue()) {
    for (const TypedEdit& e : f.edits) {
      // Maps two whole pages: 0x5C25D3 gives 0x5C2000 to 0x5C3FFF, so bytes crossing a page end
      // still fit. Edits can share a page, so mapping it again must keep bytes already poked.
      sim.Map(e.address & ~0xFFFu, 0x2000, SimMemory::kReadCode);
      sim.Poke(e.address, e.stock.data(), e.stock.size());
    }
  }
}

PatchesRig::~PatchesRig() = default;

const TypedFix& PatchesRig::Fix(const std::string& id) const {
  for (const TypedFix& f : TypedCatalogue()) {
    if (id == f.id) return f;
  }
  // Records a failure without stopping, then returns the first row so that the reference is still
  // valid.
  ADD_FAILURE() << "no fix " << id;
  return TypedCatalogue().front();
}

fixes::PatchEntry& PatchesRig::Entry(const std::string& id) {
  for (fixes::PatchEntry& e : patches.Entries()) {
    if (id == e.id) return e;
  }
  ADD_FAILURE() << "no entry " << id;
  return patches.Entries().front();
}

}  // namespace qv::test
