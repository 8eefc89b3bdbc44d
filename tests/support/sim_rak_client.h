#pragma once
// SA:MP's RakNet client inside SimSampImage: the net-game object's slot points
// at an interface object with a 55-entry table of stubs (`mov eax, fake ; jmp
// eax`, so a hook can be built over them), each reaching a thiscall double that
// records its call, and a stub at the build's handle_rpc_packet offset.
// x86 tier only.
#include <cstdint>
#include <deque>
#include <vector>

#include "samp/samp_version.h"
#include "support/sim_samp_image.h"

namespace qv::test {

class SimRakClient {
 public:
  static constexpr uint32_t kInterface = SimSampImage::kBase + 0x2C4000;
  static constexpr uint32_t kTable = SimSampImage::kBase + 0x2C5000;
  static constexpr uint32_t kStubs = SimSampImage::kBase + 0x1000;  // slot n at kStubs + 16n

  struct Call {
    uint32_t slot;  // 0..54; kHandleRpcSlot for handle_rpc_packet
    uint32_t self;
    std::vector<uint32_t> args;  // each stack argument as its 32-bit word
    std::vector<uint8_t> bytes;  // data handed over, where the call carries any
  };
  static constexpr uint32_t kHandleRpcSlot = 100;

  // Maps and lays SimSampImage for `build`, adds the client and makes samp.dll
  // look loaded for the rest of the process.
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
