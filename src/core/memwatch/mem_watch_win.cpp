/*
 * Supplies the Win32 calls behind the free-memory check: the address range to walk, the region at
 * one address, the process counters and the large-address flag of the running exe. The functions
 * keep no state between calls and are reached through one constant table of pointers, so callers
 * need no Windows types.
 */
#include <windows.h>
#include <psapi.h>

#include <cstring>

#include "core/memwatch/mem_watch.h"
#include "platform/pe_image.h"
#include "platform/fault_guard.h"

namespace qv::core {
namespace {

void Range(uint64_t* minAddress, uint64_t* maxAddress) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  *minAddress = reinterpret_cast<uintptr_t>(si.lpMinimumApplicationAddress);
  *maxAddress = reinterpret_cast<uintptr_t>(si.lpMaximumApplicationAddress);
}

bool Query(uint64_t address, MemRegion* out) {
  MEMORY_BASIC_INFORMATION mbi;
  // VirtualQuery returns the number of bytes it filled in, 0 on failure; out is written only after
  // a full-size result.
  if (VirtualQuery(reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), &mbi, sizeof mbi) != sizeof mbi) {
    return false;
  }
  out->base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
  out->size = mbi.RegionSize;
  out->free = mbi.State == MEM_FREE;
  return true;
}

bool Counters(uint64_t* privateBytes, uint64_t* workingSet) {
  PROCESS_MEMORY_COUNTERS_EX pmc;
  std::memset(&pmc, 0, sizeof pmc);
  pmc.cb = sizeof pmc;
  // The size passed here tells the call that the longer EX structure is meant, which is where
  // PrivateUsage lives.
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc)) {
    return false;
  }
  *privateBytes = pmc.PrivateUsage;
  *workingSet = pmc.WorkingSetSize;
  return true;
}

bool LargeAddressAware() {
  uint8_t headers[0x1000];
  const auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  if (image == nullptr) return false;
  if (!qv::platform::RunGuarded([&headers, image] { std::memcpy(headers, image, sizeof headers); })) return false;
  PeHeaders h;
  PeParseError err = PeParseError::None;
  ParsePeHeaders(headers, sizeof headers, h, err);
  // The import table can lie past the 4096 bytes copied, so that error is tolerated: the flag sits
  // in the file header.
  if (err != PeParseError::None && err != PeParseError::BadImportTable) return false;
  return (h.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
}

constexpr MemWatchOs kReal{&Range, &Query, &Counters, &LargeAddressAware};

}  // namespace

const MemWatchOs& RealMemWatchOs() { return kReal; }

}  // namespace qv::core
