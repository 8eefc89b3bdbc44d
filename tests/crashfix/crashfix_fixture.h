#pragma once
// The crash fixes over a simulated game: code pages holding the stock bytes of
// every site they check, a private hook manager over a scripted kit, a
// recording log, a fake device and injected replacement addresses. Each case
// starts with every fix uninstalled and every counter at zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixes/crash/crash_fix_env.h"
#include "platform/minhook/minhook.h"
#include "support/recording_sink.h"
#include "support/sim_memory.h"

namespace qv::test {

// A device and its vertex buffers, each with a reference count.
class FakeFixDevice : public fixes::crash::FixDevice {
 public:
  render::HResult tcl = render::kD3dOk;
  bool tclFaults = false;
  render::HResult createResult = render::kD3dOk;
  uintptr_t nextBuffer = 0x5B000000;
  std::vector<std::string> calls;
  std::map<uintptr_t, int> refs;  // buffer -> count

  render::HResult TestCooperativeLevel(uintptr_t device) override;
  render::HResult CreateVertexBuffer(uintptr_t device, uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                     uintptr_t* out) override;
  uint32_t AddRef(uintptr_t object) override;
  uint32_t Release(uintptr_t object) override;
};

// The hooking kit behind the private hook manager: trampoline = target + 0x10000000.
struct ScriptedKit {
  std::set<uintptr_t> refuse;  // targets whose create fails
  std::map<uintptr_t, platform::MH_STATUS> disable;  // what a disable answers (absent: MH_OK)
  std::vector<std::string> calls;
};
ScriptedKit& Kit();

inline constexpr uint32_t kTrampolineBias = 0x10000000;
// The replacement injected for redirect i.
inline constexpr uint32_t ReplacementFor(size_t i) { return 0x0F001000 + static_cast<uint32_t>(i) * 0x100; }

// What D3DHook::CurrentDevice answers in a case.
inline uintptr_t g_currentDevice = 0;

class CrashFixFixture : public ::testing::Test {
 protected:
  CrashFixFixture();
  ~CrashFixFixture() override;

  // Lays the stock bytes of every site the fixes check.
  void LayStockBytes();
  uint64_t CodeWrites() const { return sim.CodeWriteCount(); }
  std::vector<core::HookRecord> Records() const { return hooks.Records(); }

  SimMemory sim;
  ScopedMemBinding bind{sim};
  RecordingSink log;
  FakeFixDevice device;
  core::HookManager hooks;

 private:
  fixes::crash::CrashFixEnv saved_;
};

}  // namespace qv::test
