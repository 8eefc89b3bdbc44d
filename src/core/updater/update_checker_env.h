#pragma once
// What the self-updater needs from the outside world, each behind a small
// interface so every file-system and network branch can be driven by a test.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::core {

// Win32 error codes the swap decisions look at.
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrSharingViolation = 32;

// "<what> failed (Win32 <code>)", at most 127 characters.
std::string Win32ErrorText(const std::string& what, uint32_t code);

enum class BoundedRead { Ok, OpenFailed, BadSize, ReadFailed };

class UpdateFiles {
 public:
  virtual ~UpdateFiles() = default;
  // Full path of the file holding the running plug-in code; empty if unknown.
  virtual std::string ModulePath() = 0;
  // Where the digest of a staged build is recorded. Kept away from the game
  // folder when possible, so a file dropped next to the module cannot bring
  // its own "proof" along.
  virtual std::string DigestRecordPath(const std::string& modulePath) = 0;
  virtual bool IsFile(const std::string& path) = 0;
  virtual bool Delete(const std::string& path) = 0;
  // Both replace an existing target.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Copy(const std::string& from, const std::string& to) = 0;
  // Win32 error of the last failed call on this thread.
  virtual uint32_t LastError() = 0;
  // At most maxBytes, trailing CR, LF and spaces cut; empty when unreadable.
  virtual std::string ReadSmallText(const std::string& path, size_t maxBytes) = 0;
  // Create or truncate, write, flush; on failure the file is removed and
  // `error` says which call failed.
  virtual bool WriteAll(const std::string& path, const uint8_t* data, size_t size, std::string& error) = 0;
  // The whole file when its size lies in [minSize, maxSize].
  virtual BoundedRead ReadAll(const std::string& path, uint64_t minSize, uint64_t maxSize,
                              std::vector<uint8_t>& out) = 0;
};

struct FetchResult {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> body;
};

class UpdateFetcher {
 public:
  virtual ~UpdateFetcher() = default;
  virtual FetchResult Get(const std::string& url, uint32_t maxBytes, int32_t timeoutMs) = 0;
};

class UpdateSettings {
 public:
  virtual ~UpdateSettings() = default;
  virtual std::string ManifestUrl() = 0;  // update_url
  virtual std::string FileUrl() = 0;      // update_file_url
  virtual bool AutoDownload() = 0;        // update_auto_download
};

// Runs a task on a detached thread (tests run it inline or keep it).
using UpdateSpawner = std::function<void(std::function<void()>)>;

// Real files. `modulePath` and `recordPath` replace the module's own path and
// the digest record's place when not empty (tests point them at a folder).
std::unique_ptr<UpdateFiles> MakePlatformUpdateFiles(const std::string& modulePath = {},
                                                     const std::string& recordPath = {});

}  // namespace qv::core
