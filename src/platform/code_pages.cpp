#include <atomic>

#include "platform/code_memory.h"
#include "platform/game_memory.h"

namespace qv::platform {

namespace {
std::atomic<CodePages*> g_boundPages{nullptr};
}  // namespace

CodePages& Pages() {
  CodePages* bound = g_boundPages.load(std::memory_order_acquire);
  return bound ? *bound : ProcessCodePages();
}

CodePages* BindCodePages(CodePages* pages) { return g_boundPages.exchange(pages, std::memory_order_acq_rel); }

bool SealCode(uint32_t address, size_t n) {
  uint32_t old = 0;
  if (address == 0 || n == 0 || !Mem().ChangeProtection(address, n, kPageExecuteRead, &old)) return false;
  Pages().FlushInstructions(address, n);
  return true;
}

}  // namespace qv::platform
