// Where a GET ends up: every redirect followed by our own client, across
// hosts, each target judged before it is requested, no body read.
#include "platform/http/http_redirect_walk.h"

namespace qv::core {

HttpLanding FollowRedirects(HttpTransport& t, std::string_view url, const HttpHopRule& rule, int32_t timeoutMs,
                            HttpCancel* cancel, const char* userAgent, bool keepOpen) {
  HttpRequest get;
  get.userAgent = userAgent;
  get.cancel = cancel;
  get.refuseLocalAddresses = true;
  HttpHops hops;
  hops.rule = &rule;
  hops.crossOrigin = true;
  HttpHopsOutcome o = RunHttpHops(t, get, hops, url, 0, timeoutMs, HttpAtLanding::kStop);
  if (o.open && !keepOpen) t.CloseAll();
  HttpLanding l;
  l.ok = o.open;
  l.open = o.open && keepOpen;
  l.refused = o.refused;
  if (o.open || o.refused) l.url = std::move(o.url);
  l.error = std::move(o.result.error);
  return l;
}

}  // namespace qv::core
