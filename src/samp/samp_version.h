#pragma once
// Which samp.dll build is loaded, told by the PE time stamp of its image.
#include <atomic>
#include <cstdint>
#include <string>

namespace kx::sdk {

// The layer's own build numbering; SampPool numbers the builds differently.
enum class SampVersion : uint32_t {
  Unknown = 0,
  R1 = 1,     // 0.3.7-R1
  R2 = 2,     // 0.3.7-R2
  DL_R1 = 3,  // 0.3.DL-R1
  R3 = 4,     // 0.3.7-R3
  R4 = 5,     // 0.3.7-R4
  R4_2 = 6,   // 0.3.7-R4-2
  R5 = 7,     // 0.3.7-R5
};

// A build's image offset and the 32-bit word found there.
struct BuildStamp {
  SampVersion build;
  uint32_t imageOffset;
  uint32_t word;
};

// Checked in this order: the three older builds keep their file header's time
// stamp at 0x128, the four newer ones at 0x120. 0.3.7-R3-1 has no entry.
inline constexpr BuildStamp kBuildStamps[] = {
    {SampVersion::R1, 0x128, 0x5542F47A},    {SampVersion::R2, 0x128, 0x59C30C94},
    {SampVersion::DL_R1, 0x128, 0x5A6A3130}, {SampVersion::R3, 0x120, 0x5C0B4243},
    {SampVersion::R4, 0x120, 0x5DD606CD},    {SampVersion::R4_2, 0x120, 0x6094ACAB},
    {SampVersion::R5, 0x120, 0x6372C39E},
};

// "0.3.7-R1" ... "0.3.7-R5"; "Unknown" for 0 and anything outside 1..7.
std::string SampVersionName(SampVersion version);

// True for every recognised build but R4-2, which has no handle_rpc_packet.
bool SupportsIncomingRpcHook(SampVersion version);

// The build whose stamp the image at `base` carries (each word read with
// ReadDwordForced); Unknown when none matches.
SampVersion DetectSampVersion(uint32_t base);

// Detection done once: a call that finds samp.dll fixes the answer (Unknown
// included) for the cache's lifetime; one that does not find it caches nothing.
class SampVersionCache {
 public:
  static SampVersionCache& Instance();

  SampVersion Get();

 private:
  static constexpr uint32_t kNotDetected = 0xFFFFFFFFu;
  // The flag and the value in one word, stored together.
  std::atomic<uint32_t> cached_{kNotDetected};
};

// The loaded build, through the process-wide cache.
SampVersion GetSampVersion();

}  // namespace kx::sdk
