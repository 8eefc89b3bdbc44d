/*
 * Keeps files as byte buffers in a map by path, or hands the work to real() when onDisk is set,
 * with scripted failures and hooks tried before either. A typical call takes lock_, logs itself,
 * checks whether it is to fail and only then touches the data. A failure made here leaves the name
 * of a system call and an error code in last_, for LastFailure to report. Paths are compared as
 * exact strings, and a write to the map does not ask for its parent folder.
 */
#include "support/fake_files.h"

#include <algorithm>
#include <cstring>

namespace qv::test {

using platform::BoundedRead;
using platform::kErrAccessDenied;
using platform::kErrFileNotFound;

namespace {
constexpr uint32_t kErrFileExists = 80;
}

// The marker tells a missing file from an empty one. This looks only at the map, so files written
// through onDisk do not show up.
std::string FakeFiles::Text(const std::string& path) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = files.find(path);
  return it == files.end() ? "<missing>" : std::string(it->second.begin(), it->second.end());
}

std::set<std::string> FakeFiles::Names() const {
  std::lock_guard<std::mutex> g(lock_);
  std::set<std::string> n;
  for (const auto& [p, _] : files) n.insert(p);
  return n;
}

// Returns false so that a caller can record the failure and return in one statement. Neither this
// nor Note takes lock_; the caller must hold it.
bool FakeFiles::Fail(const char* call, uint32_t code) {
  last_ = {call, code};
  return false;
}

void FakeFiles::Note(std::string op) { ops.push_back(std::move(op)); }

// Folders count here but not in IsFile.
bool FakeFiles::Exists(const std::string& path) {
  if (onDisk) return real().Exists(path);
  std::lock_guard<std::mutex> g(lock_);
  return files.count(path) != 0 || folders.count(path) != 0;
}

bool FakeFiles::IsFile(const std::string& path) {
  if (onDisk) return real().IsFile(path);
  std::lock_guard<std::mutex> g(lock_);
  return files.count(path) != 0;
}

bool FakeFiles::CreateFolder(const std::string& path) {
  if (onDisk) return real().CreateFolder(path);
  std::lock_guard<std::mutex> g(lock_);
  folders.insert(path);
  return true;
}

bool FakeFiles::CreateFolderTree(const std::string& path) {
  {
    // This scope ends before the base class call, because lock_ is not recursive: an overridden
    // method called from there could not take it again. A scripted failure applies to the
    // requested path only, before anything is created.
    std::lock_guard<std::mutex> g(lock_);
    Note("mkdirs " + path);
    if (treeFails.count(path) != 0) return Fail("CreateDirectory", kErrAccessDenied);
  }
  return FileSystem::CreateFolderTree(path);
}

std::vector<platform::FileEntry> FakeFiles::List(const std::string& dir, const std::string& prefix,
                                                 const std::string& suffix) {
  if (onDisk) return real().List(dir, prefix, suffix);
  std::lock_guard<std::mutex> g(lock_);
  std::vector<platform::FileEntry> out;
  const std::string head = dir + "\\" + prefix;
  for (const auto& [path, _] : files) {
    // The length test keeps prefix and suffix from sharing characters: with prefix "ab" and suffix
    // "b.txt", the name "ab.txt" is too short to match.
    if (path.rfind(head, 0) != 0 || path.size() < head.size() + suffix.size()) continue;
    if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string name = path.substr(dir.size() + 1);
    // A further backslash means the file lies in a subfolder, and only direct children are listed.
    if (name.find('\\') != std::string::npos) continue;
    // A file that was never touched or written durably has no time and is listed with 0.
    auto t = writeTimes.find(path);
    out.push_back({name, t == writeTimes.end() ? 0 : t->second});
  }
  return out;
}

bool FakeFiles::Size(const std::string& path, uint64_t* size) {
  if (onDisk) return real().Size(path, size);
  std::lock_guard<std::mutex> g(lock_);
  auto it = files.find(path);
  if (it == files.end()) return Fail("GetFileAttributesEx", kErrFileNotFound);
  *size = it->second.size();
  return true;
}

