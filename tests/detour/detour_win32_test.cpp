// The thread freezer's instruction-pointer fix-up on 32-bit Windows: a thread
// that keeps running through a function while it is hooked and unhooked a
// hundred times is moved out of the bytes being rewritten each time (into the
// trampoline on the way in, back into the function on the way out) and never
// executes half an instruction.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/minhook/minhook.h"

namespace {

using namespace qv::platform;

bool WaitForProgress(volatile uint32_t* counter, int ms = 2000) {
  const uint32_t start = *counter;
  for (int i = 0; i < ms; ++i) {
    if (*counter != start) return true;
    Sleep(1);
  }
  return false;
}

TEST(ThreadFreezer32, AThreadRunningThroughTheHookedBytesIsMovedEveryTime) {
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(mem, nullptr);
  uint8_t* target = mem;         // lock inc [ecx] ; lock inc [ecx+4] ; jmp target
  uint8_t* detour = mem + 64;    // lock inc [ecx+8] ; jmp [slot] (the trampoline)
  uint8_t* entry = mem + 128;    // mov ecx,[esp+4] ; jmp target
  auto* slot = reinterpret_cast<void**>(mem + 256);
  const uint8_t targetCode[] = {0xF0, 0xFF, 0x01, 0xF0, 0xFF, 0x41, 0x04, 0xEB, 0xF7};
  std::memcpy(target, targetCode, sizeof targetCode);
  uint8_t detourCode[] = {0xF0, 0xFF, 0x41, 0x08, 0xFF, 0x25, 0, 0, 0, 0};
  const uint32_t slotAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot));
  std::memcpy(detourCode + 6, &slotAddress, 4);
  std::memcpy(detour, detourCode, sizeof detourCode);
  uint8_t entryCode[] = {0x8B, 0x4C, 0x24, 0x04, 0xE9, 0, 0, 0, 0};
  const int32_t rel = static_cast<int32_t>(target - (entry + 9));
  std::memcpy(entryCode + 5, &rel, 4);
  std::memcpy(entry, entryCode, sizeof entryCode);
  FlushInstructionCache(GetCurrentProcess(), mem, 4096);

  alignas(4) static volatile uint32_t counters[3] = {0, 0, 0};
  ASSERT_EQ(MH_Initialize(), MH_OK);
  ASSERT_EQ(MH_CreateHook(target, detour, slot), MH_OK);
  HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(entry),
                               const_cast<uint32_t*>(counters), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitForProgress(&counters[0]));

  int detoured = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(MH_EnableHook(target), MH_OK);
    detoured += WaitForProgress(&counters[2], 200);
    ASSERT_EQ(MH_DisableHook(target), MH_OK);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) << "round " << i;
  }
  EXPECT_EQ(detoured, 100) << "every enable sent the thread through the detour";
  // Unhooked: the thread runs the function's own bytes again, whole.
  const uint32_t detourCount = counters[2];
  EXPECT_TRUE(WaitForProgress(&counters[0]));
  EXPECT_TRUE(WaitForProgress(&counters[1]));
  Sleep(20);
  EXPECT_EQ(counters[2], detourCount);
  EXPECT_EQ(std::memcmp(target, targetCode, sizeof targetCode), 0);

  TerminateThread(thread, 0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(MH_RemoveHook(target), MH_OK);
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
  VirtualFree(mem, 0, MEM_RELEASE);
}

}  // namespace
