/*
 * Recognises a URL's scheme, lets another thread cancel a running request, and funnels the GET and
 * POST entry points into HttpRequestWith. That runs RunHttpHops with a default HttpHops and has
 * the body read at the landing.
 */
#include "platform/http/http_get.h"

#include <cctype>

#include "platform/ascii_case.h"
#include "platform/http/http_hops.h"

namespace qv::core {

bool UrlSchemePrefix(std::string_view url, HttpScheme* scheme) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view name = url.substr(0, sep);
  // The cast is needed because isalpha is undefined for a negative char.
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
  // The flag and the Abort share one lock with Attach: a transport already attached is aborted, a
  // later one sees the flag and is refused, so no cancel falls between the two.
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
  // Waits for a Cancel in progress, so the transport is not destroyed while Abort still runs on
  // it.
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
  // The temporary transport lives to the end of the full expression, so through the whole request.
  return HttpRequestWith(*MakeHttpTransport(), get, url, maxBytes, timeoutMs);
}

HttpResult HttpPost(std::string_view url, const HttpRequest& request, uint32_t maxBytes, int32_t timeoutMs) {
  HttpRequest post = request;
  // Overrides the verb in the caller's request; not being a GET, it follows no redirect, and a 302
  // ends as "HTTP 302".
  post.verb = "POST";
  return HttpRequestWith(*MakeHttpTransport(), post, url, maxBytes, timeoutMs);
}

HttpResult HttpRequestWith(HttpTransport& t, const HttpRequest& request, std::string_view url,
                           uint32_t maxBytes, int32_t timeoutMs) {
  return RunHttpHops(t, request, HttpHops{}, url, maxBytes, timeoutMs, HttpAtLanding::kReadBody).result;
}

}  // namespace qv::core
