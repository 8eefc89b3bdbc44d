#pragma once
// The one request loop of the HTTP client: each hop judged (the caller's rule,
// the scheme, every resolved address), requested, its connected peer checked,
// its status read and its redirect followed, until a response that is not a
// redirect. There the body is read, or the response is left open for the
// caller to read as it arrives.
#include <functional>
#include <string>
#include <string_view>

#include "platform/http/http_get.h"

namespace qv::core {

// Asked for the first URL and each redirect target before it is requested:
// a refusal reason, or null. It may clear `checkAddresses` for that hop (a
// host the player listed may resolve anywhere).
using HttpHopRule = std::function<const char*(const std::string& url, bool* checkAddresses)>;

enum class HttpAtLanding : uint8_t {
  kReadBody,  // read the body within the byte limit, then close
  kStop,      // leave the 2xx response open and unread; the caller reads and closes it
};

struct HttpHops {
  const HttpHopRule* rule = nullptr;  // null: no rule
  // Redirects to another origin are followed (each target meets the rule);
  // otherwise they fail with "redirect to another host refused".
  bool crossOrigin = false;
};

struct HttpHopsOutcome {
  HttpResult result;     // status and error; the body with kReadBody
  bool refused = false;  // refused by the rule, the scheme or an address: not a network failure
  bool open = false;     // kStop and a 2xx: the transport holds the response
  std::string url;       // the landing when result.ok or open; the refused hop when refused
};

// The addresses of every hop are checked when request.refuseLocalAddresses
// is set, unless the rule clears it for that hop.
HttpHopsOutcome RunHttpHops(HttpTransport& transport, const HttpRequest& request, const HttpHops& hops,
                            std::string_view url, uint32_t maxBytes, int32_t timeoutMs, HttpAtLanding atLanding);

}  // namespace qv::core
