// Thread-freezing code writes on 32-bit Windows with real threads: two
// writers and a hook enabler running at once each wait for the others instead
// of suspending them, and none leaves a thread suspended; a thread parked
// inside the bytes makes a write give up after its looks with nothing
// written, and the write goes through once the thread has left.
#include <windows.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/pool/vehicle_pool_enlarger.h"
#include "platform/frozen_write.h"
#include "platform/minhook/minhook.h"
#include "platform/minhook/suspension_confirm.h"
#include "platform/suspend_lock.h"
#include "support/time_scale.h"

namespace {

using namespace qv::platform;

uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Every other thread of the process: its suspend count must be 0.
std::vector<DWORD> SuspendedThreads() {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId()) continue;
    HANDLE h = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
    if (h == nullptr) continue;
    const DWORD previous = SuspendThread(h);
    if (previous != static_cast<DWORD>(-1)) {
      ResumeThread(h);
      if (previous != 0) out.push_back(te.th32ThreadID);
    }
    CloseHandle(h);
  }
  CloseHandle(snap);
  return out;
}

// After a hang: lets every thread go so the process can end.
void ResumeEveryThread() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 te;
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId()) continue;
    HANDLE h = OpenThread(THREAD_SUSPEND_RESUME, FALSE, te.th32ThreadID);
    if (h == nullptr) continue;
    while (ResumeThread(h) > 1) {
    }
    CloseHandle(h);
  }
  CloseHandle(snap);
}

constexpr DWORD kRunMs = 2000;
std::atomic<bool> g_stop{false};

struct WriterJob {
  uint8_t* page;
  std::atomic<int> writes{0};
  std::atomic<int> failures{0};
};

DWORD WINAPI Writer(LPVOID p) {
  auto* job = static_cast<WriterJob*>(p);
  uint8_t bytes[16];
  for (uint8_t round = 0; !g_stop.load(); ++round) {
    std::memset(bytes, 0x90 + (round & 1), sizeof bytes);  // nop / xchg eax,ecx: nothing runs them
    if (WriteCodeFrozen(Addr(job->page), bytes, sizeof bytes)) {
      ++job->writes;
    } else {
      ++job->failures;
    }
  }
  return 0;
}

using Add7 = int(__cdecl*)(int);
Add7 g_original = nullptr;
int __cdecl Add7Detour(int a) { return g_original(a) * 10; }

struct EnablerJob {
  void* target;
  std::atomic<int> rounds{0};
  std::atomic<int> failures{0};
};

DWORD WINAPI Enabler(LPVOID p) {
  auto* job = static_cast<EnablerJob*>(p);
  while (!g_stop.load()) {
    if (MH_EnableHook(job->target) != MH_OK || MH_DisableHook(job->target) != MH_OK) ++job->failures;
    ++job->rounds;
  }
  return 0;
}

// Calls the hooked function all the time: a thread the others suspend inside it.
DWORD WINAPI Caller(LPVOID p) {
  auto* job = static_cast<EnablerJob*>(p);
  const Add7 add7 = reinterpret_cast<Add7>(job->target);
  while (!g_stop.load()) {
    const int r = add7(1);
    if (r != 8 && r != 80) ++job->failures;
  }
  return 0;
}

