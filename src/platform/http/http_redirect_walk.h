#pragma once
// Following a GET's redirects to the URL that answers, across hosts, reading
// no body: for a consumer (the radio's media stack) that would otherwise
// follow them unasked.
#include <string>
#include <string_view>

#include "platform/http/http_get.h"
#include "platform/http/http_hops.h"

namespace qv::core {

struct HttpLanding {
  bool ok = false;       // `url` answered 2xx
  bool refused = false;  // a hop was refused by the rule or the address check (not a network failure)
  std::string url;       // the last URL, when ok; the refused one, when refused
  std::string error;     // why not, when not ok
};

// At most kHttpMaxRedirects redirects; `cancel` may end it early.
HttpLanding FollowRedirects(HttpTransport& transport, std::string_view url, const HttpHopRule& rule, int32_t timeoutMs,
                            HttpCancel* cancel = nullptr, const char* userAgent = kHttpUserAgent);

}  // namespace qv::core
