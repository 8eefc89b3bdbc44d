#pragma once
// The one test double of the file seam. In memory by default, keyed by the path
// as given; with `onDisk` the calls reach the real file system instead. Either
// way a test can arm failures per call and read back the operations made.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qv::test {

using Bytes = std::vector<uint8_t>;

class FakeFiles : public platform::FileSystem {
 public:
  explicit FakeFiles(bool onDiskStore = false) : onDisk(onDiskStore) {}

  bool onDisk;
  std::map<std::string, Bytes> files;  // the in-memory store
  std::set<std::string> folders;
  // Calls that fail, with the Win32 code they leave behind.
  std::map<std::string, uint32_t> replaceToFails;    // keyed by target
  std::map<std::string, uint32_t> replaceFromFails;  // keyed by source
  std::map<std::string, uint32_t> openFails;         // reads
  std::map<std::string, uint32_t> writeFails;
  std::map<std::string, uint32_t> removeFails;
  uint32_t copyFails = 0;
  // WriteAt: refused at the open (as by a sharing violation), or opened and
  // then refused at the write.
  std::map<std::string, uint32_t> writeAtOpenFails;
  std::map<std::string, uint32_t> writeAtWriteFails;
  // Return false to refuse a WriteAt at the open (access denied).
  std::function<bool(const std::string& path, size_t len)> writeAtHook;
  std::set<std::string> treeFails;
  // Return false to refuse a durable write or a delete of that path.
  std::function<bool(const std::string&)> writeHook;
  std::function<bool(const std::string&)> removeHook;
  // The in-memory store's clock: writes and touches stamp files with it.
  uint64_t clockUnixMs = 1700000000000ull;
  std::map<std::string, uint64_t> writeTimes;
  // Makes every replace fail (the disk refuses), switchable while writers run.
  std::atomic<bool> failReplace{false};
  // Stands in for the replace step; return false to simulate a crash before it.
  std::function<bool(const std::string&, const std::string&)> replaceHook;
  // When set, the final path of every file; empty means "cannot be resolved".
  std::function<std::string(const std::string&)> finalPath;
  std::vector<std::string> ops;    // "rename a -> b", "copy a -> b", "delete a"
  std::vector<std::string> reads;  // paths read, in order
  std::atomic<int> durableWrites{0};  // WriteDurable calls so far

  std::string Text(const std::string& path) const;
  void Put(const std::string& path, const std::string& text) { files[path] = Bytes(text.begin(), text.end()); }
  bool Has(const std::string& path) const { return files.count(path) != 0; }
  std::set<std::string> Names() const;

  bool Exists(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  bool CreateFolder(const std::string& path) override;
  // Notes "mkdirs <path>"; refuses the paths in `treeFails`; otherwise the
  // seam's own walk (folders of the store, or the disk's).
  bool CreateFolderTree(const std::string& path) override;
  std::vector<platform::FileEntry> List(const std::string& dir, const std::string& prefix,
                                        const std::string& suffix) override;
  bool Size(const std::string& path, uint64_t* size) override;
  bool Touch(const std::string& path) override;
  bool ReadPrefix(const std::string& path, size_t limit, std::string* out) override;
  platform::BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize, Bytes& out) override;
  bool ReadAt(const std::string& path, uint64_t offset, void* buf, size_t size, size_t* read) override;
  bool Append(const char* path, const void* data, size_t len, bool create) override;
  bool WriteDurable(const std::string& path, const void* data, size_t len) override;
  // Notes "writeat <path> <offset> <len>".
  bool WriteAt(const std::string& path, uint64_t offset, const void* data, size_t len) override;
  bool Copy(const std::string& from, const std::string& to, bool replace) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  uint32_t FinalPathName(const std::string& path, char* buf, uint32_t size) override;
  platform::FileFailure LastFailure() override;

 private:
  bool Fail(const char* call, uint32_t code);
  void Note(std::string op);
  static platform::FileSystem& real() { return platform::RealFileSystem(); }

  mutable std::mutex lock_;
  platform::FileFailure last_;
};

}  // namespace qv::test
