#include "support/sim_game_image.h"

#include <sys/mman.h>

#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace qv::test {
namespace {
bool g_mapped = false;
}

bool SimGameImage::Map() {
  if (g_mapped) return true;
  if (sizeof(void*) != 4) return false;  // the addresses only exist as such in a 32-bit process
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(kBase));
  void* got = mmap(want, kEnd - kBase, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) return false;
  if (got != want) {
    munmap(got, kEnd - kBase);
    return false;
  }
  g_mapped = true;
  Clear();
  return true;
}

bool SimGameImage::IsMapped() { return g_mapped; }

void SimGameImage::Clear() {
  if (g_mapped) std::memset(At(kBase), 0xCC, kEnd - kBase);
}

void SimGameImage::Write(uint32_t address, std::initializer_list<uint8_t> bytes) {
  Write(address, bytes.begin(), bytes.size());
}

void SimGameImage::Write(uint32_t address, const uint8_t* bytes, size_t count) {
  std::memcpy(At(address), bytes, count);
}

}  // namespace qv::test
