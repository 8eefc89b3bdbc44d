// POSIX stand-in of the Windows files, so the test tiers run the same
// decisions: paths written with backslashes work, errno maps onto the Win32
// codes callers look at.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/c_string_out.h"
#include "platform/file_system.h"
#include "platform/os_env.h"

namespace qv::platform {
namespace {

// Success does not clear this, so it means something only right after a call that recorded a
// failure on the same thread.
thread_local FileFailure tLast;

// The default argument reads errno at the call site, so Fail has to run before a close or other
// call that may change errno. It returns false so that it can end an || chain. Codes outside the
// mapping pass through as plain errno values.
bool Fail(const char* call, int err = errno) {
  const uint32_t code = (err == EACCES || err == EPERM) ? kErrAccessDenied
                        : err == EBUSY                  ? kErrSharingViolation
                        : err == ENOENT                 ? kErrFileNotFound
                                                        : static_cast<uint32_t>(err);
  tLast = {call, code};
  return false;
}

// write may take fewer bytes than asked, so this goes on from where it stopped: if 6 of 10 bytes
// are taken, p moves on by 6 and len drops to 4. A signal that interrupts the call is no failure,
// and len 0 succeeds without a write.
bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

class PosixFileSystem final : public FileSystem {
 public:
  bool Exists(const std::string& path) override {
    struct stat st{};
    return ::stat(NativePath(path).c_str(), &st) == 0;
  }
  bool IsFile(const std::string& path) override {
    struct stat st{};
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  bool CreateFolder(const std::string& path) override {
    // EEXIST counts as success, so a folder that someone else makes between CreateFolderTree's
    // Exists check and this call does not stop the walk.
    return ::mkdir(NativePath(path).c_str(), 0755) == 0 || errno == EEXIST || Fail("CreateDirectory");
  }
  std::vector<FileEntry> List(const std::string& dir, const std::string& prefix,
                              const std::string& suffix) override {
    std::vector<FileEntry> files;
    const std::string folder = NativePath(dir);
    DIR* d = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list and records no failure, the same result
    // as a folder without matches.
    if (d == nullptr) return files;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // The length test comes first: it keeps the suffix position from wrapping below zero, and it
      // stops prefix and suffix from sharing characters. With prefix "ab" and suffix "ba", the
      // name "aba" is 3 long, needs 4, and is left out.
      if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      struct stat st{};
      // stat follows links, so a link to a regular file is listed. An entry that vanished since
      // readdir is passed over.
      if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Whole seconds and the nanosecond rest are joined as milliseconds: 5 s and 250000000 ns
      // give 5250.
      files.push_back({name, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                 static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u});
    }
    ::closedir(d);
    return files;
  }
  bool Size(const std::string& path, uint64_t* size) override {
    struct stat st{};
    if (::stat(NativePath(path).c_str(), &st) != 0) return Fail("GetFileAttributesEx");
    // stat itself succeeded here, so errno says nothing about this case; the code is passed
    // explicitly and becomes kErrAccessDenied, as for a folder on Windows.
    if (!S_ISREG(st.st_mode)) return Fail("GetFileAttributesEx", EACCES);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool Touch(const std::string& path) override {
    return ::utimensat(AT_FDCWD, NativePath(path).c_str(), nullptr, 0) == 0 || Fail("SetFileTime");
  }
  bool ReadAt(const std::string& path, uint64_t offset, void* buf, size_t size, size_t* read) override {
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("CreateFile");
    ssize_t n;
    do {
      // pread takes the offset with the call, so no seek is needed. A short count is handed on as
      // it is, and a caller that needs all the bytes has to ask again.
      n = ::pread(fd, buf, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n < 0) return Fail("ReadFile", err);
    *read = static_cast<size_t>(n);
    return true;
  }

  bool ReadPrefix(const std::string& path, size_t limit, std::string* out) override {
    out->clear();
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("CreateFile");
    char chunk[4096];
    // A read error ends the loop just as the end of the file does: the bytes gathered so far stay
    // in `out` and the result is still true.
    while (out->size() < limit) {
      // The last chunk is trimmed so that `out` never exceeds the limit: a limit of 5000 is asked
      // for as 4096 and then 904 when the reads are full.
      const size_t left = limit - out->size();
      const ssize_t n = ::read(fd, chunk, left < sizeof chunk ? left : sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
  }

  BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize,
                      std::vector<uint8_t>& out) override {
    out.clear();
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    // The comma records the failure first and then yields the enum value, since Fail itself
    // returns a bool.
    if (fd < 0) return Fail("CreateFile"), BoundedRead::OpenFailed;
    struct stat st{};
    // The size comes from the open descriptor, not the path, so it belongs to the file being read
    // even if the path is replaced meanwhile. The range is checked before the buffer is allocated.
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < minSize ||
        static_cast<uint64_t>(st.st_size) > maxSize) {
      ::close(fd);
      return BoundedRead::BadSize;
    }
    out.assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A file that shrank after fstat ends early with n == 0 and counts as a failed read;
      // clearing `out` keeps callers from seeing a partly filled buffer.
      if (n <= 0) {
        Fail("ReadFile");
        ::close(fd);
        out.clear();
        return BoundedRead::ReadFailed;
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return BoundedRead::Ok;
  }

  bool Append(const char* path, const void* data, size_t len, bool create) override {
    // O_APPEND puts each write at the end the file has at that moment, so other handles may append
    // in between without being overwritten.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(NativePath(path).c_str(), flags, 0644);
    if (fd < 0) return Fail("CreateFile");
    const bool ok = WriteAll(fd, data, len) || Fail("WriteFile");
    ::close(fd);
    return ok;
  }

  bool WriteDurable(const std::string& path, const void* data, size_t len) override {
    const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("CreateFile");
    // The order matters: fsync runs only after all bytes were accepted, and each Fail names the
    // step that broke while its errno is still fresh.
    const bool ok = (WriteAll(fd, data, len) || Fail("WriteFile")) && (::fsync(fd) == 0 || Fail("FlushFileBuffers"));
    ::close(fd);
    return ok;
  }

  bool WriteAt(const std::string& path, uint64_t offset, const void* data, size_t len) override {
    const int fd = ::open(NativePath(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fail("CreateFile");
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    // pwrite does not move a file position, so offset has to advance together with p. With len 0
    // the loop is skipped and the successful open is the whole result.
    while (ok && len > 0) {
      const ssize_t n = ::pwrite(fd, p, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = Fail("WriteFile");
        break;
      }
      p += n;
      len -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return ok;
  }

  bool Copy(const std::string& from, const std::string& to, bool replace) override {
    const int in = ::open(NativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail("CopyFile");
    // O_EXCL makes the existence test and the creation one step, so without `replace` a file that
    // appears at the last moment still makes the open fail.
    const int out = ::open(NativePath(to).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0644);
    if (out < 0) {
      Fail("CopyFile");
      ::close(in);
      return false;
    }
    bool ok = true;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(in, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      // An error is recorded here and then leaves through the next line, which also handles the
      // normal end at n == 0.
      if (n < 0) ok = Fail("CopyFile");
      if (n <= 0) break;
      if (!WriteAll(out, chunk, static_cast<size_t>(n))) {
        ok = Fail("CopyFile");
        break;
      }
    }
    ::close(in);
    ::close(out);
    return ok;
  }
  bool Replace(const std::string& from, const std::string& to) override {
    // rename swaps the name in one step, so a reader of `to` finds either the old file or the new
    // one. Both paths must lie on the same file system.
    return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0 || Fail("MoveFileEx");
  }
  bool Remove(const std::string& path) override {
    return ::unlink(NativePath(path).c_str()) == 0 || Fail("DeleteFile");
  }
  uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) override {
    char resolved[PATH_MAX];
    // realpath resolves links and needs an existing path; when it fails the result is 0 and no
    // failure is recorded.
    if (!::realpath(NativePath(path).c_str(), resolved)) return 0;
    return CopyOut(resolved, buf, size);
  }

  FileFailure LastFailure() override { return tLast; }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace qv::platform
