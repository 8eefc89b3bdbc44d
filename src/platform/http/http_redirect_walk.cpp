// Where a GET ends up: every redirect followed by our own client, each target
// judged before it is requested, no body read. The media stack is then given
// the last URL, so it never follows a hop nobody checked.
#include "platform/http/http_redirect_walk.h"

namespace qv::core {
namespace {

HttpLanding Landing(bool refused, std::string error, const std::string& at = {}) {
  HttpLanding l;
  l.refused = refused;
  if (refused) l.url = at;
  l.error = std::move(error);
  return l;
}

struct WalkCloser {
  HttpTransport& transport;
  HttpCancel* cancel;
  ~WalkCloser() {
    if (cancel != nullptr) cancel->Detach();
    transport.CloseAll();
  }
};

}  // namespace

HttpLanding FollowRedirects(HttpTransport& t, std::string_view url, const HttpHopRule& rule, int32_t timeoutMs,
                            HttpCancel* cancel, const char* userAgent) {
  std::string current(url);
  for (int hops = 0;; ++hops) {
    bool checkAddresses = true;
    if (const char* why = rule(current, &checkAddresses)) return Landing(true, why, current);
    HttpScheme prefix;
    if (UrlSchemePrefix(current, &prefix) && prefix == HttpScheme::kOther) return Landing(true, "not an http(s) URL", current);
    HttpScheme scheme = HttpScheme::kOther;
    if (!t.Crack(current, &scheme)) return Landing(false, "malformed URL");
    if (scheme == HttpScheme::kOther) return Landing(true, "not an http(s) URL", current);
    if (cancel != nullptr && !cancel->Attach(&t)) return Landing(false, "cancelled");
    WalkCloser closer{t, cancel};
    if (checkAddresses) {
      std::vector<HttpAddress> addresses;
      if (!t.ResolveHost(&addresses) || addresses.empty()) return Landing(false, "host not found");
      for (const HttpAddress& a : addresses)
        if (IsLocalNetworkAddress(a)) return Landing(true, "resolves to a local network address", current);
    }
    auto failed = [&](const char* what) {
      return Landing(false, cancel != nullptr && cancel->Cancelled() ? "cancelled" : what);
    };
    if (!t.OpenSession(userAgent, timeoutMs)) return failed("WinHttpOpen failed");
    if (!t.Connect()) return failed("WinHttpConnect failed");
    if (!t.OpenRequest("GET", scheme == HttpScheme::kHttps)) return failed("WinHttpOpenRequest failed");
    if (!t.SendAndReceive({}, {})) return failed("request failed (host unreachable / TLS / timeout)");
    HttpAddress peer;
    if (checkAddresses && t.PeerAddress(&peer) && IsLocalNetworkAddress(peer))
      return Landing(true, "connected to a local network address", current);
    int32_t status = 0;
    if (!t.QueryStatus(&status)) status = 0;
    std::string location;
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        t.QueryLocation(&location)) {
      std::string next;
      if (!ResolveRedirect(current, location, &next)) return Landing(true, "malformed redirect", current);
      if (hops >= kHttpMaxRedirects) return Landing(false, "too many redirects");
      current = std::move(next);
      continue;  // the closer shuts this request before the next one opens
    }
    if (status < 200 || status > 299) return Landing(false, "HTTP " + std::to_string(status));
    HttpLanding done;
    done.ok = true;
    done.url = std::move(current);
    return done;
  }
}

}  // namespace qv::core
