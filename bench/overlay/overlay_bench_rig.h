#pragma once
// The overlay on the headless harness for a benchmark: a fake OS with the game
// window, a fake device whose creation parameters name it, the game's menu,
// pause and freeze bytes in flat memory, a private settings object and the
// fake back ends; the overlay is initialised on the device and reset after.
#include <cstdint>

#include "core/settings/config.h"
#include "overlay/overlay.h"
#include "platform/os_env.h"
#include "support/fake_d3d_device.h"
#include "support/fake_os.h"
#include "support/flat_memory.h"
#include "support/imgui_harness.h"
#include "support/sim_memory.h"

namespace qv::bench {

class OverlayBenchRig {
 public:
  static constexpr uintptr_t kDevice = 0xD3D0;

  OverlayBenchRig() {
    mem.AddRange(0xBA6000, 0x1000);
    mem.AddRange(0xB7C000, 0x1000);
    mem.AddRange(0xB73000, 0x1000);
    const auto window = os.windows.Add({"Grand theft auto San Andreas", "GTA: San Andreas"});
    device.Add(kDevice).creation.focusWindow = window;
    test::ResetFakeOverlayBackend();
    overlay::Overlay::Instance().SetDeps(
        overlay::OverlayDeps{&device, &test::FakeOverlayBackendRow(), &config, [] { return true; }});
    overlay::Overlay::Instance().ResetForTest();
    overlay::Overlay::Instance().Init(kDevice);
  }
  ~OverlayBenchRig() {
    overlay::Overlay::Instance().ResetForTest();
    overlay::Overlay::Instance().SetDeps(overlay::OverlayDeps{});
  }
  OverlayBenchRig(const OverlayBenchRig&) = delete;
  OverlayBenchRig& operator=(const OverlayBenchRig&) = delete;

  test::FakeOs os;
  platform::ScopedOsBinding osBinding{os};
  test::FlatMemory mem;
  test::ScopedMemBinding memBinding{mem};
  test::FakeD3dDevice device;
  core::Config config;
};

}  // namespace qv::bench
