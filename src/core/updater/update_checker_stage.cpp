// Staging and installing a proven build: the download is checked in memory,
// written beside the module, and swapped in by renames so the running file is
// never overwritten in place.
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "core/updater/update_checker.h"
#include "core/updater/update_checker_manifest.h"
#include "core/updater/update_checker_pe.h"

namespace qv::core {
namespace {

constexpr size_t kVersionFileMax = 63;
// A SHA-256 digest is 32 bytes, hence 64 hex characters.
constexpr size_t kDigestHexLen = 64;
// The part of a staged file given to the header check; the digest still covers the whole file.
constexpr size_t kHeadBytes = 4096;
// Names tried for the old build: ".old", then ".old.1" to ".old.7".
constexpr int kAsideAttempts = 8;

std::string HexDigestOf(const uint8_t* data, size_t size) {
  return DigestToHex(Sha256::Hash(data, size));
}

// Borrowed pointer, valid as long as the string lives and is not changed.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// At most maxBytes, trailing CR, LF and spaces cut; empty when unreadable.
std::string ReadSmallText(platform::FileSystem& fs, const std::string& path, size_t maxBytes) {
  std::string text;
  if (!fs.ReadPrefix(path, maxBytes, &text)) return {};
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Create or truncate, write, flush; on failure the file is removed and
// `error` says which call failed.
bool WriteAll(platform::FileSystem& fs, const std::string& path, const uint8_t* data, size_t size,
              std::string& error) {
  if (fs.WriteDurable(path, data, size)) return true;
  // Fetched before Remove, which could replace the recorded failure.
  const platform::FileFailure f = fs.LastFailure();
  error = Win32ErrorText(f.call, f.code);
  fs.Remove(path);
  return false;
}

}  // namespace

// Removes the build, its version and its digest together, so the next start finds nothing to
// install. Results are ignored, as some of the files may not exist.
void UpdateChecker::DiscardPending(const std::string& module) {
  platform::FileSystem& fs = *deps_.files;
  fs.Remove(module + ".pending");
  fs.Remove(module + ".pending.ver");
  fs.Remove(deps_.recordPath());
}

// Start-up step: clears leftovers of earlier runs, then tries to install a build that an earlier
// session left pending. It publishes the installed version so that a later CheckManifest does not
// download it again.
void UpdateChecker::ApplyPendingAtStart() {
  platform::FileSystem& fs = *deps_.files;
  const std::string m = deps_.modulePath();
  if (m.empty()) {
    Log(kLogWrn, "UpdateChecker: cannot resolve own module path - update install skipped");
    return;
  }
  // Removal can fail, for instance while the file is in use; nothing is logged then, and the next
  // start tries again.
  if (fs.IsFile(m + ".old") && fs.Remove(m + ".old"))
    Log(kLogInf, "UpdateChecker: removed the previous build (.old) - update completed");
  // A ".download" file that is still here was never renamed to ".pending", so staging did not
  // finish and its content cannot be relied on.
  if (fs.IsFile(m + ".download")) {
    fs.Remove(m + ".download");
    Log(kLogInf, "UpdateChecker: discarded an unverified partial download");
  }
  if (!fs.IsFile(m + ".pending")) return;
  const std::string version = ReadSmallText(fs, m + ".pending.ver", kVersionFileMax);
  const std::string recorded = ReadSmallText(fs, deps_.recordPath(), kDigestHexLen);
  // An unreadable record arrives as an empty digest, which InstallStaged answers by discarding the
  // build. An unreadable version merely changes the label to "?".
  if (!InstallStaged(version.empty() ? "?" : version, recorded)) return;
  // The rename way through InstallStaged leaves the version file behind; the copy way has already
  // removed it.
  fs.Remove(m + ".pending.ver");
  installedAtStart = true;
  {
    std::lock_guard<std::mutex> g(lock);
    stagedVersion = version;
  }
  // Outside the block above because SetState takes the same lock.
  SetState(kUpdateStaged);
}

// Fetches the build, proves it in memory and only then writes to disk, so a refused download
// leaves no file. True means the build was staged; whether it could also be swapped in at once is
// not part of the result.
bool UpdateChecker::DownloadAndStage(const std::string& fileUrl, const std::string& digestText, uint64_t size,
                                     const std::string& version, std::string& error) {
  platform::FileSystem& fs = *deps_.files;
  if (fileUrl.compare(0, 8, "https://") != 0) {
    error = "the download URL is not https";
    Log(kLogErr, "UpdateChecker: refusing to download the update - " + error);
    return false;
  }
  const std::string m = deps_.modulePath();
  if (m.empty()) return error = "cannot resolve the plugin path", false;
  Log(kLogInf, "UpdateChecker: downloading version " + version + " ...");

  const FetchResult r = deps_.fetcher->Get(fileUrl, kDownloadMaxBytes, kDownloadTimeoutMs);
  if (!r.ok) {
    error = r.error.empty() ? "download failed" : r.error;
    Log(kLogWrn, "UpdateChecker: update download failed - " + error);
    return false;
  }
  const std::vector<uint8_t>& body = r.body;
  const std::string count = std::to_string(body.size());
  if (body.size() < kMinBuildBytes) {
    error = "the downloaded file is far too small to be a plugin build";
    Log(kLogErr, "UpdateChecker: " + error + " (" + count + " bytes) - keeping your current build");
    return false;
  }
  // A size of 0 means the manifest gave none, and the test is skipped. With 70000 announced and
  // 69000 received the error reads "size mismatch (expected 70000, got 69000)".
  if (size != 0 && size != body.size()) {
    error = "size mismatch (expected " + std::to_string(size) + ", got " + count + ")";
    Log(kLogErr, "UpdateChecker: " + error + " - keeping your current build");
    return false;
  }
  if (digestText.empty()) {
    error = "the update manifest carries no sha256 - refusing to install unverified code";
    Log(kLogErr, "UpdateChecker: " + error +
                  ". This is a SERVER-SIDE problem: whoever publishes version.json must fill in \"sha256\" (and "
                  "\"size\"). Your current build is untouched; download the update manually if you need it now.");
    return false;
  }
  // The comparison is by character, so a manifest digest in upper case is lowered first.
  const std::string wanted = ToLowerAscii(digestText);
  const std::string actual = HexDigestOf(body.data(), body.size());
  if (actual != wanted) {
    error = "SHA-256 mismatch";
    Log(kLogErr, "UpdateChecker: " + error + " (manifest " + wanted + ", downloaded " + actual +
                  ") - keeping your current build");
    return false;
  }
  std::string peError;
  // Runs after the digest test: a matching digest shows that the bytes are the announced ones, not
  // that they are a DLL this process could load.
  if (!CheckPe32Dll(body.data(), body.size(), peError)) {
    error = "the download is not a 32-bit plugin DLL (" + peError + ")";
    Log(kLogErr, "UpdateChecker: " + error + " - keeping your current build");
    return false;
  }

  // Written under a name that ApplyPendingAtStart never installs, so an interrupted write cannot
  // pass for a finished build.
  const std::string download = m + ".download";
  const std::string pending = m + ".pending";
  const std::string record = deps_.recordPath();
  if (!WriteAll(fs, download, body.data(), body.size(), error)) {
    Log(kLogErr, "UpdateChecker: could not write the staging file - " + error);
    return false;
  }
  // The digest is recorded before the build becomes pending, so no pending
  // file of ours ever exists without it.
  if (!WriteAll(fs, record, Bytes(actual), actual.size(), error)) {
    fs.Remove(download);
    Log(kLogErr, "UpdateChecker: could not record the digest of the staged build - " + error);
    return false;
  }
  // The rename is the moment the build becomes pending; it also replaces a build staged earlier.
  if (!fs.Replace(download, pending)) {
    error = Win32ErrorText("staging the new build", fs.LastFailure().code);
    fs.Remove(download);
    fs.Remove(record);
    Log(kLogErr, "UpdateChecker: " + error);
    return false;
  }
  // The version is needed just for the label and the later comparison, so losing it does not fail
  // the staging. The error is cleared because the function still returns true.
  if (!WriteAll(fs, m + ".pending.ver", Bytes(version), version.size(), error)) {
    Log(kLogWrn, "UpdateChecker: could not record the staged version - " + error);
    error.clear();
  }
  {
    std::lock_guard<std::mutex> g(lock);
    stagedVersion = version;
  }
  Log(kLogInf, "UpdateChecker: version " + version + " downloaded and verified (" + count + " bytes)");
  // The result is not used: when the module cannot be moved aside, the pending file stays and the
  // next start tries again.
  InstallStaged(version, actual);
  return true;
}

// Checks the pending file again from disk, moves the current module aside and renames the new one
// into its place. False covers two outcomes: the pending files were discarded because the check
// failed, or they were kept for another try at the next start.
bool UpdateChecker::InstallStaged(const std::string& label, const std::string& expectedDigest) {
  platform::FileSystem& fs = *deps_.files;
  const std::string m = deps_.modulePath();
  if (m.empty()) return false;
  const std::string pending = m + ".pending";
  if (!fs.IsFile(pending)) return false;
  // One swap per session. The newer build keeps its pending file and digest record, which
  // ApplyPendingAtStart picks up.
  if (installedThisSession) {
    Log(kLogInf, "UpdateChecker: a build is already staged for this session - the newer one installs on the next start");
    return false;
  }

  std::vector<uint8_t> bytes;
  const BoundedRead read = fs.ReadAll(pending, kMinBuildBytes, kDownloadMaxBytes, bytes);
  // A file that cannot be opened may just be in use, so it is kept; a wrong size or a failed read
  // leads to the discard below.
  if (read == BoundedRead::OpenFailed) {
    Log(kLogWrn, "UpdateChecker: " + Win32ErrorText("opening the staged build", fs.LastFailure().code));
    return false;
  }
  std::string why;
  if (read != BoundedRead::Ok) {
    why = "unreadable / wrong size";
  } else {
    // The return value is not needed: the check clears why on success and fills it on failure, so
    // an empty why is the verdict.
    CheckPe32Dll(bytes.data(), bytes.size() < kHeadBytes ? bytes.size() : kHeadBytes, why);
  }
  if (!why.empty()) {
    Log(kLogErr, "UpdateChecker: the staged build is not a usable 32-bit plugin (" + why +
                  ") - discarding it, your current build is untouched");
    DiscardPending(m);
    return false;
  }
  // Only a file whose digest matches the one proven at download time may run.
  const std::string actual = HexDigestOf(bytes.data(), bytes.size());
  if (expectedDigest.empty() || actual != expectedDigest) {
    Log(kLogErr, expectedDigest.empty()
                  ? std::string("UpdateChecker: the staged build has no digest recorded from its download - "
                                "discarding it, your current build is untouched")
                  : "UpdateChecker: the staged build does not match the digest recorded at its download (recorded " +
                        expectedDigest + ", found " + actual + ") - discarding it, your current build is untouched");
    DiscardPending(m);
    return false;
  }

  // Frees the first name for the loop. If the file cannot be removed, the loop can still go on to
  // the numbered names.
  if (fs.IsFile(m + ".old")) fs.Remove(m + ".old");
  std::string aside;
  uint32_t firstError = 0, lastError = 0;
  for (int i = 0; i < kAsideAttempts; ++i) {
    const std::string name = i == 0 ? m + ".old" : m + ".old." + std::to_string(i);
    // Numbered names already taken are skipped, not replaced. If ".old" fails and ".old.1" exists,
    // the next attempt is ".old.2".
    if (i > 0 && fs.IsFile(name)) continue;
    if (fs.Replace(m, name)) {
      aside = name;
      break;
    }
    lastError = fs.LastFailure().code;
    // The first code is kept apart because lastError changes with later attempts and with the copy
    // below; it selects the longer hint in the message.
    if (firstError == 0) firstError = lastError;
  }

  if (aside.empty()) {
    // Only a refused or blocked rename leads to the copy, which relies on Windows redirecting the
    // write to the virtual store. Other errors go straight to the report.
    const bool denied = lastError == kErrAccessDenied || lastError == kErrSharingViolation;
    if (denied) {
      if (fs.Copy(pending, m, true)) {
        // A copy leaves its source in place, unlike the rename further down, so the pending file
        // has to be removed here.
        fs.Remove(pending);
        fs.Remove(m + ".pending.ver");
        fs.Remove(deps_.recordPath());
        installedThisSession = true;
        Log(kLogInf, "UpdateChecker: version " + label +
                      " installed through Windows' virtual store (the game folder is not writable without elevation) "
                      "- it takes effect the next time the game starts. Note: launching the game AS ADMINISTRATOR "
                      "bypasses the virtual store and would load the older build from the real folder.");
        return true;
      }
      lastError = fs.LastFailure().code;
    }
    std::string error = Win32ErrorText("moving the current build aside", lastError);
    if (firstError == kErrAccessDenied || firstError == kErrSharingViolation)
      error += " - the game folder is not writable and the virtual-store fallback did not take either; installing "
               "through the MSI (which runs elevated) or keeping the game outside Program Files avoids this entirely";
    Log(kLogWrn, "UpdateChecker: " + error + " - the update stays staged for the next start");
    SetLastError(error);
    return false;
  }

  // Between the two renames no file exists at the module path, so a failure here has to bring the
  // old build back.
  if (fs.Replace(pending, m)) {
    // The digest belongs to the pending file, which the rename has just used up.
    fs.Remove(deps_.recordPath());
    installedThisSession = true;
    Log(kLogInf, "UpdateChecker: version " + label + " installed - it takes effect the next time the game starts");
    return true;
  }
  // The text is built before the rollback, whose own rename could replace the failure code.
  // Pending file and record are left alone, so the next start can try again.
  const std::string error = Win32ErrorText("installing the new build", fs.LastFailure().code);
  fs.Replace(aside, m);
  Log(kLogErr, "UpdateChecker: " + error + " - rolled back, your current build is intact");
  SetLastError(error);
  return false;
}

}  // namespace qv::core
