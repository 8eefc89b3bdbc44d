#include <windows.h>
#include <tlhelp32.h>

#include "platform/minhook/thread_freeze.h"
#include "platform/minhook/suspension_confirm.h"

namespace qv::platform {

ThreadFreezer::ThreadFreezer() {
  const DWORD self = GetCurrentThreadId();
  const DWORD pid = GetCurrentProcessId();
  // Ids first, then suspend: once a thread is suspended nothing here may
  // allocate or free (the ids live until after the resume).
  std::vector<unsigned long>& ids = ids_;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    held_ = false;  // the other threads are unknown, so none is held
    return;
  }
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  if (Thread32First(snap, &te)) {
    do {
      if (te.dwSize >= offsetof(THREADENTRY32, th32OwnerProcessID) + sizeof te.th32OwnerProcessID &&
          te.th32OwnerProcessID == pid && te.th32ThreadID != self) {
        ids.push_back(te.th32ThreadID);
      }
      te.dwSize = sizeof te;
    } while (Thread32Next(snap, &te));
  }
  CloseHandle(snap);
  SuspensionConfirmer& confirmer = SuspensionConfirmer::Instance();
  if (!confirmer.Prepare(ids.size())) {
    held_ = false;
    return;
  }
  threads_.reserve(ids.size());
  ips_.reserve(ids.size());
  for (DWORD id : ids) {
    if (id == confirmer.HelperThreadId()) continue;
    HANDLE h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, id);
    if (!h) continue;  // exited since the snapshot
    if (SuspendThread(h) == static_cast<DWORD>(-1)) {
      CloseHandle(h);
      continue;
    }
    threads_.push_back(h);
    confirmer.Add(h);
  }
  // SuspendThread only asks: a thread may still be running (through the very
  // bytes about to be written) when it returns. Every caller writes only
  // after each suspension is confirmed.
  if (!confirmer.Confirm()) {
    ResumeAll();
    held_ = false;
  }
}

void ThreadFreezer::ResumeAll() {
  for (void* h : threads_) {
    ResumeThread(static_cast<HANDLE>(h));
    CloseHandle(static_cast<HANDLE>(h));
  }
  threads_.clear();
}

ThreadFreezer::~ThreadFreezer() { ResumeAll(); }

std::span<const uint64_t> ThreadFreezer::ReadIps() {
  ips_.clear();
  for (void* h : threads_) {
    CONTEXT ctx;
    ZeroMemory(&ctx, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(static_cast<HANDLE>(h), &ctx)) continue;
#if defined(_WIN64)
    ips_.push_back(static_cast<uint64_t>(ctx.Rip));
#else
    ips_.push_back(static_cast<uint64_t>(ctx.Eip));
#endif
  }
  return ips_;
}

void ThreadFreezer::MoveIps(const IpMove& move) {
  for (void* h : threads_) {
    CONTEXT ctx;
    ZeroMemory(&ctx, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    // GetThreadContext also waits until the suspension has really taken hold.
    if (!GetThreadContext(static_cast<HANDLE>(h), &ctx)) continue;
#if defined(_WIN64)
    const uintptr_t ip = static_cast<uintptr_t>(ctx.Rip);
#else
    const uintptr_t ip = static_cast<uintptr_t>(ctx.Eip);
#endif
    const uintptr_t moved = MoveThreadIp(ip, move);
    if (moved == ip) continue;
#if defined(_WIN64)
    ctx.Rip = moved;
#else
    ctx.Eip = static_cast<DWORD>(moved);
#endif
    SetThreadContext(static_cast<HANDLE>(h), &ctx);
  }
}

}  // namespace qv::platform