// Takes the time from clockUnixMs and does not create a missing file.
bool FakeFiles::Touch(const std::string& path) {
  if (onDisk) return real().Touch(path);
  std::lock_guard<std::mutex> g(lock_);
  if (files.count(path) == 0) return Fail("CreateFile", kErrFileNotFound);
  writeTimes[path] = clockUnixMs;
  return true;
}

bool FakeFiles::ReadPrefix(const std::string& path, size_t limit, std::string* out) {
  std::lock_guard<std::mutex> g(lock_);
  reads.push_back(path);
  // Scripted open failures come before the onDisk branch, so they work on real files too. The read
  // is already logged and the output emptied by then.
  if (auto it = openFails.find(path); it != openFails.end()) return out->clear(), Fail("CreateFile", it->second);
  if (onDisk) return real().ReadPrefix(path, limit, out);
  out->clear();
  auto it = files.find(path);
  if (it == files.end()) return Fail("CreateFile", kErrFileNotFound);
  out->assign(it->second.begin(), it->second.begin() + std::min(limit, it->second.size()));
  return true;
}

BoundedRead FakeFiles::ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize, Bytes& out) {
  std::lock_guard<std::mutex> g(lock_);
  reads.push_back(path);
  out.clear();
  if (auto it = openFails.find(path); it != openFails.end()) return Fail("CreateFile", it->second), BoundedRead::OpenFailed;
  if (onDisk) return real().ReadAll(path, minSize, maxSize, out);
  auto it = files.find(path);
  if (it == files.end()) return Fail("CreateFile", kErrFileNotFound), BoundedRead::OpenFailed;
  // Both limits are inclusive. A file outside them leaves out empty and records no failure in
  // last_, as it did open.
  if (it->second.size() < minSize || it->second.size() > maxSize) return BoundedRead::BadSize;
  out = it->second;
  return BoundedRead::Ok;
}

bool FakeFiles::ReadAt(const std::string& path, uint64_t offset, void* buf, size_t size, size_t* read) {
  {
    // Held only for the log and the script, so a disk read runs without the lock; the map branch
    // takes it again.
    std::lock_guard<std::mutex> g(lock_);
    reads.push_back(path);
    if (auto it = openFails.find(path); it != openFails.end()) return Fail("CreateFile", it->second);
  }
  if (onDisk) return real().ReadAt(path, offset, buf, size, read);
  std::lock_guard<std::mutex> g(lock_);
  auto it = files.find(path);
  if (it == files.end()) return Fail("CreateFile", kErrFileNotFound);
  const Bytes& f = it->second;
  // Reading at or past the end succeeds with 0 bytes, and testing that first keeps the subtraction
  // from wrapping. In a file of 10 bytes, 4 bytes asked for at offset 8 give 2.
  const size_t n = offset >= f.size() ? 0 : std::min<size_t>(size, f.size() - static_cast<size_t>(offset));
  if (n > 0) std::memcpy(buf, f.data() + offset, n);
  *read = n;
  return true;
}

bool FakeFiles::Append(const char* path, const void* data, size_t len, bool create) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto it = writeFails.find(path); it != writeFails.end()) return Fail("WriteFile", it->second);
  if (onDisk) return real().Append(path, data, len, create);
  auto it = files.find(path);
  if (it == files.end() && !create) return Fail("CreateFile", kErrFileNotFound);
  // Creates an empty entry when the file is missing, which the check above allows only with
  // create.
  Bytes& f = files[path];
  const auto* p = static_cast<const uint8_t*>(data);
  f.insert(f.end(), p, p + len);
  return true;
}

bool FakeFiles::WriteDurable(const std::string& path, const void* data, size_t len) {
  std::lock_guard<std::mutex> g(lock_);
  // Counts attempts, so writes that are then refused are included.
  ++durableWrites;
  if (auto it = writeFails.find(path); it != writeFails.end()) return Fail("WriteFile", it->second);
  // The hook runs with lock_ held, so it must not call methods of this object that take the lock.
  if (writeHook && !writeHook(path)) return Fail("WriteFile", platform::kErrAccessDenied);
  if (onDisk) return real().WriteDurable(path, data, len);
  const auto* p = static_cast<const uint8_t*>(data);
  files[path] = Bytes(p, p + len);
  writeTimes[path] = clockUnixMs;
  return true;
}

