#pragma once
// A samp.dll image at its preferred base in a 32-bit test process holding a
// fake RakNet client: a net-game object whose slot points at an interface
// object with a 55-entry table of stubs (`mov eax, fake ; jmp eax`, so a hook
// can be built over them), each reaching a thiscall double that records its
// call; and a stub at the build's handle_rpc_packet offset. x86 tier only.
#include <cstdint>
#include <deque>
#include <vector>

#include "network/sdk/samp_version.h"

namespace qv::test {

class FakeRakSamp {
 public:
  static constexpr uint32_t kBase = 0x10000000;
  static constexpr uint32_t kSize = 0x300000;
  static constexpr uint32_t kNetGame = kBase + 0x2C0000;
  static constexpr uint32_t kInterface = kBase + 0x2C1000;
  static constexpr uint32_t kTable = kBase + 0x2C2000;
  static constexpr uint32_t kStubs = kBase + 0x1000;  // slot n at kStubs + 16n

  struct Call {
    uint32_t slot;  // 0..54; kHandleRpcSlot for handle_rpc_packet
    uint32_t self;
    std::vector<uint32_t> args;  // each stack argument as its 32-bit word
    std::vector<uint8_t> bytes;  // data handed over, where the call carries any
  };
  static constexpr uint32_t kHandleRpcSlot = 100;

  // Maps the range (once), lays out `build` and makes samp.dll look loaded at
  // kBase for the rest of the process.
  static bool Install(kx::sdk::SampVersion build);

  static uint32_t StubOf(uint32_t slot) { return kStubs + 16 * slot; }
  static uint32_t HandleRpcStub();
  // The stub's first five bytes as laid, before any hook.
  static std::vector<uint8_t> HandleRpcStock();

  static std::vector<Call>& Calls();
  // Packets the Receive double hands out, in order; null once empty.
  static std::deque<void*>& PendingPackets();
};

}  // namespace qv::test
