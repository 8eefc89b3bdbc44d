#pragma once
// Self-updater: one manifest check per process, a proven download staged next
// to the module, and a rename swap that takes effect at the next start.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/line_sink.h"
#include "core/updater/update_checker_env.h"

namespace qv::core {

enum UpdateState : int32_t {
  kUpdateIdle = 0,         // nothing to do
  kUpdateAvailable = 1,    // newer version known, not downloaded
  kUpdateDownloading = 2,  // a download runs
  kUpdateStaged = 3,       // new build staged or installed; next start uses it
  kUpdateFailed = 4,       // download or its proof failed; see lastError
};

struct UpdateStatus {
  bool checkDone = false;
  bool updateAvailable = false;
  std::string latestVersion;
  std::string url;
  std::string notes;
  std::string fileUrl;
  int32_t state = kUpdateIdle;
  std::string lastError;
};

inline constexpr uint32_t kManifestMaxBytes = 16384;
inline constexpr int32_t kManifestTimeoutMs = 6000;
inline constexpr uint32_t kDownloadMaxBytes = 67108864;
inline constexpr int32_t kDownloadTimeoutMs = 60000;
inline constexpr uint32_t kMinBuildBytes = 65536;

// Default of update_url. The maker's update host goes here; the reserved
// ".invalid" name makes an unconfigured build fail its check harmlessly
// instead of trusting whoever owns a guessed host name.
inline constexpr const char kDefaultUpdateManifestUrl[] = "https://updates.qv-plugin.invalid/version.json";

class UpdateChecker {
 public:
  struct Deps {
    platform::FileSystem* files = nullptr;
    UpdateFetcher* fetcher = nullptr;
    UpdateSettings* settings = nullptr;
    LineSink* log = nullptr;
    UpdateSpawner spawn;
    // Full path of the file holding the running plug-in code; empty if unknown.
    std::function<std::string()> modulePath;
    // Where the digest of a staged build is recorded: the data folder, so a
    // file dropped next to the module cannot bring its own "proof" along.
    std::function<std::string()> recordPath;
  };

  explicit UpdateChecker(Deps deps);
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  static UpdateChecker& Instance();

  void ApplyPendingAtStart();
  void StartCheck(const std::string& url);
  // update_url: the one place the setting is read.
  std::string ManifestUrl() { return deps_.settings->ManifestUrl(); }
  UpdateStatus GetStatus();
  std::string GetStagedVersion();
  bool RequestDownload(std::string& reason);
  void SetState(int32_t value);

  int32_t StateMirror() const { return stateMirror.load(); }
  bool InstalledAtStart() const { return installedAtStart.load(); }
  bool AvailableMirror() const { return availableMirror.load(); }

  // Worker steps; public so tests can run them on their own thread.
  void CheckManifest(const std::string& url);
  void DownloadThread();
  // Downloads and stages one build, then clears the running flag and records the outcome.
  void RunDownload(const std::string& url, const std::string& digest, uint64_t size, const std::string& version);
  bool DownloadAndStage(const std::string& fileUrl, const std::string& digestText, uint64_t size,
                        const std::string& version, std::string& error);
  // `expectedDigest` is the lower-case hex SHA-256 the staged file must have.
  bool InstallStaged(const std::string& label, const std::string& expectedDigest);

 private:
  void Log(LogLevel level, const std::string& line);
  void SetLastError(const std::string& error);
  void DiscardPending(const std::string& module);

  std::atomic<bool> checkRunning{false};
  // Read each frame by the game thread without the lock.
  std::atomic<bool> availableMirror{false};
  std::atomic<bool> downloadRunning{false};
  std::atomic<bool> installedAtStart{false};
  std::atomic<bool> installedThisSession{false};
  std::atomic<int32_t> stateMirror{kUpdateIdle};
  std::mutex lock;
  UpdateStatus status;
  std::string stagedVersion;

  Deps deps_;
};

}  // namespace qv::core
