/*
 * Runs the update check and decides what follows from it. StartCheck hands CheckManifest to a
 * worker, which fetches the manifest, publishes the result under the lock and may go straight on
 * to RunDownload; RequestDownload is the manual way in and gets there through DownloadThread. Both
 * ways must first win downloadRunning, which RunDownload gives back. The status is shared under
 * one mutex, while the state and the availability flag are mirrored in atomics for readers that do
 * not lock. Workers capture this, so the object has to outlive them.
 */
#include "core/updater/update_checker.h"

#include <string_view>
#include <thread>
#include <utility>

#include "platform/build_info.h"
#include "core/updater/update_checker_manifest.h"
#include "core/updater/update_checker_version.h"

namespace qv::core {
namespace {


bool IsHttps(const std::string& url) { return url.compare(0, 8, "https://") == 0; }

std::string BodyText(const FetchResult& r) {
  return std::string(reinterpret_cast<const char*>(r.body.data()), r.body.size());
}

}  // namespace

UpdateChecker::UpdateChecker(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.spawn)
    deps_.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

void UpdateChecker::Log(LogLevel level, const std::string& line) {
  if (deps_.log != nullptr) deps_.log->Line(level, line);
}

// Takes the lock itself, and the mutex is not recursive, so calling this with the lock held would
// deadlock.
void UpdateChecker::SetState(int32_t value) {
  stateMirror.store(value);
  std::lock_guard<std::mutex> g(lock);
  status.state = value;
}

void UpdateChecker::SetLastError(const std::string& error) {
  std::lock_guard<std::mutex> g(lock);
  status.lastError = error;
}

UpdateStatus UpdateChecker::GetStatus() {
  std::lock_guard<std::mutex> g(lock);
  return status;
}

std::string UpdateChecker::GetStagedVersion() {
  std::lock_guard<std::mutex> g(lock);
  return stagedVersion;
}

void UpdateChecker::StartCheck(const std::string& url) {
  if (url.empty()) return;
  // Tested before checkRunning is claimed, so a refused address does not use up the single check.
  if (!IsHttps(url)) {
    Log(kLogErr, "UpdateChecker: refusing to use the update manifest at '" + url +
                  "' - update_url must be https. The manifest decides which file is installed and what digest it "
                  "is checked against, so it cannot be carried over a connection that nobody authenticates. "
                  "Update check disabled for this session.");
    return;
  }
  bool expected = false;
  // The flag is not cleared when the check ends, which is what limits a process to one check.
  if (!checkRunning.compare_exchange_strong(expected, true)) return;
  deps_.spawn([this, url] { CheckManifest(url); });
}

void UpdateChecker::CheckManifest(const std::string& url) {
  const FetchResult r = deps_.fetcher->Get(url, kManifestMaxBytes, kManifestTimeoutMs);
  const bool haveText = r.ok && !r.body.empty();
  const std::string text = haveText ? BodyText(r) : std::string();

  UpdateStatus local;
  local.checkDone = true;
  if (haveText) {
    local.latestVersion = ReadJsonString(text, "latest");
    local.url = ReadJsonString(text, "url");
    local.notes = ReadJsonString(text, "notes");
    local.fileUrl = ReadJsonString(text, "file");
    local.updateAvailable = IsNewerVersion(local.latestVersion, kPluginVersion);
  }
  if (local.fileUrl.empty()) local.fileUrl = deps_.settings->FileUrl();
  // Digest and size stay local and are not put into the status, so DownloadThread has to fetch the
  // manifest again to get them.
  const std::string digest = haveText ? ReadJsonString(text, "sha256") : std::string();
  const uint64_t size = haveText ? ReadJsonSize(text) : 0;

  bool alreadyStaged = false;
  {
    std::lock_guard<std::mutex> g(lock);
    // ApplyPendingAtStart may have installed "1.5.0" while the older code is still running; a
    // manifest that offers "1.5.0" then counts as staged and is not downloaded twice. The empty
    // test keeps two missing versions from matching.
    alreadyStaged = !stagedVersion.empty() && stagedVersion == local.latestVersion;
  }
  const bool autoDownload = deps_.settings->AutoDownload();
  {
    std::lock_guard<std::mutex> g(lock);
    // Copied field by field because assigning local whole would reset state and lastError.
    status.checkDone = local.checkDone;
    status.updateAvailable = local.updateAvailable;
    status.latestVersion = local.latestVersion;
    status.url = local.url;
    status.notes = local.notes;
    status.fileUrl = local.fileUrl;
  }
  availableMirror = local.updateAvailable;

  if (local.updateAvailable) {
    Log(kLogInf, "UpdateChecker: newer version available: " + local.latestVersion + " (current " +
                  std::string(kPluginVersion) + ")");
    if (alreadyStaged) {
      Log(kLogInf, "UpdateChecker: that version is already installed - restart the game to use it");
      SetState(kUpdateStaged);
    } else if (!local.fileUrl.empty() && autoDownload) {
      // Already on a worker, so the download runs right here without another spawn.
      bool expected = false;
      if (!downloadRunning.compare_exchange_strong(expected, true)) return;  // a manual one runs
      SetState(kUpdateDownloading);
      RunDownload(local.fileUrl, digest, size, local.latestVersion);
    } else {
      SetState(kUpdateAvailable);
    }
  } else if (haveText) {
    Log(kLogInf, "UpdateChecker: up to date");
  } else {
    Log(kLogWrn, "UpdateChecker: manifest fetch failed (" + (r.error.empty() ? std::string("offline / unreachable") : r.error) +
                  ") - skipped");
  }
}

bool UpdateChecker::RequestDownload(std::string& reason) {
  const UpdateStatus s = GetStatus();
  const int32_t state = stateMirror.load();
  if (!s.checkDone) return reason = "check-running", false;
  if (!s.updateAvailable) return reason = "up-to-date", false;
  if (state == kUpdateStaged) return reason = "already-staged", false;
  if (state == kUpdateDownloading) return reason = "in-progress", false;
  if (s.fileUrl.empty()) return reason = "no-file-url", false;
  bool expected = false;
  // Two callers can both pass the state test above; the exchange lets one through. After
  // kUpdateFailed the tests pass again, so a retry is possible.
  if (!downloadRunning.compare_exchange_strong(expected, true)) return reason = "in-progress", false;
  reason.clear();
  // Set before the spawn: a spawner that runs the task inline would otherwise have its final state
  // overwritten by this one.
  SetState(kUpdateDownloading);
  deps_.spawn([this] { DownloadThread(); });
  return true;
}

void UpdateChecker::DownloadThread() {
  const UpdateStatus s = GetStatus();
  const std::string url = deps_.settings->ManifestUrl();
  FetchResult r;
  if (IsHttps(url)) {
    r = deps_.fetcher->Get(url, kManifestMaxBytes, kManifestTimeoutMs);
  } else {
    Log(kLogErr, "UpdateChecker: update_url is not https - refusing to re-read the manifest for the digest, so this "
              "download cannot be verified");
  }
  std::string digest;
  uint64_t size = 0;
  if (r.ok) {
    const std::string text = BodyText(r);
    digest = ReadJsonString(text, "sha256");
    size = ReadJsonSize(text);
  }
  // Called even without a digest: DownloadAndStage then refuses the build, and the running flag
  // and the failure are still handled in one place.
  RunDownload(s.fileUrl, digest, size, s.latestVersion);
}

void UpdateChecker::RunDownload(const std::string& url, const std::string& digest, uint64_t size,
                                const std::string& version) {
  std::string error;
  const bool ok = DownloadAndStage(url, digest, size, version, error);
  // Released before the outcome is published, so a caller that reacts to kUpdateFailed is not
  // turned away as "in-progress". The error text is likewise stored before the failed state.
  downloadRunning.store(false);
  if (ok) {
    SetState(kUpdateStaged);
  } else {
    SetLastError(error);
    SetState(kUpdateFailed);
  }
}

}  // namespace qv::core
