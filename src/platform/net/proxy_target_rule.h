#pragma once
// Which targets the network checkpoint connects to: a host the player listed
// (exactly as written) goes anywhere it resolves; any other host is refused
// when its name reads as a local address, and again when any address it
// resolves to is one. Pure.
#include <functional>
#include <string_view>
#include <vector>

#include "platform/http/http_get.h"
#include "platform/net/proxy_request.h"

namespace qv::platform::net {

enum class TargetStep : uint8_t { kListed, kResolve, kRefused };
TargetStep JudgeTarget(const ProxyRequest& request, std::string_view allowedHosts, const char** why);

using AddressRule = std::function<bool(const core::HttpAddress&)>;  // true: local
// Null when every address may be reached; why not, otherwise.
const char* JudgeAddresses(const std::vector<core::HttpAddress>& addresses, const AddressRule& isLocal);

// The name to hand the resolver: an IPv6 literal without its brackets.
std::string ResolverName(const ProxyRequest& request);

}  // namespace qv::platform::net
