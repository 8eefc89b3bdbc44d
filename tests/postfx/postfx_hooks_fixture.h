#pragma once
// The game hooks over a simulated game: the sites' pages, a private hook
// manager over a scripted kit (trampoline = target + kTrampolineBias), both
// recording devices, a fake OS and the log. Each case starts unprobed.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/hooks/hook_manager.h"
#include "core/settings/config.h"
#include "render/postfx/postfx.h"
#include "render/postfx/postfx_hook_env.h"
#include "support/fake_os.h"
#include "support/fake_postfx_device.h"
#include "support/fake_postfx_hook_device.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace qv::test {

inline constexpr uint32_t kTrampolineBias = 0x10000000;
inline constexpr uintptr_t kHookDevice = 0xD3D0;

// What the scripted kit was asked, and the targets it refuses.
struct HookKitScript {
  std::set<uintptr_t> refuse;
  std::vector<std::string> calls;
};
HookKitScript& HookKit();
extern const core::HookManager::Backend kScriptedHookKit;

// Our detours as the hook manager is handed them in these tests.
void* DetourMarker(render::PostFxDetour which);
// Full paths of loaded modules by base, as the hooks' module-path call answers them.
std::map<uintptr_t, std::wstring>& ModulePaths();

// The three sites and their stock bytes, as typed here apart from the layout header.
struct SiteCopy {
  uint32_t address;
  std::vector<uint8_t> bytes;
};
extern const SiteCopy kShininessCopy, kRender2dStuffCopy, kRenderSceneCopy;

class PostFxHooksFixture : public ::testing::Test {
 protected:
  PostFxHooksFixture();
  ~PostFxHooksFixture() override;

  // Lays a site's stock bytes on a read-execute page.
  void LaySite(const SiteCopy& site);
  void LayAllSites();
  std::vector<core::HookRecord> Records() const { return hooks.Records(); }
  void SetOption(const char* key, const char* value) { config.Set(key, value); }

  FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  SimMemory sim;
  ScopedMemBinding memBinding{sim};
  RecordingSink sink;
  FakePostFxDevice device;
  FakePostFxHookDevice hookDevice;
  core::HookManager hooks{kScriptedHookKit};
  core::Config config;
  render::PostFX fx{render::PostFxDeps{&sink, &device, nullptr, nullptr, &render::GamePostFxHooks()}};

 private:
  render::PostFxHookEnv saved_;
};

}  // namespace qv::test
