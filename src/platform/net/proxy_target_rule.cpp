#include "platform/net/proxy_target_rule.h"

#include "platform/http/local_address.h"

namespace qv::platform::net {

TargetStep JudgeTarget(const ProxyRequest& request, std::string_view allowedHosts, const char** why) {
  const std::string url = TargetUrl(request);
  if (UrlHostListed(url, allowedHosts)) return TargetStep::kListed;
  if (const char* local = LocalNetworkRefusal(url, "")) {
    *why = local;
    return TargetStep::kRefused;
  }
  return TargetStep::kResolve;
}

const char* JudgeAddresses(const std::vector<core::HttpAddress>& addresses, const AddressRule& isLocal) {
  if (addresses.empty()) return "name not resolved";
  // Every address: a client of ours may have been sent to any of them.
  for (const core::HttpAddress& a : addresses)
    if (isLocal(a)) return "resolves to a local network address";
  return nullptr;
}

std::string ResolverName(const ProxyRequest& request) {
  const std::string& h = request.host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

}  // namespace qv::platform::net
