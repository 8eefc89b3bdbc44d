/*
 * Carries out the file calls on the wide Win32 API. Each call converts its UTF-8 path to a
 * WidePath, opens what handle it needs and closes it before returning, so no handle lives between
 * calls. A failure is kept in two halves, the name of the call in gLastCall and the code in the
 * thread's last error, and LastFailure joins them. For that reason clean-up after a failure goes
 * through KeepingError, and a caller has to ask for the failure before it makes other system
 * calls.
 */
#include <windows.h>

#include <atomic>

#include "platform/file_system.h"
#include "platform/file_time_win.h"
#include "platform/wide_path.h"

namespace qv::platform {
namespace {

// The most that ReadAll and WriteDurable pass to one system call, which also keeps the count
// within a DWORD. 2621440 bytes are asked for as 1048576, 1048576 and 524288.
constexpr DWORD kPiece = 1048576;

// The error code stays the thread's own last error (restored after the clean-up
// calls); the name of the failed call is kept process-wide, since a
// thread_local here would allocate on first use under the loader lock.
std::atomic<const char*> gLastCall{""};

// Only the pointer is stored, so `call` must outlive the process's use of it; the callers here
// pass string literals. The error code is not touched.
bool Fail(const char* call) {
  gLastCall.store(call, std::memory_order_relaxed);
  return false;
}

// Runs the clean-up and keeps the error of the call that failed.
template <typename F>
void KeepingError(F&& cleanup) {
  // Read before the clean-up, because CloseHandle may set a last error of its own.
  const DWORD code = GetLastError();
  cleanup();
  SetLastError(code);
}

// Paths are UTF-8; the wide calls take them whatever the ANSI code page is.
DWORD Attributes(const std::string& path) {
  // Asks by path without opening the file, so a file that others hold open without sharing can
  // still be seen. A path that does not convert looks like a missing one.
  const WidePath w(path.c_str());
  return w.ok() ? GetFileAttributesW(w.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// A path that cannot be converted gives the same value as a failed open, so callers need one test
// only. Folders do not open this way, since the flag Windows wants for them is not passed.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
  const WidePath w(path);
  if (!w.ok()) return INVALID_HANDLE_VALUE;
  return CreateFileW(w.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The length test comes first, so the subtraction cannot wrap when the tail is longer than the
// string.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// FILETIME counts 100 ns steps from 1601; the Unix epoch lies 11644473600 s later.
class WinFileSystem final : public FileSystem {
 public:
  bool Exists(const std::string& path) override {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
  }
  bool IsFile(const std::string& path) override {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  bool CreateFolder(const std::string& path) override {
    const WidePath w(path.c_str());
    // An existing folder counts as made, which lets CreateFolderTree finish with this call even
    // when the whole tree was there.
    if (w.ok() && (CreateDirectoryW(w.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)) return true;
    return Fail("CreateDirectory");
  }
  std::vector<FileEntry> List(const std::string& dir, const std::string& prefix,
                              const std::string& suffix) override {
    std::vector<FileEntry> files;
    WIN32_FIND_DATAW fd;
    const WidePath pattern((dir + "\\" + prefix + "*" + suffix).c_str());
    if (!pattern.ok()) return files;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return files;
    // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
    // the 260 units of cFileName fit.
    char utf8[MAX_PATH * 3];
    do {
      // In a do-while, continue jumps to the condition, so FindNextFileW still moves on to the
      // next entry.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const uint32_t n = Utf8FromWide(fd.cFileName, -1, utf8, sizeof utf8);
      if (n == 0 || n >= sizeof utf8) continue;
      const std::string name(utf8, n);
      // The pattern also matches through short names; keep true matches only.
      if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
          EndsWith(name, suffix))
        files.push_back({name, UnixMsFromFileTime(fd.ftLastWriteTime)});
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return files;
  }
  bool Size(const std::string& path, uint64_t* size) override {
    WIN32_FILE_ATTRIBUTE_DATA a;
    const WidePath w(path.c_str());
    if (!w.ok() || !GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) return Fail("GetFileAttributesEx");
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The query succeeded and left no error that fits, so one is set for LastFailure to report.
      SetLastError(ERROR_ACCESS_DENIED);
      return Fail("GetFileAttributesEx");
    }
    *size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    return true;
  }
  bool Touch(const std::string& path) override {
    // Only the attributes are written, with every sharing mode, so a file the
    // game or another worker holds open is touched too.
    HANDLE h = Open(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile");
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The null arguments leave the creation and last-access times as they are.
    const bool ok = SetFileTime(h, nullptr, nullptr, &now) != 0 || Fail("SetFileTime");
    KeepingError([&] { CloseHandle(h); });
    return ok;
  }

  bool ReadPrefix(const std::string& path, size_t limit, std::string* out) override {
    out->clear();
    HANDLE h = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile");
    char chunk[4096];
    while (out->size() < limit) {
      const size_t left = limit - out->size();
      const DWORD want = static_cast<DWORD>(left < sizeof chunk ? left : sizeof chunk);
      DWORD got = 0;
      // An error and the end of the file both stop the loop; what was read so far is kept and the
      // call still returns true.
      if (!ReadFile(h, chunk, want, &got, nullptr) || got == 0) break;
      out->append(chunk, got);
    }
    CloseHandle(h);
    return true;
  }

  BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize,
                      std::vector<uint8_t>& out) override {
    out.clear();
    // Sharing only for reading makes the open fail while someone has the file open for writing,
    // and keeps new writers out until the close, so the size measured below holds during the read.
    HANDLE h = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile"), BoundedRead::OpenFailed;
    LARGE_INTEGER size{};
    // The 64-bit size is checked before it is narrowed to size_t and allocated, so maxSize is what
    // bounds the memory used.
    if (!GetFileSizeEx(h, &size) || static_cast<uint64_t>(size.QuadPart) < minSize ||
        static_cast<uint64_t>(size.QuadPart) > maxSize) {
      CloseHandle(h);
      // No failure is recorded for this result, so LastFailure does not describe it.
      return BoundedRead::BadSize;
    }
    out.assign(static_cast<size_t>(size.QuadPart), 0);
    size_t done = 0;
    while (done < out.size()) {
      const DWORD piece = out.size() - done < kPiece ? static_cast<DWORD>(out.size() - done) : kPiece;
      DWORD got = 0;
      // Zero bytes before the buffer is full counts as a failure too; otherwise the loop would
      // never end.
      if (!ReadFile(h, out.data() + done, piece, &got, nullptr) || got == 0) {
        Fail("ReadFile");
        KeepingError([h] { CloseHandle(h); });
        out.clear();
        return BoundedRead::ReadFailed;
      }
      done += got;
    }
    CloseHandle(h);
    return BoundedRead::Ok;
  }

  bool ReadAt(const std::string& path, uint64_t offset, void* buf, size_t size, size_t* read) override {
    HANDLE h = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile");
    // On a handle opened for synchronous use this only supplies the position, split into two
    // halves: offset 0x100000010 becomes OffsetHigh 1 and Offset 0x10.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // A larger request is cut to what one call takes, so the caller must go by the count returned,
    // not by the size asked for.
    const DWORD want = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(size);
    bool ok = ReadFile(h, buf, want, &got, &at) != 0;
    // With an explicit offset, reading at or past the end fails with this error instead of
    // succeeding with 0 bytes; it is turned into the plain end of file that the interface
    // promises.
    if (!ok && GetLastError() == ERROR_HANDLE_EOF) {
      ok = true;
      got = 0;
    }
    if (!ok) Fail("ReadFile");
    KeepingError([&] { CloseHandle(h); });
    if (!ok) return false;
    *read = got;
    return true;
  }

  bool Append(const char* path, const void* data, size_t len, bool create) override {
    // Append access without general write access makes the system put the bytes at the end of the
    // file, wherever other appenders have moved it.
    HANDLE h = Open(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile");
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data, static_cast<DWORD>(len), &written, nullptr);
    if (!ok) Fail("WriteFile");
    KeepingError([h] { CloseHandle(h); });
    // A short write is reported as false even when WriteFile itself succeeded.
    return ok && written == len;
  }

  bool WriteDurable(const std::string& path, const void* data, size_t len) override {
    // No sharing at all: nobody can open the file while it is only partly written, and the open
    // fails if another handle already reads or writes it.
    HANDLE h = Open(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile");
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < len) {
      const DWORD piece = len - done < kPiece ? static_cast<DWORD>(len - done) : kPiece;
      DWORD wrote = 0;
      if (!WriteFile(h, bytes + done, piece, &wrote, nullptr) || wrote == 0) {
        Fail("WriteFile");
        KeepingError([h] { CloseHandle(h); });
        return false;
      }
      done += wrote;
    }
    // WriteFile may leave the bytes in the system's cache; only after this flush may the call
    // report them as durable.
    if (!FlushFileBuffers(h)) {
      Fail("FlushFileBuffers");
      KeepingError([h] { CloseHandle(h); });
      return false;
    }
    CloseHandle(h);
    return true;
  }

  bool WriteAt(const std::string& path, uint64_t offset, const void* data, size_t len) override {
    HANDLE h = Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return Fail("CreateFile");
    bool ok = true;
    if (len > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD wrote = 0;
      // The length is tested first, so the cast to DWORD cannot cut it; a longer block fails
      // without writing. The data goes out in one call, and a short count is a failure.
      ok = len <= 0x7FFFFFFFu && WriteFile(h, data, static_cast<DWORD>(len), &wrote, &at) != 0 && wrote == len;
      if (!ok) Fail("WriteFile");
    }
    KeepingError([h] { CloseHandle(h); });
    return ok;
  }

  bool Copy(const std::string& from, const std::string& to, bool replace) override {
    const WidePath f(from.c_str()), t(to.c_str());
    // The last argument of CopyFileW means "fail if it exists", so `replace` goes in reversed.
    return (f.ok() && t.ok() && CopyFileW(f.c_str(), t.c_str(), replace ? FALSE : TRUE) != 0) || Fail("CopyFile");
  }
  bool Replace(const std::string& from, const std::string& to) override {
    const WidePath f(from.c_str()), t(to.c_str());
    // Write-through makes the call return only once the move is on the disk. Copying is not
    // allowed as a fallback, so a move to another volume fails.
    return (f.ok() && t.ok() &&
            MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) ||
           Fail("MoveFileEx");
  }
  bool Remove(const std::string& path) override {
    const WidePath w(path.c_str());
    return (w.ok() && DeleteFileW(w.c_str()) != 0) || Fail("DeleteFile");
  }

  uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) override {
    HANDLE h = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return 0;
    wchar_t wide[kWidePathMax];
    // On success this returns the length without the terminator, but for a buffer that is too
    // small it returns the size needed; the check below therefore refuses values from kWidePathMax
    // up.
    const DWORD n = GetFinalPathNameByHandleW(h, wide, kWidePathMax, 0);
    CloseHandle(h);
    if (n == 0 || n >= static_cast<DWORD>(kWidePathMax)) return 0;
    return Utf8FromWide(wide, static_cast<int>(n), buf, size);
  }

  // Must run on the thread that failed, before another system call replaces its last error.
  FileFailure LastFailure() override { return {gLastCall.load(std::memory_order_relaxed), GetLastError()}; }
};

}  // namespace

FileSystem& RealFileSystem() {
  // Built on the first call and shared by all callers; it has no data members, so calls from
  // several threads meet only in gLastCall.
  static WinFileSystem files;
  return files;
}

}  // namespace qv::platform
