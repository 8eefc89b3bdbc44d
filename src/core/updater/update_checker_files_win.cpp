// Real files for the updater, through the ANSI calls: the module path comes
// from GetModuleFileNameA and every staging name is derived from it.
#include <windows.h>

#include "platform/own_module.h"

#include "core/updater/update_checker_env.h"

namespace qv::core {
namespace {

// Largest transfer per ReadFile or WriteFile call, which also keeps the length within a DWORD.
constexpr DWORD kPiece = 1048576;

// Path of the module that holds this code, or empty when it cannot be found or does not fit.
std::string OwnModulePath() {
  HMODULE self = qv::platform::OwnModuleHandle();
  if (self == nullptr) return {};
  char buf[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(self, buf, MAX_PATH);
  // On truncation GetModuleFileNameA returns the buffer size it was given, so a result of MAX_PATH
  // means a cut path. It is rejected, because the staging names built from it would point
  // elsewhere.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(buf, n);
}

// Thin layer over the Win32 file calls. LastError reads the thread's last error directly, so it
// has to be asked for right after the failing call, before another API call can replace it.
class WinUpdateFiles final : public UpdateFiles {
 public:
  WinUpdateFiles(std::string modulePath, std::string recordPath)
      : module_(std::move(modulePath)), record_(std::move(recordPath)) {}

  std::string ModulePath() override { return module_.empty() ? OwnModulePath() : module_; }

  // Picks the configured path first, then a folder under LOCALAPPDATA, and falls back to a name
  // beside the module when the variable is missing or too long.
  std::string DigestRecordPath(const std::string& modulePath) override {
    if (!record_.empty()) return record_;
    char buf[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 1) return modulePath + ".pending.sha256";
    std::string dir(buf, n);
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    dir += "qv-plugin";
    // The result is ignored because the call also fails when the folder already exists, which is
    // the normal case after the first run.
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\qv-update-pending.sha256";
  }

  bool IsFile(const std::string& path) override {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  bool Delete(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }
  bool Rename(const std::string& from, const std::string& to) override {
    // MOVEFILE_COPY_ALLOWED is not passed, so a move to another volume fails instead of turning
    // into a copy.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  bool Copy(const std::string& from, const std::string& to) override {
    // FALSE for bFailIfExists: an existing target is overwritten.
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
  }
  uint32_t LastError() override { return GetLastError(); }

  std::string ReadSmallText(const std::string& path, size_t maxBytes) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text(maxBytes, '\0');
    DWORD got = 0;
    if (!ReadFile(h, text.data(), static_cast<DWORD>(maxBytes), &got, nullptr)) got = 0;
    CloseHandle(h);
    text.resize(got);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  bool WriteAll(const std::string& path, const uint8_t* data, size_t size, std::string& error) override {
    // Share mode 0 keeps others from opening the file until it is complete.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return error = Win32ErrorText("CreateFile", GetLastError()), false;
    size_t done = 0;
    while (done < size) {
      // For 2500000 bytes the pieces are 1048576, 1048576 and 402848, provided each write is taken
      // in full; a short write just moves done by less.
      const DWORD piece = size - done < kPiece ? static_cast<DWORD>(size - done) : kPiece;
      DWORD wrote = 0;
      // A write that succeeds with zero bytes is treated as a failure, otherwise the loop would
      // never end.
      if (!WriteFile(h, data + done, piece, &wrote, nullptr) || wrote == 0) {
        // The error text is built before CloseHandle and DeleteFileA, since both may change the
        // last error.
        error = Win32ErrorText("WriteFile", GetLastError());
        CloseHandle(h);
        DeleteFileA(path.c_str());
        return false;
      }
      done += wrote;
    }
    if (!FlushFileBuffers(h)) {
      error = Win32ErrorText("FlushFileBuffers", GetLastError());
      CloseHandle(h);
      DeleteFileA(path.c_str());
      return false;
    }
    CloseHandle(h);
    return true;
  }

  BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize,
                      std::vector<uint8_t>& out) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return BoundedRead::OpenFailed;
    LARGE_INTEGER size{};
    // Checked before the buffer is allocated. The lower bound goes first in the unsigned
    // comparison, and the upper one caps the memory used.
    if (!GetFileSizeEx(h, &size) || static_cast<uint64_t>(size.QuadPart) < minSize ||
        static_cast<uint64_t>(size.QuadPart) > maxSize) {
      CloseHandle(h);
      return BoundedRead::BadSize;
    }
    out.assign(static_cast<size_t>(size.QuadPart), 0);
    size_t done = 0;
    while (done < out.size()) {
      const DWORD piece = out.size() - done < kPiece ? static_cast<DWORD>(out.size() - done) : kPiece;
      DWORD got = 0;
      // Zero bytes read before the expected size means the file ended early; out is cleared so
      // that no partial content gets through.
      if (!ReadFile(h, out.data() + done, piece, &got, nullptr) || got == 0) {
        CloseHandle(h);
        out.clear();
        return BoundedRead::ReadFailed;
      }
      done += got;
    }
    CloseHandle(h);
    return BoundedRead::Ok;
  }

 private:
  std::string module_;
  std::string record_;
};

}  // namespace

std::unique_ptr<UpdateFiles> MakePlatformUpdateFiles(const std::string& modulePath, const std::string& recordPath) {
  return std::make_unique<WinUpdateFiles>(modulePath, recordPath);
}

}  // namespace qv::core
