#include "platform/http/http_hops.h"

#include <new>
#include <vector>

#include "platform/net/checkpoint_port.h"

namespace qv::core {
namespace {

bool IsCancelled(const HttpCancel* cancel) { return cancel != nullptr && cancel->Cancelled(); }

// A Location holding a control byte reads one way to our rule and another
// to a stack that stops at a NUL or drops a line break.
bool HasControlByte(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsRedirectStatus(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void ReadBody(HttpTransport& t, uint32_t maxBytes, HttpResult& r) {
  for (;;) {
    uint32_t ready = 0;
    if (!t.QueryDataAvailable(&ready)) {
      r.error = "read failed";
      return;
    }
    if (ready == 0) break;
    const size_t have = r.body.size();
    // The limit is tested before the bytes are read, so the body never holds
    // more than maxBytes whatever the server sends.
    if (static_cast<uint64_t>(have) + ready > maxBytes) {
      r.bytes = static_cast<uint32_t>(have);
      r.error = "response exceeds the size limit";
      r.body.clear();
      r.body.shrink_to_fit();
      return;
    }
    r.body.resize(have + ready);
    uint32_t got = 0;
    if (!t.ReadData(r.body.data() + have, ready, &got) || got > ready) {
      r.error = "read failed";
      r.body.clear();
      return;
    }
    r.body.resize(have + got);
    if (got == 0) break;
  }
  r.bytes = static_cast<uint32_t>(r.body.size());
  r.ok = true;
}

HttpHopsOutcome Failed(std::string error, int32_t status = 0) {
  HttpHopsOutcome o;
  o.result.status = status;
  o.result.error = std::move(error);
  return o;
}

HttpHopsOutcome Refused(std::string error, const std::string& at, int32_t status = 0) {
  HttpHopsOutcome o = Failed(std::move(error), status);
  o.refused = true;
  o.url = at;
  return o;
}

}  // namespace

HttpHopsOutcome RunHttpHops(HttpTransport& t, const HttpRequest& request, const HttpHops& hops, std::string_view url,
                            uint32_t maxBytes, int32_t timeoutMs, HttpAtLanding atLanding) {
  if (url.empty()) return Failed("empty URL");
  HttpCancel* cancel = request.cancel;
  bool attached = false;
  struct DetachOnExit {
    HttpCancel* cancel = nullptr;
    ~DetachOnExit() {
      if (cancel != nullptr) cancel->Detach();
    }
  } detach;
  // Closes each hop's handles before the next opens, and on every way out
  // but an open landing.
  struct CloseOnExit {
    HttpTransport& transport;
    bool keep = false;
    ~CloseOnExit() {
      if (!keep) transport.CloseAll();
    }
  };
  const bool isGet = std::string_view(request.verb) == "GET";
  std::string current(url);
  for (int redirects = 0;; ++redirects) {
    bool checkAddresses = request.refuseLocalAddresses;
    if (hops.rule != nullptr) {
      if (const char* why = (*hops.rule)(current, &checkAddresses)) return Refused(why, current);
    }
    // Some HTTP stacks refuse to split a URL of a scheme they do not speak;
    // such a URL is still a URL, just not ours.
    HttpScheme prefix;
    if (UrlSchemePrefix(current, &prefix) && prefix == HttpScheme::kOther) return Refused("not an http(s) URL", current);
    HttpScheme scheme = HttpScheme::kOther;
    if (!t.Crack(current, &scheme)) return Failed("malformed URL");
    if (scheme == HttpScheme::kOther) return Refused("not an http(s) URL", current);

    if (!attached) {
      if (cancel != nullptr && !cancel->Attach(&t)) return Failed("cancelled");
      attached = true;
      detach.cancel = cancel;
    }
    CloseOnExit closer{t};
    // Checked here too, for a refusal that names the URL; the checkpoint's
    // own check is the one that holds.
    if (checkAddresses) {
      // Every address: the stack may connect to any of them.
      std::vector<HttpAddress> addresses;
      if (!t.ResolveHost(&addresses) || addresses.empty()) return Failed("host not found");
      for (const HttpAddress& a : addresses)
        if (IsLocalNetworkAddress(a)) return Refused("resolves to a local network address", current);
    }
    // A server's URL leaves only through the network checkpoint, which
    // resolves the name once and connects only to an address it checked.
    if (request.refuseLocalAddresses) {
      const uint16_t checkpoint = platform::net::CheckpointPort();
      if (checkpoint == 0) return Refused("the network checkpoint is not running", current);
      if (!t.UseProxy(checkpoint)) return Refused("the HTTP stack cannot use the network checkpoint", current);
    }
    auto failed = [&](const char* what) { return Failed(IsCancelled(cancel) ? "cancelled" : what); };
    if (!t.OpenSession(request.userAgent, timeoutMs)) return failed("WinHttpOpen failed");
    if (!t.Connect()) return failed("WinHttpConnect failed");
    if (!t.OpenRequest(request.verb, scheme == HttpScheme::kHttps)) return failed("WinHttpOpenRequest failed");
    if (!t.SendAndReceive(request.headers, request.body)) {
      return failed("request failed (host unreachable / TLS / timeout)");
    }

    int32_t status = 0;
    if (!t.QueryStatus(&status)) status = 0;
    std::string location;
    if (IsRedirectStatus(status) && isGet && t.QueryLocation(&location)) {
      // The target is judged here, before the hop count: an unreadable or
      // non-http(s) Location is the server's refusal, whatever hop it is.
      std::string next;
      if (HasControlByte(location)) return Refused("redirect with a control character", current, status);
      if (!ResolveRedirect(current, location, &next)) return Refused("malformed redirect", current, status);
      if (!hops.crossOrigin && !SameHttpOrigin(current, next))
        return Refused("redirect to another host refused", current, status);
      if (redirects >= kHttpMaxRedirects) return Failed("too many redirects", status);
      current = std::move(next);
      continue;  // the closer shuts this request before the next one opens
    }
    if (status < 200 || status > 299) return Failed("HTTP " + std::to_string(status), status);

    HttpHopsOutcome o;
    o.result.status = status;
    o.url = std::move(current);
    if (atLanding == HttpAtLanding::kStop) {
      o.open = true;
      closer.keep = true;
      return o;
    }
    try {
      ReadBody(t, maxBytes, o.result);
    } catch (const std::bad_alloc&) {
      // A body within the caller's limit that still does not fit in memory.
      o.result.ok = false;
      o.result.bytes = 0;
      o.result.body.clear();
      o.result.error = "read failed";
    }
    if (IsCancelled(cancel) && !o.result.ok) o.result.error = "cancelled";
    return o;
  }
}

}  // namespace qv::core
