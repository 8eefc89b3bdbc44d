// POSIX stand-in: regions from /proc/self/maps, protection through mprotect.
// Nothing here can tell reserved from committed, so a PROT_NONE mapping reads
// as committed and PAGE_NOACCESS; a guard page is stood in for by PROT_NONE.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/memory_region.h"

namespace qv::platform {
namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kTop = uint64_t{1} << 32;  // addresses are 32-bit

struct MapLine {
  uint64_t start;
  uint64_t end;
  uint32_t protect;
};

uint32_t ProtectFromPerms(const char* perms) {
  const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (x) return w ? kPageExecuteReadWrite : (r ? kPageExecuteRead : kPageExecute);
  if (w) return kPageReadWrite;
  return r ? kPageReadOnly : kPageNoAccess;
}

// A hex number at p, up to `end`; p is left on the first other character.
// No more than 16 digits: a longer run is no address of ours.
bool ParseHex(const char*& p, const char* end, uint64_t* out) {
  uint64_t v = 0;
  const char* const from = p;
  for (; p != end && p - from <= 16; ++p) {
    const char c = *p;
    const uint32_t d = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                              : 16u;
    if (d == 16) break;
    v = v << 4 | d;
  }
  *out = v;
  return p != from && p - from <= 16;
}

// "start-end perms ..." between line and eol.
bool ParseLine(const char* line, const char* eol, MapLine* out) {
  const char* p = line;
  if (!ParseHex(p, eol, &out->start) || p == eol || *p != '-') return false;
  ++p;
  if (!ParseHex(p, eol, &out->end) || p == eol || *p != ' ' || eol - p < 4) return false;
  out->protect = ProtectFromPerms(p + 1);
  return true;
}

std::string ReadMaps() {
  std::string text;
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

int ProtFromProtect(uint32_t protect, bool* ok) {
  *ok = true;
  if (protect & kPageGuard) return PROT_NONE;
  switch (protect & 0xFF) {
    case kPageNoAccess: return PROT_NONE;
    case kPageReadOnly: return PROT_READ;
    case kPageReadWrite:
    case kPageWriteCopy: return PROT_READ | PROT_WRITE;
    case kPageExecute: return PROT_EXEC;
    case kPageExecuteRead: return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite:
    case kPageExecuteWriteCopy: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: *ok = false; return PROT_NONE;
  }
}

}  // namespace

bool QueryProcessRegion(uintptr_t address, MemRegion* out) {
  if (address >= kTop) return false;
  const std::string maps = ReadMaps();
  if (maps.empty()) return false;
  const uint64_t page = address & ~(kPage - 1);
  bool inside = false;
  uint64_t end = kTop;  // a free gap runs up to the next mapping
  uint32_t protect = kPageNoAccess;
  const char* const text = maps.data();
  for (size_t pos = 0; pos < maps.size();) {
    size_t eol = maps.find('\n', pos);
    if (eol == std::string::npos) eol = maps.size();
    MapLine m;
    if (ParseLine(text + pos, text + eol, &m)) {
      if (!inside) {
        if (m.start <= address && address < m.end) {
          inside = true;
          protect = m.protect;
          end = m.end;
        } else if (m.start > address) {
          end = m.start;
          break;
        }
      } else if (m.start == end && m.protect == protect) {
        end = m.end;  // adjacent mapping with the same protection: one region
      } else {
        break;
      }
    }
    pos = eol + 1;
  }
  out->base = static_cast<uint32_t>(page);
  out->end = end < kTop ? end : kTop;
  out->state = inside ? kMemCommit : kMemFree;
  out->protect = inside ? protect : kPageNoAccess;
  return true;
}

bool ChangeProcessProtection(uintptr_t address, size_t n, uint32_t protect, uint32_t* oldProtect) {
  bool known = false;
  const int prot = ProtFromProtect(protect, &known);
  if (!known || n == 0 || n - 1 > UINTPTR_MAX - address) return false;
  MemRegion before;
  if (!QueryProcessRegion(address, &before) || before.state != kMemCommit) return false;
  const uintptr_t first = address & ~static_cast<uintptr_t>(kPage - 1);
  const uintptr_t last = (address + n - 1) & ~static_cast<uintptr_t>(kPage - 1);
  if (::mprotect(reinterpret_cast<void*>(first), last - first + kPage, prot) != 0) return false;
  if (oldProtect) *oldProtect = before.protect;
  return true;
}

}  // namespace qv::platform
