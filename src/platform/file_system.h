#pragma once
// The one file seam: every file the plug-in reads or writes goes through these
// plain calls. They take no lock of their own and load nothing, so the DLL
// entry may use them under the loader lock. Production binds the system's
// files (Windows edge, or the POSIX stand-in on the test tiers); tests hand a
// component the in-memory fake instead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

// Win32 error codes callers decide on (the POSIX stand-in maps errno onto them).
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrSharingViolation = 32;

enum class BoundedRead { Ok, OpenFailed, BadSize, ReadFailed };

// The call that failed last on this thread ("CreateFile", "WriteFile", ...)
// and the Win32 error it left.
struct FileFailure {
  const char* call = "";
  uint32_t code = 0;
};

// One file of a folder listing.
struct FileEntry {
  std::string name;              // without the folder
  uint64_t lastWriteUnixMs = 0;  // milliseconds since 1 January 1970 UTC
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A file or a folder.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsFile(const std::string& path) = 0;
  // True also when the folder is already there.
  virtual bool CreateFolder(const std::string& path) = 0;
  // The folder and every missing parent (a drive or share root is taken as
  // given); true also when it was all there.
  virtual bool CreateFolderTree(const std::string& path);
  // The files (not folders) in `dir` whose names start with `prefix` and end
  // with `suffix`, with their last-write times.
  virtual std::vector<FileEntry> List(const std::string& dir, const std::string& prefix,
                                      const std::string& suffix) = 0;
  // The file's length; false when it is no file or cannot be read.
  virtual bool Size(const std::string& path, uint64_t* size) = 0;
  // Sets the file's last-write time to now (also while another handle has it open).
  virtual bool Touch(const std::string& path) = 0;

  // Up to `limit` bytes from the start of the file; false when it cannot be opened.
  virtual bool ReadPrefix(const std::string& path, size_t limit, std::string* out) = 0;
  // The whole file when its size lies in [minSize, maxSize].
  virtual BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize,
                              std::vector<uint8_t>& out) = 0;
  // Up to `size` bytes from `offset`; `read` gets the count (0 at the end).
  virtual bool ReadAt(const std::string& path, uint64_t offset, void* buf, size_t size, size_t* read) = 0;

  // Appends through a handle of its own (shared read/write); `create` allows a
  // missing file to be created, otherwise a missing file means no write. The
  // path is a C string: the detach note and the crash paths append where
  // nothing may allocate.
  virtual bool Append(const char* path, const void* data, size_t len, bool create) = 0;
  // Creates or truncates `path`, writes the bytes and flushes them to the disk.
  virtual bool WriteDurable(const std::string& path, const void* data, size_t len) = 0;
  // Writes `len` bytes at `offset` of an existing file, opened for reading and
  // writing while others may only read it; `len` 0 only opens and closes it, a
  // test of whether it can be written now (another writer or a running program
  // gives kErrSharingViolation). The file keeps its size, name and attributes.
  virtual bool WriteAt(const std::string& path, uint64_t offset, const void* data, size_t len) = 0;
  // `replace` false: copies only when `to` does not exist yet.
  virtual bool Copy(const std::string& from, const std::string& to, bool replace) = 0;
  // Moves `from` over `to` in one step, replacing it.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // GetFinalPathNameByHandleA on the opened file; 0 when it cannot be opened.
  virtual uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) = 0;

  virtual FileFailure LastFailure() = 0;
};

// The files as this build sees them.
FileSystem& RealFileSystem();

}  // namespace qv::platform
