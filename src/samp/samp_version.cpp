/*
 * Tells the samp.dll build by comparing words of the mapped image with the known stamps.
 * GetSampVersion goes through a process-wide cache, while DetectSampVersion reads the image on
 * each call.
 */
#include "samp/samp_version.h"

#include "samp/memory_access.h"
#include "samp/samp_module.h"

namespace kx::sdk {

std::string SampVersionName(SampVersion version) {
  switch (version) {
    case SampVersion::R1: return "0.3.7-R1";
    case SampVersion::R2: return "0.3.7-R2";
    case SampVersion::DL_R1: return "0.3.DL-R1";
    case SampVersion::R3: return "0.3.7-R3";
    case SampVersion::R4: return "0.3.7-R4";
    case SampVersion::R4_2: return "0.3.7-R4-2";
    case SampVersion::R5: return "0.3.7-R5";
    default: return "Unknown";
  }
}

bool SupportsIncomingRpcHook(SampVersion version) {
  const uint32_t v = static_cast<uint32_t>(version);
  return v >= 1 && v <= 7 && version != SampVersion::R4_2;
}

SampVersion DetectSampVersion(uint32_t base) {
  uint32_t readAt = 0;
  uint32_t word = 0;
  for (const BuildStamp& stamp : kBuildStamps) {
    // The table is grouped by offset, so two reads are enough: 0x128 for the first three builds,
    // then 0x120 for the rest. The starting value 0 matches no entry and so forces the first read.
    if (stamp.imageOffset != readAt) {
      readAt = stamp.imageOffset;
      word = ReadDwordForced(base + readAt);
    }
    if (word == stamp.word) return stamp.build;
  }
  return SampVersion::Unknown;
}

SampVersionCache& SampVersionCache::Instance() {
  static SampVersionCache cache;
  return cache;
}

SampVersion SampVersionCache::Get() {
  const uint32_t cached = cached_.load(std::memory_order_acquire);
  // The marker 0xFFFFFFFF differs from Unknown, which is 0, so an unrecognised build is remembered
  // too and not detected again.
  if (cached != kNotDetected) return static_cast<SampVersion>(cached);
  const uint32_t base = FindSampDll();
  if (base == 0) return SampVersion::Unknown;
  // Racing callers read the same image and store the same value.
  const SampVersion found = DetectSampVersion(base);
  cached_.store(static_cast<uint32_t>(found), std::memory_order_release);
  return found;
}

SampVersion GetSampVersion() { return SampVersionCache::Instance().Get(); }

}  // namespace kx::sdk
