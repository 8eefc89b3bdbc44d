#include <windows.h>

#include <cstring>

#include "platform/own_module.h"

#include "platform/os_env.h"

namespace qv::platform {

namespace {

// FILETIME counts 100 ns steps from 1601; the Unix epoch lies 11644473600 s later.
uint64_t UnixMsFromFileTime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr uint64_t kEpochDiffMs = 11644473600000ull;
  const uint64_t ms = ticks / 10000u;
  return ms > kEpochDiffMs ? ms - kEpochDiffMs : 0;
}

class WinOs final : public OsEnv {
 public:
  LocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wYear, st.wMonth, st.wDay};
  }
  uint64_t UnixTimeMs() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return UnixMsFromFileTime(ft);
  }
  uint32_t ProcessId() override { return GetCurrentProcessId(); }
  uint32_t TickCount() override { return GetTickCount(); }

  uint32_t TempPath(char* buf, uint32_t size) override { return GetTempPathA(size, buf); }
  uint32_t EnvironmentVariable(const char* name, char* buf, uint32_t size) override {
    return GetEnvironmentVariableA(name, buf, size);
  }
  uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD n = GetFinalPathNameByHandleA(h, buf, size, 0);
    CloseHandle(h);
    return n;
  }
  uint32_t HostModuleFileName(char* buf, uint32_t size) override { return GetModuleFileNameA(nullptr, buf, size); }
  uint32_t OwnModuleFileName(char* buf, uint32_t size) override {
    HMODULE self = OwnModuleHandle();
    if (self == nullptr) return 0;
    return GetModuleFileNameA(self, buf, size);
  }

  bool FileExists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool CreateFolder(const std::string& path) override {
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  }
  bool CopyIfMissing(const std::string& from, const std::string& to) override {
    return CopyFileA(from.c_str(), to.c_str(), TRUE) != 0;
  }
  bool AppendToFile(const std::string& path, const void* data, size_t len, bool create) override {
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, data, static_cast<DWORD>(len), &written, nullptr);
    CloseHandle(h);
    return ok && written == len;
  }
  bool WriteFileDurable(const std::string& path, const void* data, size_t len) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = len == 0 || WriteFile(h, data, static_cast<DWORD>(len), &written, nullptr);
    ok = ok && written == len && FlushFileBuffers(h);
    CloseHandle(h);
    return ok;
  }
  bool ReplaceFile(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  bool RemoveFile(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }
  bool ListFolder(const std::string& path, std::vector<FolderEntry>* out) override {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    out->clear();
    do {
      if (std::strcmp(fd.cFileName, ".") == 0 || std::strcmp(fd.cFileName, "..") == 0) continue;
      out->push_back({fd.cFileName, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                      UnixMsFromFileTime(fd.ftLastWriteTime)});
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return true;
  }
};

}  // namespace

OsEnv& RealOs() {
  static WinOs os;
  return os;
}

std::string NativePath(std::string_view path) { return std::string(path); }

}  // namespace qv::platform
