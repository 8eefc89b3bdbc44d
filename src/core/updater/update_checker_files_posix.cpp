// POSIX stand-in of the updater's files: same contract over std::filesystem,
// errno mapped onto the two Win32 codes the swap looks at.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/updater/update_checker_env.h"

namespace qv::core {
namespace {

namespace fs = std::filesystem;

// Per thread, so a failure on one thread does not replace the code another is about to read.
thread_local uint32_t tLastError = 0;

// Stores the mapped code and returns false, so callers can return it directly. EACCES and EPERM
// both become kErrAccessDenied, EBUSY becomes kErrSharingViolation, and the rest, such as ENOENT,
// keep their errno number.
bool Fail(int err) {
  tLastError = (err == EACCES || err == EPERM) ? kErrAccessDenied : err == EBUSY ? kErrSharingViolation
                                                                                 : static_cast<uint32_t>(err);
  return false;
}
bool Fail(const std::error_code& ec) { return Fail(ec.value()); }

// LastError is meaningful just after Delete, Rename, Copy or WriteAll returned false, or ReadAll
// returned OpenFailed. The other calls leave the stored code as it was.
class PosixUpdateFiles final : public UpdateFiles {
 public:
  PosixUpdateFiles(std::string modulePath, std::string recordPath)
      : module_(std::move(modulePath)), record_(std::move(recordPath)) {}

  std::string ModulePath() override { return module_; }
  // Without a configured record path the digest goes next to the module, under the module's name
  // plus a suffix.
  std::string DigestRecordPath(const std::string& modulePath) override {
    return record_.empty() ? modulePath + ".pending.sha256" : record_;
  }
  bool IsFile(const std::string& path) override {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
  }
  bool Delete(const std::string& path) override {
    std::error_code ec;
    // fs::remove returns false without an error code when nothing was there; that case is reported
    // as ENOENT, so a missing file counts as a failure.
    return fs::remove(path, ec) ? true : Fail(ec ? ec.value() : ENOENT);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? Fail(ec) : true;
  }
  bool Copy(const std::string& from, const std::string& to) override {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return ec ? Fail(ec) : true;
  }
  uint32_t LastError() override { return tLastError; }

  std::string ReadSmallText(const std::string& path, size_t maxBytes) override {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string text(maxBytes, '\0');
    // Shrinks the buffer to what was read; a file longer than maxBytes is cut without notice.
    text.resize(std::fread(text.data(), 1, maxBytes, f));
    std::fclose(f);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  bool WriteAll(const std::string& path, const uint8_t* data, size_t size, std::string& error) override {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      Fail(errno);
      return error = Win32ErrorText("CreateFile", tLastError), false;
    }
    const bool wrote = std::fwrite(data, 1, size, f) == size;
    const bool flushed = wrote && std::fflush(f) == 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (wrote && flushed) return true;
    Fail(err);
    error = Win32ErrorText(wrote ? "FlushFileBuffers" : "WriteFile", tLastError);
    // A partly written file is removed so that it cannot be taken for a complete one.
    std::remove(path.c_str());
    return false;
  }

  BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize,
                      std::vector<uint8_t>& out) override {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fail(errno), BoundedRead::OpenFailed;
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    // The bounds are checked before the allocation, so an oversized file costs no memory. A failed
    // size query ends here too, as BadSize.
    if (ec || size < minSize || size > maxSize) {
      std::fclose(f);
      return BoundedRead::BadSize;
    }
    out.assign(static_cast<size_t>(size), 0);
    const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    // Partial content is dropped: out is either the whole file or empty.
    if (!ok) out.clear();
    return ok ? BoundedRead::Ok : BoundedRead::ReadFailed;
  }

 private:
  std::string module_;
  std::string record_;
};

}  // namespace

std::unique_ptr<UpdateFiles> MakePlatformUpdateFiles(const std::string& modulePath, const std::string& recordPath) {
  return std::make_unique<PosixUpdateFiles>(modulePath, recordPath);
}

}  // namespace qv::core
