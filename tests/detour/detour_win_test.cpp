// The Windows side of the detour engine: export lookup, and other threads held
// still while code is rewritten, one spinning in the old copy of some code
// continuing in the new copy after it.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/minhook/export_find.h"
#include "platform/minhook/minhook.h"
#include "platform/minhook/thread_freeze.h"

namespace {

// The kit's operation names, as the engine offers them.
using namespace qv::platform;

using qv::platform::IpMove;
using qv::platform::ThreadFreezer;

// Polls until `counter` moves or about `ms` milliseconds pass.
bool WaitForProgress(volatile uint64_t* counter, int ms = 2000) {
  const uint64_t start = *counter;
  for (int i = 0; i < ms; ++i) {
    if (*counter != start) return true;
    Sleep(1);
  }
  return false;
}

TEST(ThreadFreezer, SpinningThreadIsHeldAndMovedToTheEquivalentInstruction) {
  // Old copy: lock inc qword [rcx] ; jmp back. New copy: lock inc qword [rcx+8] ; jmp back.
  const uint8_t oldCode[] = {0xF0, 0x48, 0xFF, 0x01, 0xEB, 0xFA};
  const uint8_t newCode[] = {0xF0, 0x48, 0xFF, 0x41, 0x08, 0xEB, 0xF9};
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_NE(mem, nullptr);
  uint8_t* oldAt = mem;
  uint8_t* newAt = mem + 64;
  std::memcpy(oldAt, oldCode, sizeof oldCode);
  std::memcpy(newAt, newCode, sizeof newCode);
  FlushInstructionCache(GetCurrentProcess(), mem, 4096);

  alignas(8) static volatile uint64_t counters[2] = {0, 0};
  HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(oldAt),
                               const_cast<uint64_t*>(counters), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitForProgress(&counters[0]));

  const uint8_t fromOffsets[] = {0, 4};
  const uint8_t toOffsets[] = {0, 5};
  {
    ThreadFreezer freeze;
    EXPECT_GE(freeze.FrozenCount(), 1u);
    EXPECT_FALSE(WaitForProgress(&counters[0], 50)) << "a frozen thread makes no progress";
    freeze.MoveIps(IpMove{reinterpret_cast<uintptr_t>(oldAt), sizeof oldCode, reinterpret_cast<uintptr_t>(newAt),
                          fromOffsets, toOffsets, 2});
  }
  EXPECT_TRUE(WaitForProgress(&counters[1])) << "resumed in the new copy";
  const uint64_t oldCount = counters[0];
  WaitForProgress(&counters[1], 50);
  EXPECT_EQ(counters[0], oldCount) << "and no longer in the old one";

  TerminateThread(thread, 0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(ExportLookup, FindsLoadedModulesOnlyAndTellsAMissingExportApart) {
  using qv::platform::ExportLookup;
  using qv::platform::FindModuleExport;
  uintptr_t address = 1;
  EXPECT_EQ(FindModuleExport(L"kernel32", "ExitProcess", &address), ExportLookup::kFound);
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleW(L"kernel32"), "ExitProcess")));
  EXPECT_EQ(FindModuleExport(L"kernel32", "NoSuchExport", &address), ExportLookup::kNoExport);
  EXPECT_EQ(FindModuleExport(L"qv-not-loaded", "ExitProcess", &address), ExportLookup::kNoModule);
  EXPECT_EQ(address, 0u);

  // The engine relocates 32-bit code only; this process is x86-64.
  ASSERT_EQ(MH_Initialize(), MH_OK);
  void* original = nullptr;
  void* target = nullptr;
  EXPECT_EQ(MH_CreateHookApi(L"qv-not-loaded", "ExitProcess", nullptr, &original, &target),
            MH_ERROR_MODULE_NOT_FOUND);
  EXPECT_EQ(MH_CreateHookApi(L"kernel32", "ExitProcess", reinterpret_cast<void*>(&WaitForProgress), &original,
                             &target),
            MH_ERROR_UNSUPPORTED_ARCHITECTURE);
  EXPECT_EQ(original, nullptr);
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

}  // namespace
