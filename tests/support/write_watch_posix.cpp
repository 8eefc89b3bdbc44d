#include "support/write_watch.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fault_guard.h"

namespace qv::test {

namespace {

WriteWatch* g_watch = nullptr;
struct sigaction g_previous = {};

}  // namespace

bool WriteWatch::Take(uintptr_t address) {
  const auto base = reinterpret_cast<uintptr_t>(base_);
  if (!armed_ || address < base || address - base >= size_) return false;
  const size_t page = (address - base) / pageSize_;
  if (!noted_[page]) {
    noted_[page] = 1;
    written_[count_++] = page;
  }
  return mprotect(base_ + page * pageSize_, pageSize_, PROT_READ | PROT_WRITE) == 0;
}

void WriteWatch::OnFault(int sig, void* info, void* context) {
  auto* si = static_cast<siginfo_t*>(info);
  if (g_watch && si && g_watch->Take(reinterpret_cast<uintptr_t>(si->si_addr))) return;  // the write runs again
  // Any other fault is not ours: whoever handled it before.
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(sig, si, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
    g_previous.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);  // returning re-runs the access, which now ends the process
}

WriteWatch::WriteWatch(size_t size) {
  if (g_watch) return;
  pageSize_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  pages_ = (size + pageSize_ - 1) / pageSize_;
  size_ = pages_ * pageSize_;
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<uint8_t*>(p);
  noted_ = static_cast<uint8_t*>(std::calloc(pages_, 1));
  written_ = static_cast<size_t*>(std::calloc(pages_, sizeof(size_t)));
  // The fault guard's handler first, so this one runs before it: a write to
  // the block inside a guarded call is ours, not a fault of the code.
  qv::platform::InstallFaultHandler();
  struct sigaction sa = {};
  sa.sa_sigaction = [](int sig, siginfo_t* si, void* uc) { OnFault(sig, si, uc); };
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_previous);
  g_watch = this;
}

WriteWatch::~WriteWatch() {
  if (g_watch != this) return;
  g_watch = nullptr;
  sigaction(SIGSEGV, &g_previous, nullptr);
  munmap(base_, size_);
  std::free(noted_);
  std::free(written_);
}

void WriteWatch::Arm() {
  if (!base_) return;
  for (size_t i = 0; i < count_; ++i) noted_[written_[i]] = 0;
  count_ = 0;
  armed_ = mprotect(base_, size_, PROT_READ) == 0;
}

void WriteWatch::Disarm() {
  if (!base_) return;
  armed_ = false;
  mprotect(base_, size_, PROT_READ | PROT_WRITE);
}

}  // namespace qv::test
