// The browser pieces as the deliverables have them, in a 32-bit Windows
// process: no runtime, the real module path and the system's generator.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/os_env.h"
#include "support/recording_sink.h"
#include "support/scoped_checkpoint_port.h"
#include "ui/cef/cef_backend.h"

namespace qv::test {
namespace {

// The path is quoted so that spaces in it don't split it into program and arguments, and kept in a
// std::wstring because CreateProcessW may write into the command line it is given.
TEST(CefWin32, HelperProgramRunsAndEndsWithZero) {
  std::wstring cmd = L"\"" QV_HELPER_PATH_W L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  // Starts as a failure, so an exit code that cannot be read does not pass as zero.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
}

// Two failed creations must leave one log line between them.
TEST(CefWin32, CreateWithoutRuntimeFailsOnceLoggedAndLoadsNothing) {
  ScopedCheckpointPort checkpoint(47400);  // as in the game, where it listens before any page
  RecordingSink sink;
  ui::CefBackendDeps deps = ui::ProductionCefBackendDeps();
  deps.log = &sink;
  ui::CefBackend::ResetRuntimeForTest();
  ui::CefBackend backend(deps);
  EXPECT_FALSE(backend.Create(64, 64, "https://example.test/", nullptr));
  EXPECT_FALSE(backend.Create(64, 64, "https://example.test/", nullptr));
  EXPECT_EQ(sink.Count("CefBackend: CefInitialize failed"), 1);
  // GetModuleHandleW finds only modules already loaded, so the check itself brings nothing in.
  EXPECT_EQ(GetModuleHandleW(L"libcef.dll"), nullptr);
  ui::CefBackend::ResetRuntimeForTest();
  // The DLL directory is process-wide; null restores the default search order for later tests.
  SetDllDirectoryW(nullptr);
}

TEST(CefWin32, CefFolderIsBesideTheExecutable) {
  wchar_t exe[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // A path cut to fit returns the full buffer size, hence the strict bound.
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  std::wstring expected(exe, n);
  expected = expected.substr(0, expected.find_last_of(L"\\/") + 1) + L"cef";
  EXPECT_EQ(ui::CefBackend::GetCefDirectory(), expected);
}

// Both buffers start zeroed, so a call that reports success but writes nothing leaves them equal
// and fails.
TEST(CefWin32, SystemRandomBytesDifferEachCall) {
  std::array<uint8_t, 16> a{}, b{};
  ASSERT_TRUE(platform::RealOs().RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::RealOs().RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qv::test
