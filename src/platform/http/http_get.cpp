#include "platform/http/http_get.h"

#include <cctype>
#include <new>
#include <vector>

#include "platform/ascii_case.h"

namespace qv::core {

namespace {

HttpResult Failure(std::string error, int32_t status = 0) {
  HttpResult r;
  r.status = status;
  r.error = std::move(error);
  return r;
}

// Closes the transport's handles on every way out, after the cancel handle
// let go of it.
struct CloseOnExit {
  HttpTransport& transport;
  HttpCancel* cancel;
  ~CloseOnExit() {
    if (cancel != nullptr) cancel->Detach();
    transport.CloseAll();
  }
};

bool IsCancelled(const HttpCancel* cancel) { return cancel != nullptr && cancel->Cancelled(); }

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

}  // namespace

bool UrlSchemePrefix(std::string_view url, HttpScheme* scheme) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view name = url.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  if (platform::EqualsIgnoringCase(name, "http")) {
    *scheme = HttpScheme::kHttp;
  } else if (platform::EqualsIgnoringCase(name, "https")) {
    *scheme = HttpScheme::kHttps;
  } else {
    *scheme = HttpScheme::kOther;
  }
  return true;
}

void HttpCancel::Cancel() {
  std::lock_guard<std::mutex> lock(lock_);
  cancelled_.store(true, std::memory_order_release);
  if (transport_ != nullptr) transport_->Abort();
}

bool HttpCancel::Attach(HttpTransport* transport) {
  std::lock_guard<std::mutex> lock(lock_);
  if (Cancelled()) return false;
  transport_ = transport;
  return true;
}

void HttpCancel::Detach() {
  std::lock_guard<std::mutex> lock(lock_);
  transport_ = nullptr;
}

HttpResult HttpGetWith(HttpTransport& t, std::string_view url, uint32_t maxBytes,
                       int32_t timeoutMs, HttpCancel* cancel) {
  HttpRequest get;
  get.cancel = cancel;
  return HttpRequestWith(t, get, url, maxBytes, timeoutMs);
}

HttpResult HttpGet(std::string_view url, uint32_t maxBytes, int32_t timeoutMs, HttpCancel* cancel,
                   bool refuseLocalAddresses) {
  HttpRequest get;
  get.cancel = cancel;
  get.refuseLocalAddresses = refuseLocalAddresses;
  return HttpRequestWith(*MakeHttpTransport(), get, url, maxBytes, timeoutMs);
}

HttpResult HttpPost(std::string_view url, const HttpRequest& request, uint32_t maxBytes, int32_t timeoutMs) {
  HttpRequest post = request;
  post.verb = "POST";
  return HttpRequestWith(*MakeHttpTransport(), post, url, maxBytes, timeoutMs);
}

HttpResult HttpRequestWith(HttpTransport& t, const HttpRequest& request, std::string_view url,
                           uint32_t maxBytes, int32_t timeoutMs) {
  if (url.empty()) return Failure("empty URL");
  HttpCancel* cancel = request.cancel;
  bool attached = false;
  struct DetachOnExit {
    HttpCancel* cancel = nullptr;
    ~DetachOnExit() {
      if (cancel != nullptr) cancel->Detach();
    }
  } detach;
  std::string current(url);
  for (int redirects = 0;; ++redirects) {
    // Some HTTP stacks refuse to split a URL of a scheme they do not speak;
    // such a URL is still a URL, just not ours.
    HttpScheme prefix;
    if (UrlSchemePrefix(current, &prefix) && prefix == HttpScheme::kOther) {
      return Failure("not an http(s) URL");
    }
    HttpScheme scheme = HttpScheme::kOther;
    if (!t.Crack(current, &scheme)) return Failure("malformed URL");
    if (scheme == HttpScheme::kOther) return Failure("not an http(s) URL");

    if (!attached) {
      if (cancel != nullptr && !cancel->Attach(&t)) return Failure("cancelled");
      attached = true;
      detach.cancel = cancel;
    }
    CloseOnExit closer{t, nullptr};
    if (request.refuseLocalAddresses) {
      std::vector<HttpAddress> addresses;
      if (!t.ResolveHost(&addresses) || addresses.empty()) return Failure("host not found");
      for (const HttpAddress& a : addresses) {
        if (IsLocalNetworkAddress(a)) return Failure("local network address refused");
      }
    }
    if (!t.OpenSession(request.userAgent, timeoutMs)) return Failure(IsCancelled(cancel) ? "cancelled" : "WinHttpOpen failed");
    if (!t.Connect()) return Failure(IsCancelled(cancel) ? "cancelled" : "WinHttpConnect failed");
    if (!t.OpenRequest(request.verb, scheme == HttpScheme::kHttps)) {
      return Failure(IsCancelled(cancel) ? "cancelled" : "WinHttpOpenRequest failed");
    }
    if (!t.SendAndReceive(request.headers, request.body)) {
      return Failure(IsCancelled(cancel) ? "cancelled" : "request failed (host unreachable / TLS / timeout)");
    }
    // The name may have resolved differently for the stack than for us.
    HttpAddress peer;
    if (request.refuseLocalAddresses && t.PeerAddress(&peer) && IsLocalNetworkAddress(peer)) {
      return Failure("local network address refused");
    }

    HttpResult r;
    int32_t status = 0;
    if (!t.QueryStatus(&status)) status = 0;
    r.status = status;
    std::string location;
    const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                          std::string_view(request.verb) == "GET" && t.QueryLocation(&location);
    if (redirect) {
      std::string next;
      if (!ResolveRedirect(current, location, &next)) return Failure("malformed redirect", status);
      if (!SameHttpOrigin(current, next)) return Failure("redirect to another host refused", status);
      if (redirects >= kHttpMaxRedirects) return Failure("too many redirects", status);
      current = std::move(next);
      continue;  // the closer shuts this request before the next one opens
    }
    if (status < 200 || status > 299) {
      r.error = "HTTP " + std::to_string(status);
      return r;
    }
    try {
      ReadBody(t, maxBytes, r);
    } catch (const std::bad_alloc&) {
      // A body within the caller's limit that still does not fit in memory.
      r.ok = false;
      r.bytes = 0;
      r.body.clear();
      r.error = "read failed";
    }
    if (IsCancelled(cancel) && !r.ok) r.error = "cancelled";
    return r;
  }
}

}  // namespace qv::core
