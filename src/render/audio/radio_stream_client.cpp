#include "render/audio/radio_stream_client.h"

#include "platform/http/http_redirect_walk.h"
#include "platform/http/local_address.h"
#include "render/audio/radio_command.h"

namespace qv::render {

StreamLanding LandStream(core::HttpTransport& transport, const std::string& url, std::string_view allowedHosts,
                         SourceCancel& cancel) {
  core::HttpCancel http;
  StreamLanding out;
  if (!cancel.Arm([&http] { http.Cancel(); })) {
    out.why = "cancelled";
    return out;
  }
  const core::HttpHopRule rule = [allowedHosts](const std::string& hop, bool* checkAddresses) {
    return RadioHopRefusal(hop, allowedHosts, checkAddresses);
  };
  const core::HttpLanding landing = core::FollowRedirects(transport, url, rule, kStreamConnectTimeoutMs, &http);
  cancel.Disarm();
  out.kind = landing.ok ? StreamLanding::Kind::kOk
                        : landing.refused ? StreamLanding::Kind::kRefused : StreamLanding::Kind::kFailed;
  if (landing.ok) {
    out.url = landing.url;
  } else if (landing.refused) {
    // The host only: a query may carry what was never meant for the log.
    out.why = "'" + std::string(platform::UrlAuthorityHost(landing.url)).substr(0, 80) + "': " + landing.error;
  } else {
    out.why = landing.error;
  }
  return out;
}

}  // namespace qv::render