TEST(FrozenWrite32, TwoWritersAndAHookEnablerFinishAndLeaveNoThreadSuspended) {
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(mem, nullptr);
  // push ebp; mov ebp,esp; mov eax,[ebp+8]; add eax,7; pop ebp; ret
  const uint8_t add7[] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x07, 0x5D, 0xC3};
  uint8_t* target = mem + 2 * 4096;
  std::memcpy(target, add7, sizeof add7);
  FlushInstructionCache(GetCurrentProcess(), mem, 3 * 4096);
  ASSERT_EQ(MH_Initialize(), MH_OK);
  ASSERT_EQ(MH_CreateHook(target, reinterpret_cast<void*>(&Add7Detour), reinterpret_cast<void**>(&g_original)), MH_OK);

  g_stop = false;
  WriterJob first{mem};
  WriterJob second{mem + 4096};
  EnablerJob enabler{target};
  HANDLE threads[4] = {CreateThread(nullptr, 0, &Writer, &first, 0, nullptr),
                       CreateThread(nullptr, 0, &Writer, &second, 0, nullptr),
                       CreateThread(nullptr, 0, &Enabler, &enabler, 0, nullptr),
                       CreateThread(nullptr, 0, &Caller, &enabler, 0, nullptr)};
  for (HANDLE t : threads) ASSERT_NE(t, nullptr);
  Sleep(kRunMs);
  g_stop = true;
  const DWORD waited = WaitForMultipleObjects(4, threads, TRUE, qv::test::ScaledMs(60000));
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "a thread hung: suspended by another suspender";
  if (waited != WAIT_OBJECT_0) {
    ResumeEveryThread();
    WaitForMultipleObjects(4, threads, TRUE, qv::test::ScaledMs(10000));
  }
  EXPECT_TRUE(SuspendedThreads().empty());
  EXPECT_GT(first.writes.load(), 0);
  EXPECT_GT(second.writes.load(), 0);
  EXPECT_GT(enabler.rounds.load(), 0);
  EXPECT_EQ(enabler.failures.load(), 0);
  for (HANDLE t : threads) CloseHandle(t);

  EXPECT_EQ(MH_RemoveHook(target), MH_OK);
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
  EXPECT_EQ(std::memcmp(target, add7, sizeof add7), 0);
  VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(FrozenWrite32, AThreadParkedInTheBytesMakesTheWriteGiveUpThenLetsItThrough) {
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(mem, nullptr);
  alignas(4) static volatile uint32_t leave = 0;
  alignas(4) static volatile uint32_t started = 0;
  // spin: cmp dword [leave],0 ; je spin ; ret 4 -- entered after `mov dword [started],1`.
  uint8_t* entry = mem;
  uint8_t* spin = mem + 10;
  const uint32_t s = Addr(const_cast<uint32_t*>(&started)), l = Addr(const_cast<uint32_t*>(&leave));
  const uint8_t enter[] = {0xC7, 0x05, uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24), 1, 0, 0, 0};
  const uint8_t loop[] = {0x83, 0x3D, uint8_t(l), uint8_t(l >> 8), uint8_t(l >> 16), uint8_t(l >> 24), 0x00,
                          0x74, 0xF7, 0xC2, 0x04, 0x00};
  std::memcpy(entry, enter, sizeof enter);
  std::memcpy(spin, loop, sizeof loop);
  FlushInstructionCache(GetCurrentProcess(), mem, 4096);

  HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(entry), nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  for (uint32_t i = 0; i < qv::test::ScaledMs(5000) && started == 0; ++i) Sleep(1);
  ASSERT_EQ(started, 1u);

  // jne for je: were it written, the thread would leave at once.
  uint8_t changed[9];
  std::memcpy(changed, loop, sizeof changed);
  changed[7] = 0x75;
  EXPECT_FALSE(WriteCodeFrozen(Addr(spin), changed, sizeof changed));
  EXPECT_EQ(std::memcmp(spin, loop, sizeof changed), 0) << "nothing written";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code) && code == STILL_ACTIVE);
  EXPECT_TRUE(SuspendedThreads().empty()) << "every look let the thread go again";

  leave = 1;
  ASSERT_EQ(WaitForSingleObject(thread, qv::test::ScaledMs(10000)), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_TRUE(WriteCodeFrozen(Addr(spin), changed, sizeof changed));
  EXPECT_EQ(std::memcmp(spin, changed, sizeof changed), 0);
  VirtualFree(mem, 0, MEM_RELEASE);
}

// The pool enlarger holds the game's thread with the suspend lock taken: a
// code write started meanwhile waits for the release (no other suspender can
// take the lock) instead of suspending the holder, then goes through, and no
// thread stays suspended.
struct GameThreadJob {
  std::atomic<bool> recorded{false}, stop{false};
  std::atomic<uint32_t> id{0};
};

DWORD WINAPI GameThread(LPVOID p) {
  auto* job = static_cast<GameThreadJob*>(p);
  job->id = GetCurrentThreadId();
  qv::core::RecordPoolGameThread();
  job->recorded = true;
  while (!job->stop.load()) {
  }
  return 0;
}

struct CodeWriteJob {
  uint8_t* page;
  uint8_t bytes[16];
  std::atomic<bool> started{false}, done{false}, ok{false};
};

DWORD WINAPI CodeWrite(LPVOID p) {
  auto* job = static_cast<CodeWriteJob*>(p);
  job->started = true;
  job->ok = WriteCodeFrozen(Addr(job->page), job->bytes, sizeof job->bytes);
  job->done = true;
  return 0;
}

