#pragma once
// What the self-updater needs from the outside world besides the file seam,
// each behind a small interface so every network branch can be driven by a test.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qv::core {

// Win32 error codes the swap decisions look at.
inline constexpr uint32_t kErrAccessDenied = platform::kErrAccessDenied;
inline constexpr uint32_t kErrSharingViolation = platform::kErrSharingViolation;
using platform::BoundedRead;

// "<what> failed (Win32 <code>)", at most 127 characters.
std::string Win32ErrorText(const std::string& what, uint32_t code);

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

}  // namespace qv::core
