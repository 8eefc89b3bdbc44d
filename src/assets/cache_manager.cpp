/*
 * Serves cached asset files by hash and hands out a path only after the size and, once per
 * process, the digest were checked. Lookups pass through UseChecked under the mutex; a file not
 * yet in verified_ goes on to Prove, which hashes it without the mutex and then records or deletes
 * it. Store swaps in a finished temporary, marks the hash verified and trims the folder by
 * last-write time. Until Init sets dir_, lookups miss and stores fail.
 */
#include "assets/cache_manager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/file_digest.h"
#include "core/log/log.h"
#include "platform/sha256.h"
#include "platform/file_system.h"
#include "platform/os_env.h"

namespace qv::assets {

namespace {

constexpr std::string_view kAssetSuffix = ".asset";
constexpr std::string_view kTempSuffix = ".tmp";

// The size test comes first: for a shorter s the subtraction would wrap and substr would throw.
bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Creates every missing folder of the path, the last one included.
bool CreateFolders(const std::string& folder) {
  platform::FileSystem& files = platform::Os().Files();
  for (size_t i = 1; i < folder.size(); ++i) {
    if (folder[i] != '\\' && folder[i] != '/') continue;
    if (folder[i - 1] == ':') continue;  // a drive root
    files.CreateFolder(folder.substr(0, i));
  }
  return files.CreateFolder(folder);
}

uint64_t MiB(uint64_t bytes) { return bytes >> 20; }

}  // namespace

// The key is itself a digest, so its first bytes are spread well enough to pick a bucket.
size_t CacheManager::HashKey::operator()(const AssetHash& h) const {
  size_t v;
  std::memcpy(&v, h.data(), sizeof(v));
  return v;
}

CacheManager& CacheManager::Instance() {
  static CacheManager cache;
  return cache;
}

void CacheManager::Init(std::string_view folder) {
  TrackedLock lock(mutex_);
  dir_.assign(folder);
  if (!CreateFolders(dir_)) {
    core::LogF(core::kLogWrn, "CacheManager: could not create cache dir %s", dir_.c_str());
    return;
  }
  // Temporaries are named per writer and removed when a write fails; one that
  // is still here was left by a process that died between write and swap.
  platform::FileSystem& files = platform::Os().Files();
  for (const platform::FileEntry& e : files.List(dir_, "", std::string(kTempSuffix))) {
    files.Remove(dir_ + "\\" + e.name);
  }
  core::LogF(core::kLogInf, "CacheManager: ready at %s", dir_.c_str());
}

// EnforceLimit recognises files by this name shape, so the two must change together.
std::string CacheManager::PathFor(const AssetHash& hash) const {
  return dir_ + "\\" + core::DigestToHex(hash.data()) + std::string(kAssetSuffix);
}

bool CacheManager::UsableLocked(const std::string& path, uint32_t expectedSize) {
  uint64_t size = 0;
  if (!platform::Os().Files().Size(path, &size) || size == 0) return false;
  if (expectedSize != 0 && size != expectedSize) return false;
  // Eviction goes by last-write time, so this touch is what counts as a use.
  platform::Os().Files().Touch(path);
  return true;
}

// Only presence is tested; a true result says nothing about the digest.
bool CacheManager::Has(const AssetHash& hash) {
  TrackedLock lock(mutex_);
  if (dir_.empty()) return false;
  uint64_t size = 0;
  const std::string path = PathFor(hash);
  if (!platform::Os().Files().Size(path, &size) || size == 0) return false;
  platform::Os().Files().Touch(path);
  return true;
}

void CacheManager::DropBad(const AssetHash& hash, const std::string& path) {
  TrackedLock lock(mutex_);
  if (verified_.count(hash) != 0) return;  // a store of this run replaced it meanwhile
  platform::Os().Files().Remove(path);
}

// Answers all that can be known without reading the content. `file` is filled even when the answer
// is kUnproven, so that Use can go on with it.
CacheUse CacheManager::UseChecked(const AssetHash& hash, uint32_t expectedSize, std::string* path,
                                  std::string* file) {
  TrackedLock lock(mutex_);
  if (dir_.empty()) return CacheUse::kMissing;
  *file = PathFor(hash);
  uint64_t size = 0;
  if (!platform::Os().Files().Size(*file, &size) || size == 0) return CacheUse::kMissing;
  if (expectedSize != 0 && size != expectedSize) {
    // The entry must go before DropBad runs, which would otherwise take the file for a freshly
    // stored one and keep it.
    verified_.erase(hash);
    // DropBad takes the mutex itself. A store may slip in between; it marks the hash verified, and
    // DropBad then leaves its file alone.
    lock.unlock();
    DropBad(hash, *file);
    core::LogF(core::kLogWrn, "CacheManager: %s is %llu B, expected %u B - deleted", file->c_str(),
               static_cast<unsigned long long>(size), expectedSize);
    return CacheUse::kCorrupt;
  }
  if (verified_.count(hash) == 0) return CacheUse::kUnproven;
  platform::Os().Files().Touch(*file);
  if (path != nullptr) *path = *file;
  return CacheUse::kHit;
}

CacheUse CacheManager::UseIfProven(const AssetHash& hash, uint32_t expectedSize, std::string* path) {
  std::string file;
  return UseChecked(hash, expectedSize, path, &file);
}

CacheUse CacheManager::Use(const AssetHash& hash, uint32_t expectedSize, std::string* path) {
  std::string file;
  const CacheUse checked = UseChecked(hash, expectedSize, path, &file);
  if (checked != CacheUse::kUnproven) return checked;
  // Without a stop flag kStopped cannot come back; its case completes the enum.
  switch (Prove(hash, expectedSize, nullptr)) {
    case Check::kGood: break;
    case Check::kBad: return CacheUse::kCorrupt;
    case Check::kGone:
    case Check::kStopped: return CacheUse::kMissing;
  }
  TrackedLock lock(mutex_);
  // The mutex was free during hashing, so an eviction may have deleted the file since; it is
  // tested again before the path goes out.
  if (!UsableLocked(file, expectedSize)) return CacheUse::kMissing;
  if (path != nullptr) *path = file;
  return CacheUse::kHit;
}

// May hash the whole file on the calling thread when it is not proven yet.
std::string CacheManager::Lookup(const AssetHash& hash, uint32_t expectedSize) {
  std::string path;
  return Use(hash, expectedSize, &path) == CacheUse::kHit ? path : std::string();
}

bool CacheManager::IsVerified(const AssetHash& hash) {
  TrackedLock lock(mutex_);
  return verified_.count(hash) != 0;
}

bool CacheManager::Verify(const AssetHash& hash, uint32_t expectedSize, const std::atomic<bool>* stop) {
  return Prove(hash, expectedSize, stop) == Check::kGood;
}

// A hash already in verified_ returns kGood without a read and without a look at expectedSize. A
// raised stop decides nothing and leaves the file in place.
CacheManager::Check CacheManager::Prove(const AssetHash& hash, uint32_t expectedSize, const std::atomic<bool>* stop) {
  std::string file;
  {
    TrackedLock lock(mutex_);
    if (dir_.empty()) return Check::kGone;
    if (verified_.count(hash) != 0) return Check::kGood;
    file = PathFor(hash);
  }
  // Hashing a large file must not hold the cache mutex: stores and lookups go on.
  AssetHash got{};
  uint64_t size = 0;
  const FileDigest r = DigestFile(file, stop, &got, &size);
  if (r == FileDigest::kStopped) return Check::kStopped;
  // An empty file fails here whatever its digest. With expectedSize 100 a file of 99 bytes ends as
  // kBad, with 0 its size is accepted.
  if (r == FileDigest::kDone && got == hash && size != 0 && (expectedSize == 0 || size == expectedSize)) {
    TrackedLock lock(mutex_);
    verified_.insert(hash);
    return Check::kGood;
  }
  // Unreadable and without a size means the file is gone; unreadable but present is handled like a
  // mismatch.
  if (r == FileDigest::kUnreadable) {
    uint64_t unused = 0;
    if (!platform::Os().Files().Size(file, &unused)) return Check::kGone;  // nothing to delete
  }
  core::LogF(core::kLogWrn, "CacheManager: %s does not match its hash - deleted", file.c_str());
  DropBad(hash, file);
  return Check::kBad;
}

bool CacheManager::SameFileAlready(const std::string& path, const AssetHash& hash, size_t len) {
  AssetHash got{};
  uint64_t size = 0;
  return DigestFile(path, nullptr, &got, &size) == FileDigest::kDone && size == len && got == hash;
}

// The bytes must already have matched the hash: they are not hashed again here, and the hash is
// marked verified.
bool CacheManager::Store(const AssetHash& hash, const uint8_t* data, size_t len) {
  std::string final;
  {
    TrackedLock lock(mutex_);
    if (dir_.empty() || data == nullptr || len == 0) return false;
    final = PathFor(hash);
  }
  platform::FileSystem& files = platform::Os().Files();
  // Each writer has its own temporary, so two stores of one hash never share a file.
  const std::string temp = final + "." + std::to_string(writerSeq_.fetch_add(1) + 1) + std::string(kTempSuffix);
  if (!files.WriteDurable(temp, data, len)) {
    files.Remove(temp);
    return false;
  }
  // The swap and the entry in verified_ share one lock, so DropBad cannot delete the new file
  // between them.
  TrackedLock lock(mutex_);
  if (!files.Replace(temp, final)) {
    files.Remove(temp);
    // SameFileAlready reads the whole file, so the mutex is released for it and taken again for
    // verified_ and EnforceLimit.
    lock.unlock();
    // The final file may be held open by a reader that does not share delete
    // access; when it already holds these very bytes, the store is done.
    if (!SameFileAlready(final, hash, len)) return false;
    lock.lock();
  }
  verified_.insert(hash);
  EnforceLimit(final);
  return true;
}

// Deletes nothing by itself; the next EnforceLimit applies the value, and 0 turns the limit off.
void CacheManager::SetLimit(uint64_t bytes) {
  TrackedLock lock(mutex_);
  limit_ = bytes;
}

// With a limit of 100 and files of 60 (oldest), 50 and 30, the total is 140; deleting the 60
// leaves 80 and the loop stops.
uint64_t CacheManager::EnforceLimit(const std::string& spare) {
  if (dir_.empty() || limit_ == 0) return 0;
  struct Record {
    std::string path;
    uint64_t size;
    uint64_t time;
  };
  std::vector<Record> records;
  uint64_t total = 0;
  for (const platform::FileEntry& e : platform::Os().Files().List(dir_, "", "")) {
    Record r{dir_ + "\\" + e.name, 0, e.lastWriteUnixMs};
    if (!platform::Os().Files().Size(r.path, &r.size)) continue;
    total += r.size;
    // Counted, but a temporary belongs to a writer still at work and the file
    // just stored is what the caller came for.
    if (EndsWith(e.name, kTempSuffix) || r.path == spare) continue;
    records.push_back(std::move(r));
  }
  if (total <= limit_) return 0;
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
  uint64_t deleted = 0;
  for (const Record& r : records) {
    if (total - deleted <= limit_) break;
    // A file that cannot be removed is passed over, and the next newer one is tried instead.
    if (!platform::Os().Files().Remove(r.path)) continue;
    deleted += r.size;
    const std::string_view name = std::string_view(r.path).substr(dir_.size() + 1);
    // Other files in the folder are evicted too, but only a name made by PathFor can have an entry
    // in verified_. It is dropped so that a file returning under this name is proven again.
    if (name.size() == 64 + kAssetSuffix.size() && EndsWith(name, kAssetSuffix)) {
      for (auto it = verified_.begin(); it != verified_.end(); ++it) {
        if (core::DigestToHex(it->data()) == name.substr(0, 64)) {
          verified_.erase(it);
          break;
        }
      }
    }
  }
  // Zero means that each candidate refused deletion or that there was none besides `spare` and the
  // temporaries.
  if (deleted != 0) {
    core::LogF(core::kLogInf,
               "CacheManager: cache was %llu MB over the %llu MB limit - evicted %llu MB (least recently used first)",
               static_cast<unsigned long long>(MiB(total - limit_)), static_cast<unsigned long long>(MiB(limit_)),
               static_cast<unsigned long long>(MiB(deleted)));
  } else {
    core::LogF(core::kLogWrn,
               "CacheManager: cache is over its size limit but nothing could be evicted - raise asset_cache_max_mb, "
               "or check the cache folder's permissions");
  }
  return deleted;
}

// Temporaries are counted too, as in EnforceLimit; a file whose size cannot be read is left out.
uint64_t CacheManager::TotalSize() {
  TrackedLock lock(mutex_);
  if (dir_.empty()) return 0;
  uint64_t total = 0;
  for (const platform::FileEntry& e : platform::Os().Files().List(dir_, "", "")) {
    uint64_t size = 0;
    if (platform::Os().Files().Size(dir_ + "\\" + e.name, &size)) total += size;
  }
  return total;
}

void CacheManager::Touch(const std::string& path) { platform::Os().Files().Touch(path); }

}  // namespace qv::assets
