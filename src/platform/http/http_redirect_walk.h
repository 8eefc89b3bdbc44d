#pragma once
// Following a GET's redirects to the URL that answers, across hosts, reading
// no body: the radio's stream, whose body is read as it arrives.
#include <string>
#include <string_view>

#include "platform/http/http_get.h"
#include "platform/http/http_hops.h"

namespace qv::core {

struct HttpLanding {
  bool ok = false;       // `url` answered 2xx
  bool open = false;     // ok and the response left open on the transport
  bool refused = false;  // a hop was refused by the rule or the address check (not a network failure)
  std::string url;       // the last URL, when ok; the refused one, when refused
  std::string error;     // why not, when not ok
};

// At most kHttpMaxRedirects redirects; `cancel` may end it early. With
// `keepOpen` the landing's response stays open, unread, for the caller to
// read and close; otherwise every request is closed.
HttpLanding FollowRedirects(HttpTransport& transport, std::string_view url, const HttpHopRule& rule, int32_t timeoutMs,
                            HttpCancel* cancel = nullptr, const char* userAgent = kHttpUserAgent,
                            bool keepOpen = false);

}  // namespace qv::core