bool FakeFiles::WriteAt(const std::string& path, uint64_t offset, const void* data, size_t len) {
  std::lock_guard<std::mutex> g(lock_);
  Note("writeat " + path + " " + std::to_string(offset) + " " + std::to_string(len));
  if (auto it = writeAtOpenFails.find(path); it != writeAtOpenFails.end()) return Fail("CreateFile", it->second);
  if (writeAtHook && !writeAtHook(path, len)) return Fail("CreateFile", kErrAccessDenied);
  // An empty write skips the scripted write failures but not the open failures above, so it can
  // serve to test whether the file opens.
  if (len > 0) {
    if (auto it = writeAtWriteFails.find(path); it != writeAtWriteFails.end()) return Fail("WriteFile", it->second);
  }
  if (onDisk) return real().WriteAt(path, offset, data, len);
  auto it = files.find(path);
  if (it == files.end()) return Fail("CreateFile", kErrFileNotFound);
  Bytes& f = it->second;
  // A write past the end grows the file, as the system's does.
  if (offset + len > f.size()) f.resize(static_cast<size_t>(offset + len), 0);
  if (len > 0) std::memcpy(f.data() + offset, data, len);
  return true;
}

bool FakeFiles::Copy(const std::string& from, const std::string& to, bool replace) {
  std::lock_guard<std::mutex> g(lock_);
  Note("copy " + from + " -> " + to);
  // copyFails is itself the error code to report; 0 means no scripted failure.
  if (copyFails) return Fail("CopyFile", copyFails);
  if (onDisk) return real().Copy(from, to, replace);
  auto it = files.find(from);
  if (it == files.end()) return Fail("CopyFile", kErrFileNotFound);
  if (!replace && files.count(to)) return Fail("CopyFile", kErrFileExists);
  files[to] = it->second;
  return true;
}

bool FakeFiles::Replace(const std::string& from, const std::string& to) {
  std::function<bool(const std::string&, const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(lock_);
    Note("rename " + from + " -> " + to);
    if (failReplace) return Fail("MoveFileEx", platform::kErrAccessDenied);
    if (auto it = replaceToFails.find(to); it != replaceToFails.end()) return Fail("MoveFileEx", it->second);
    if (auto it = replaceFromFails.find(from); it != replaceFromFails.end()) return Fail("MoveFileEx", it->second);
    // Copied under the lock but called after its release, so the hook may use this object's other
    // methods.
    hook = replaceHook;
  }
  // The hook takes the place of the whole move: its result is returned and nothing is renamed
  // here.
  if (hook) return hook(from, to);
  if (onDisk) return real().Replace(from, to);
  std::lock_guard<std::mutex> g(lock_);
  auto it = files.find(from);
  if (it == files.end()) return Fail("MoveFileEx", kErrFileNotFound);
  // The data is taken out and the old entry erased before the new one is written, so renaming a
  // file to its own name keeps it.
  Bytes data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return true;
}

bool FakeFiles::Remove(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  Note("delete " + path);
  if (auto it = removeFails.find(path); it != removeFails.end()) return Fail("DeleteFile", it->second);
  // Also called with lock_ held, unlike the hook in Replace.
  if (removeHook && !removeHook(path)) return Fail("DeleteFile", platform::kErrAccessDenied);
  if (onDisk) return real().Remove(path);
  writeTimes.erase(path);
  return files.erase(path) ? true : Fail("DeleteFile", kErrFileNotFound);
}

uint32_t FakeFiles::FinalPathName(const std::string& path, char* buf, uint32_t size) {
  if (!finalPath) return 0;
  const std::string s = finalPath(path);
  if (s.empty()) return 0;
  // Too small a buffer gets the size needed including the terminator, while success returns the
  // length without it. For a path of 4 characters, size 4 returns 5 and writes nothing, and size 5
  // returns 4.
  if (s.size() + 1 > size) return static_cast<uint32_t>(s.size() + 1);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<uint32_t>(s.size());
}

platform::FileFailure FakeFiles::LastFailure() {
  // A failure recorded here takes precedence over the real file system's, which is asked only
  // while last_ holds no code.
  if (onDisk && last_.code == 0) return real().LastFailure();
  return last_;
}

}  // namespace qv::test
