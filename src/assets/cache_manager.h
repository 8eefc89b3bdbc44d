#pragma once
// The hash-named disk cache: one file per proved asset, "<64 hex>.asset" in the
// cache folder, its last-write time the time of last use. A file enters only
// through Store, with bytes whose digest already matched.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "assets/asset_lock.h"
#include "assets/asset_meta.h"

namespace qv::assets {

// kUnproven: present, but its digest was not checked in this run yet.
enum class CacheUse : uint8_t { kHit, kMissing, kCorrupt, kUnproven };

class CacheManager {
 public:
  static CacheManager& Instance();
  CacheManager() = default;
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Stores the folder, creates it with its missing parents and removes the
  // temporaries a crashed writer left behind.
  void Init(std::string_view folder);
  std::string PathFor(const AssetHash& hash) const;

  // The file exists and is not empty; its age is refreshed.
  bool Has(const AssetHash& hash);
  // The file's path for use, after its size (non-zero; `expectedSize` when not
  // 0) and, once per process, its digest were checked. A file that fails is
  // deleted and reported kCorrupt. `path` gets the path on kHit.
  CacheUse Use(const AssetHash& hash, uint32_t expectedSize, std::string* path);
  // Use without the digest check: a file not proven yet in this run is
  // kUnproven, left for the worker that proves it. For the game thread, which
  // must not hash a file of up to 128 MB in a frame.
  CacheUse UseIfProven(const AssetHash& hash, uint32_t expectedSize, std::string* path);
  // Use's path, or empty.
  std::string Lookup(const AssetHash& hash, uint32_t expectedSize = 0);
  // Checks the digest now unless this run already did (the transfer worker
  // calls it for files a manifest found cached). False when the file was bad
  // and deleted, or when `stop` cut it short (nothing decided then).
  bool Verify(const AssetHash& hash, uint32_t expectedSize, const std::atomic<bool>* stop);
  bool IsVerified(const AssetHash& hash);

  // Writes the bytes to a temporary of this writer outside the cache mutex,
  // then swaps it in. True only when the final file is in place.
  bool Store(const AssetHash& hash, const uint8_t* data, size_t len);

  void SetLimit(uint64_t bytes);
  // Deletes least recently used files until the folder fits the limit; never
  // `spare` (the file just stored) nor a temporary being written. The caller
  // holds Mutex(). Returns the bytes deleted.
  uint64_t EnforceLimit(const std::string& spare = {});
  uint64_t TotalSize();
  void Touch(const std::string& path);
  TrackedMutex& Mutex() { return mutex_; }

 private:
  struct HashKey {
    size_t operator()(const AssetHash& h) const;
  };
  // Size test and touch, mutex held; false when missing or empty or wrong size.
  bool UsableLocked(const std::string& path, uint32_t expectedSize);
  // Use's checks short of the digest: kHit for a proven file, kUnproven for
  // one that still needs its digest checked (its path in `file`).
  CacheUse UseChecked(const AssetHash& hash, uint32_t expectedSize, std::string* path, std::string* file);
  // Deletes a file that failed its check unless a store replaced it meanwhile.
  void DropBad(const AssetHash& hash, const std::string& path);
  enum class Check : uint8_t { kGood, kBad, kGone, kStopped };
  Check Prove(const AssetHash& hash, uint32_t expectedSize, const std::atomic<bool>* stop);
  bool SameFileAlready(const std::string& path, const AssetHash& hash, size_t len);

  TrackedMutex mutex_{kLockCache};
  std::string dir_;
  uint64_t limit_ = 0;
  std::unordered_set<AssetHash, HashKey> verified_;
  std::atomic<uint32_t> writerSeq_{0};
};

}  // namespace qv::assets
