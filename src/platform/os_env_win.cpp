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
    return {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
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
  bool FileSize(const std::string& path, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return false;
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    *size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    return true;
  }
  bool TouchFile(const std::string& path) override {
    // Only the attributes are written, with every sharing mode, so a file the
    // game or another worker holds open is touched too.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const bool ok = SetFileTime(h, nullptr, nullptr, &now) != 0;
    CloseHandle(h);
    return ok;
  }
  bool ReadFileAt(const std::string& path, uint64_t offset, void* buf, size_t size, size_t* read) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
    BOOL ok = ReadFile(h, buf, want, &got, &at);
    if (!ok && GetLastError() == ERROR_HANDLE_EOF) {
      ok = TRUE;
      got = 0;
    }
    CloseHandle(h);
    if (!ok) return false;
    *read = got;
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
