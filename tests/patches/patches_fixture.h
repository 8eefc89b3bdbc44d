#pragma once
// A private catalogue over a simulated game whose fix sites hold the stock
// bytes of the typed copy, with recorded log lines and settings and hook
// entries whose answers a test chooses.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixes/patches/gta_patches.h"
#include "patches/patch_catalogue_copy.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace qv::test {

struct HookScript {
  bool installAnswer = true;
  bool uninstallAnswer = true;
  int installs = 0;
  int uninstalls = 0;
};

struct SettingsScript {
  std::map<std::string, bool> values;  // absent: the default
  std::vector<std::pair<std::string, std::string>> writes;
};

HookScript& Hooks();
SettingsScript& Settings();

// One slot per hook entry of the typed copy, all answering from Hooks().
std::span<const fixes::HookSlot> ScriptedHookSlots();

class PatchesRig {
 public:
  PatchesRig();
  ~PatchesRig();

  const TypedFix& Fix(const std::string& id) const;
  fixes::PatchEntry& Entry(const std::string& id);
  std::vector<uint8_t> At(const TypedEdit& e) const { return sim.Peek(e.address, e.stock.size()); }

  SimMemory sim;
  ScopedMemBinding bind{sim};
  RecordingSink log;
  fixes::GtaPatches patches;
};

class PatchesFixture : public ::testing::Test, public PatchesRig {};

}  // namespace qv::test
