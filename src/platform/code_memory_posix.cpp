// POSIX stand-in of the code-page writer: the current protection of each
// mapping is read from /proc/self/maps so it can be put back exactly.
#include "platform/code_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/guarded_copy.h"

namespace qv::platform {
namespace {

struct Segment {
  uintptr_t begin;
  uintptr_t end;
  int prot;
};

size_t PageSize() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 4096;
}

// The protections covering [begin, end), clipped to it; false when any page in
// it is not mapped.
bool QueryProtections(uintptr_t begin, uintptr_t end, std::vector<Segment>& out) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return false;
  char line[512];
  uintptr_t covered = begin;
  while (covered < end && std::fgets(line, sizeof(line), maps)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
    if (hi <= covered || lo >= end) continue;
    if (lo > covered) break;  // a hole
    int prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
               (perms[2] == 'x' ? PROT_EXEC : 0);
    uintptr_t segEnd = hi < end ? static_cast<uintptr_t>(hi) : end;
    out.push_back({covered, segEnd, prot});
    covered = segEnd;
  }
  std::fclose(maps);
  return covered >= end;
}

// Blocks handed out by AllocExecutable stay read-write-execute for their whole
// life. They are remembered because /proc/self/maps can report a fresh block
// merged with a read-write neighbour (seen under qemu-user), and restoring that
// reported protection would take execute away from live trampolines.
std::mutex g_blocksLock;
std::vector<Segment> g_blocks;

void RememberBlock(uintptr_t begin, uintptr_t end) {
  std::lock_guard<std::mutex> lock(g_blocksLock);
  g_blocks.push_back({begin, end, PROT_READ | PROT_WRITE | PROT_EXEC});
}

void ForgetBlock(uintptr_t begin) {
  std::lock_guard<std::mutex> lock(g_blocksLock);
  for (size_t i = 0; i < g_blocks.size(); ++i) {
    if (g_blocks[i].begin == begin) {
      g_blocks.erase(g_blocks.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

bool InsideOwnBlock(uintptr_t begin, uintptr_t end) {
  std::lock_guard<std::mutex> lock(g_blocksLock);
  for (const Segment& b : g_blocks)
    if (begin >= b.begin && end <= b.end) return true;
  return false;
}

}  // namespace

bool WriteCode(uintptr_t address, const void* bytes, size_t n) {
  if (n == 0) return true;
  if (address == 0 || !bytes || n - 1 > UINTPTR_MAX - address) return false;
  const size_t page = PageSize();
  const uintptr_t begin = address & ~(page - 1);
  const uintptr_t lastPage = (address + n - 1) & ~(page - 1);
  if (lastPage > UINTPTR_MAX - page) return false;
  const uintptr_t end = lastPage + page;
  if (InsideOwnBlock(begin, end)) {
    const bool copied = GuardedCopy(reinterpret_cast<void*>(address), bytes, n);
    char* p = reinterpret_cast<char*>(address);
    __builtin___clear_cache(p, p + n);
    return copied;
  }
  std::vector<Segment> segments;
  if (!QueryProtections(begin, end, segments)) return false;
  size_t unprotected = 0;
  bool ok = true;
  for (; unprotected < segments.size(); ++unprotected) {
    const Segment& s = segments[unprotected];
    if (mprotect(reinterpret_cast<void*>(s.begin), s.end - s.begin, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
      ok = false;
      break;
    }
  }
  if (ok) ok = GuardedCopy(reinterpret_cast<void*>(address), bytes, n);
  for (size_t i = 0; i < unprotected; ++i) {
    const Segment& s = segments[i];
    if (mprotect(reinterpret_cast<void*>(s.begin), s.end - s.begin, s.prot) != 0) ok = false;
  }
  char* p = reinterpret_cast<char*>(address);
  __builtin___clear_cache(p, p + n);
  return ok;
}

namespace {
// The block's size sits in front of it, for munmap.
constexpr size_t kHeader = 16;
}  // namespace

void* AllocExecutable(size_t n) {
  if (n == 0 || n > SIZE_MAX - kHeader) return nullptr;
  size_t total = n + kHeader;
  void* mem = mmap(nullptr, total, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  std::memcpy(mem, &total, sizeof(total));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(mem);
  const size_t page = PageSize();
  RememberBlock(begin, begin + ((total + page - 1) & ~(page - 1)));
  return static_cast<uint8_t*>(mem) + kHeader;
}

void FreeExecutable(void* block) {
  if (!block) return;
  uint8_t* base = static_cast<uint8_t*>(block) - kHeader;
  size_t total = 0;
  std::memcpy(&total, base, sizeof(total));
  ForgetBlock(reinterpret_cast<uintptr_t>(base));
  munmap(base, total);
}

namespace {

// The stand-in of VirtualAlloc(PAGE_READWRITE): anonymous pages placed low, so
// their address is a game address on every tier.
class PosixCodePages final : public CodePages {
 public:
  uint32_t AllocWritable(size_t n) override {
    if (n == 0 || n > UINT32_MAX) return 0;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT) && defined(__x86_64__)
    flags |= MAP_32BIT;
#endif
    void* mem = mmap(nullptr, n, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mem == MAP_FAILED) return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(mem);
    if (at > UINT32_MAX - n) {
      munmap(mem, n);
      return 0;
    }
    return static_cast<uint32_t>(at);
  }
  void Free(uint32_t address, size_t n) override {
    if (address != 0 && n != 0) munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), n);
  }
  void FlushInstructions(uint32_t address, size_t n) override {
    char* p = reinterpret_cast<char*>(static_cast<uintptr_t>(address));
    __builtin___clear_cache(p, p + n);
  }
};

}  // namespace

CodePages& ProcessCodePages() {
  static PosixCodePages pages;
  return pages;
}

}  // namespace qv::platform
