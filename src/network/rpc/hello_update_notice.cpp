// The self-updater's news in the chat: one line per state change, shown only
// while the player is in the game.
#include <cstdio>

#include "network/rpc/hello_handler.h"

namespace qv::rpc {

std::string SanitiseNoticeVersion(std::string_view version) {
  // The text comes from a downloaded manifest: braces would start a colour
  // code and control bytes have no place in a chat line.
  std::string out;
  for (const char c : version) {
    // Counts kept characters only, so dropped ones do not use up the limit.
    if (out.size() == kMaxNoticeVersion) break;
    // Bytes above 0x7F are dropped whether char is signed or not: they are either negative or
    // above 0x7E. "{FF0000}1.2" becomes "FF00001.2", harmless text without its braces.
    if (c < 0x20 || c > 0x7E || c == '{' || c == '}') continue;
    out.push_back(c);
  }
  return out;
}

void HelloHandler::ShowUpdateNotice() {
  const int32_t state = deps_.updater.state();
  // A state met while the player is not ready is not recorded, so its line is only postponed; if
  // the state moves on meanwhile, just the latest is shown. Comparing with the last shown state
  // alone lets a second failure after a retry be reported again, provided a frame saw the download
  // in between.
  if (state == lastShownUpdateState || state == core::kUpdateIdle || !deps_.localPlayerReady()) return;
  lastShownUpdateState = state;

  const core::UpdateStatus status = deps_.updater.status();
  std::string shown = deps_.updater.stagedVersion();
  // The staged version comes first, since it names what was actually downloaded; the latest known
  // one stands in until something is staged.
  if (shown.empty()) shown = status.latestVersion;
  const std::string version = shown.empty() ? std::string("?") : SanitiseNoticeVersion(shown);

  const bool en = English();
  const char* newVersion = en ? "A new version is out" : "Vysla nova verze";
  char line[200];
  switch (state) {
    case core::kUpdateAvailable:
      // /qvupdate is offered only when the status has a file address; without one the player is
      // pointed to the web page.
      if (!status.fileUrl.empty()) {
        std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {FBF3EA}%s {FFB347}v%s{FBF3EA}%s {FFB347}/qvupdate",
                      newVersion, version.c_str(), en ? ". Download it with" : ". Stahnes ji prikazem");
      } else {
        std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {FBF3EA}%s {FFB347}v%s{FBF3EA} %s {8A765F}%s",
                      newVersion, version.c_str(), en ? "- download it from" : "- stahni ji z", core::kProductWebAddress);
      }
      break;
    case core::kUpdateDownloading:
      std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {FBF3EA}%s {FFB347}v%s{FBF3EA} %s", newVersion,
                    version.c_str(),
                    en ? "- downloading it in the background..." : "- stahuji ji na pozadi...");
      break;
    case core::kUpdateStaged: {
      // Both endings ask for a restart; they differ only in whether the update was already
      // installed at start.
      const char* tail =
          deps_.updater.installedAtStart()
              ? (en ? "is installed. It takes effect after you restart the game."
                    : "je nainstalovana. Projevi se po restartu hry.")
              : (en ? "has been downloaded. It takes effect after you restart the game."
                    : "je stazena. Projevi se po restartu hry.");
      std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {7BE06A}%s {FFB347}v%s{FBF3EA} %s",
                    en ? "Version" : "Nova verze", version.c_str(), tail);
      break;
    }
    case core::kUpdateFailed:
      std::snprintf(line, sizeof(line), "{FF8A00}RE VOZADU  {FF6B4A}%s {FFB347}v%s{FBF3EA} %s {FFB347}/qvupdate",
                    en ? "Downloading version" : "Stazeni verze", version.c_str(),
                    en ? "failed. Retry with" : "selhalo. Zkus to znovu prikazem");
      break;
    default:
      // An unknown state prints nothing, and as it was recorded above, it is not looked at again
      // on the next frame.
      return;
  }
  Print(line);
}

}  // namespace qv::rpc
