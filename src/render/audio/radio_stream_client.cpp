/*
 * OpenStream walks a station's redirects and wraps the response they land on in a TransportBody,
 * which then owns the transport. The walk arms the cancel's source slot and the response its
 * connection slot, which leaves the first free while the body is read. A cancel that falls between
 * the two is not lost, as ArmConnection then aborts at once.
 */
#include "render/audio/radio_stream_client.h"

#include <algorithm>

#include "platform/http/http_redirect_walk.h"
#include "platform/http/local_address.h"
#include "render/audio/radio_command.h"

namespace qv::render {
namespace {

// The open response; closes it when the decoder lets go.
class TransportBody final : public StreamBody {
 public:
  TransportBody(std::unique_ptr<core::HttpTransport> transport, std::string url,
                std::shared_ptr<SourceCancel> cancel)
      : transport_(std::move(transport)), url_(std::move(url)), cancel_(std::move(cancel)) {
    uint64_t length = 0;
    // A length too large for int64_t counts as unannounced, since the cast would turn it negative.
    if (transport_->QueryContentLength(&length) && length <= uint64_t(INT64_MAX)) length_ = int64_t(length);
    if (!transport_->QueryContentType(&contentType_)) contentType_.clear();
    core::HttpTransport* t = transport_.get();
    cancel_->ArmConnection([t] { t->Abort(); });  // cancelled already: the reads fail
  }
  ~TransportBody() override {
    // Disarming comes first: it waits for the lock that Cancel runs aborts under, so no Abort from
    // there can reach the transport once it is being closed.
    cancel_->DisarmConnection();
    transport_->CloseAll();
  }
  bool Read(uint8_t* out, uint32_t size, uint32_t* got) override {
    *got = 0;
    if (size == 0) return true;
    uint32_t ready = 0;
    if (!transport_->QueryDataAvailable(&ready)) return false;
    if (ready == 0) return true;  // the end of the body
    const uint32_t want = std::min(size, ready);
    // A count above what was asked for fails the read, so on success *got is at most `size`.
    return transport_->ReadData(out, want, got) && *got <= want;
  }
  int64_t Length() const override { return length_; }
  const std::string& ContentType() const override { return contentType_; }
  const std::string& Url() const override { return url_; }

 private:
  std::unique_ptr<core::HttpTransport> transport_;
  std::string url_;
  std::shared_ptr<SourceCancel> cancel_;
  int64_t length_ = -1;
  std::string contentType_;
};

}  // namespace

StreamLanding OpenStream(std::unique_ptr<core::HttpTransport> transport, const std::string& url,
                         std::string_view allowedHosts, const std::shared_ptr<SourceCancel>& cancel) {
  // The armed abort captures this by reference, so Disarm has to run before it goes out of scope.
  core::HttpCancel http;
  StreamLanding out;
  if (!cancel->Arm([&http] { http.Cancel(); })) {
    out.why = "cancelled";
    return out;
  }
  const core::HttpHopRule rule = [allowedHosts](const std::string& hop, bool* checkAddresses) {
    return RadioHopRefusal(hop, allowedHosts, checkAddresses);
  };
  core::HttpLanding landing = core::FollowRedirects(*transport, url, rule, kStreamConnectTimeoutMs, &http,
                                                    core::kHttpUserAgent, true);
  cancel->Disarm();
  out.kind = landing.ok ? StreamLanding::Kind::kOk
                        : landing.refused ? StreamLanding::Kind::kRefused : StreamLanding::Kind::kFailed;
  if (landing.ok) {
    out.url = landing.url;
    // landing.url is moved from here, so the copy into out.url has to come first.
    out.body = std::make_unique<TransportBody>(std::move(transport), std::move(landing.url), cancel);
  } else if (landing.refused) {
    // The host only: a query may carry what was never meant for the log.
    out.why = "'" + std::string(platform::UrlAuthorityHost(landing.url)).substr(0, 80) + "': " + landing.error;
  } else {
    out.why = landing.error;
  }
  return out;
}

}  // namespace qv::render