TEST(FrozenWrite32, APoolEnlargerHoldMakesACodeWriteWaitForItsRelease) {
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(mem, nullptr);
  GameThreadJob game;
  HANDLE gameThread = CreateThread(nullptr, 0, &GameThread, &game, 0, nullptr);
  ASSERT_NE(gameThread, nullptr);
  while (!game.recorded.load()) Sleep(1);
  qv::core::PoolEnlargerHost& host = qv::core::DefaultPoolEnlargerHost();
  const bool held = host.HoldGameThread();
  EXPECT_TRUE(held);
  CodeWriteJob write{mem};
  std::memset(write.bytes, 0x90, sizeof write.bytes);
  HANDLE writer = nullptr;
  if (held) {
    const std::vector<DWORD> suspended = SuspendedThreads();
    EXPECT_NE(std::find(suspended.begin(), suspended.end(), game.id.load()), suspended.end()) << "the game thread runs on";
    writer = CreateThread(nullptr, 0, &CodeWrite, &write, 0, nullptr);
    EXPECT_NE(writer, nullptr);
    while (writer != nullptr && !write.started.load()) Sleep(1);
    bool lockFree = true;
    std::thread([&] {
      lockFree = ThreadSuspendMutex().try_lock();
      if (lockFree) ThreadSuspendMutex().unlock();
    }).join();
    EXPECT_FALSE(lockFree) << "another suspender could start while the game thread is held";
    EXPECT_FALSE(write.done.load());
    host.ReleaseGameThread();
  }
  if (writer != nullptr) {
    EXPECT_EQ(WaitForSingleObject(writer, qv::test::ScaledMs(60000)), WAIT_OBJECT_0) << "the code write never went through";
    EXPECT_TRUE(write.ok.load());
    EXPECT_EQ(std::memcmp(mem, write.bytes, sizeof write.bytes), 0);
    CloseHandle(writer);
  }
  game.stop = true;
  EXPECT_EQ(WaitForSingleObject(gameThread, qv::test::ScaledMs(60000)), WAIT_OBJECT_0);
  CloseHandle(gameThread);
  EXPECT_TRUE(SuspendedThreads().empty());
  VirtualFree(mem, 0, MEM_RELEASE);
}

// Stands for a thread whose suspension never takes hold while the others are
// held (under Wine: one exiting while it waits for a lock a suspended thread
// holds): the read returns only once the freezer has let the thread go.
void ReadOnceLetGo(void* thread) {
  for (;;) {
    const DWORD previous = SuspendThread(static_cast<HANDLE>(thread));
    if (previous == static_cast<DWORD>(-1)) return;  // exited
    ResumeThread(static_cast<HANDLE>(thread));
    if (previous == 0) return;
    Sleep(1);
  }
}

TEST(FrozenWrite32, ASuspensionThatNeverTakesHoldMakesWritesGiveUpAndLetsEveryThreadGo) {
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(mem, nullptr);
  const uint8_t add7[] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x07, 0x5D, 0xC3};
  uint8_t* target = mem + 4096;
  std::memcpy(target, add7, sizeof add7);
  std::memset(mem, 0xCC, 16);
  FlushInstructionCache(GetCurrentProcess(), mem, 2 * 4096);
  ASSERT_EQ(MH_Initialize(), MH_OK);
  ASSERT_EQ(MH_CreateHook(target, reinterpret_cast<void*>(&Add7Detour), reinterpret_cast<void**>(&g_original)), MH_OK);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> spins{0};
  std::thread other([&] {
    while (!stop.load()) ++spins;
  });
  SuspensionConfirmer& confirmer = SuspensionConfirmer::Instance();
  const SuspensionConfirmer::ReadFn realRead = confirmer.BindRead(&ReadOnceLetGo);
  const std::chrono::milliseconds realLimit = confirmer.BindLimit(std::chrono::milliseconds(50));

  uint8_t bytes[16];
  std::memset(bytes, 0x90, sizeof bytes);
  EXPECT_FALSE(WriteCodeFrozen(Addr(mem), bytes, sizeof bytes));
  EXPECT_EQ(mem[0], 0xCC) << "nothing written without the threads held";
  EXPECT_EQ(MH_EnableHook(target), MH_ERROR_THREADS_NOT_HELD);
  EXPECT_EQ(std::memcmp(target, add7, sizeof add7), 0) << "the hook's jump was written";
  EXPECT_TRUE(SuspendedThreads().empty()) << "a thread was left suspended";
  const uint32_t before = spins.load();
  for (int i = 0; i < 1000 && spins.load() == before; ++i) Sleep(1);
  EXPECT_NE(spins.load(), before) << "the other thread does not run again";

  // Once suspensions take hold again, the same freezer goes on.
  confirmer.BindRead(realRead);
  confirmer.BindLimit(realLimit);
  EXPECT_TRUE(WriteCodeFrozen(Addr(mem), bytes, sizeof bytes));
  EXPECT_EQ(std::memcmp(mem, bytes, sizeof bytes), 0);
  EXPECT_EQ(MH_EnableHook(target), MH_OK);
  EXPECT_EQ(reinterpret_cast<Add7>(target)(1), 80);
  stop = true;
  other.join();
  EXPECT_EQ(MH_RemoveHook(target), MH_OK);
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
  VirtualFree(mem, 0, MEM_RELEASE);
}

}  // namespace
