#pragma once
// samp.dll's preferred range (0x10000000, 3 MiB) mapped at its real address in
// a 32-bit test process: the PE header with a build's stamp word, the net-game
// and chat pointers, SA:MP's objects, and stubs at the build's routine offsets
// (`mov eax, fake ; jmp eax`, so the first byte is not E9 until a hook is
// installed) reaching recording C++ fakes of the routines' conventions.
// Only meaningful in the x86 tier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "samp/samp_version.h"

namespace qv::test {

class SimSampImage {
 public:
  static constexpr uint32_t kBase = 0x10000000;
  static constexpr uint32_t kSize = 0x300000;
  // SA:MP's objects, inside the range past every build's offsets.
  static constexpr uint32_t kNetGame = kBase + 0x2C0000;
  static constexpr uint32_t kChat = kBase + 0x2C2000;
  static constexpr uint32_t kInput = kBase + 0x2C3000;

  struct AddEntryCall {
    uint32_t chat;
    int32_t type;
    std::string text;
    std::string prefix;
    uint32_t textColour;
    uint32_t prefixColour;
    uint32_t frame;  // the fake's frame address: equal for every call from one place
  };
  struct SendCommandCall {
    uint32_t input;
    std::string text;
  };

  // Maps the range once per process; false when it cannot be had.
  static bool Map();
  // Fills the range with int3 and lays out `build` (or, for Unknown, an image
  // whose stamp matches no build, laid out as R3); clears the recordings.
  static void Lay(kx::sdk::SampVersion build);

  static uint32_t SendCommandAddress();
  static uint32_t AddEntryAddress();

  // Page protection, as mprotect's PROT_* values.
  static bool SetProtection(uint32_t address, size_t size, int prot);

  static std::vector<AddEntryCall> AddEntryCalls();
  static std::vector<SendCommandCall> SendCommandCalls();
};

}  // namespace qv::test
