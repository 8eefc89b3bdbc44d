#pragma once
// The socket-address conversions both socket layers share.
#include <cstring>
#include <vector>

#include "platform/http/http_get.h"

namespace qv::platform::net {

// Fills a sockaddr_in or sockaddr_in6 (types of the including layer) for
// `address`:`port`; the length used goes to `length`.
template <typename Storage, typename In4, typename In6>
void FillSocketAddress(const core::HttpAddress& address, uint16_t port, Storage* storage, int* length,
                       int family4, int family6, uint16_t (*toNet)(uint16_t)) {
  std::memset(storage, 0, sizeof(*storage));
  if (address.v6) {
    auto* a = reinterpret_cast<In6*>(storage);
    a->sin6_family = static_cast<decltype(a->sin6_family)>(family6);
    a->sin6_port = toNet(port);
    std::memcpy(&a->sin6_addr, address.bytes, 16);
    *length = sizeof(In6);
  } else {
    auto* a = reinterpret_cast<In4*>(storage);
    a->sin_family = static_cast<decltype(a->sin_family)>(family4);
    a->sin_port = toNet(port);
    std::memcpy(&a->sin_addr, address.bytes, 4);
    *length = sizeof(In4);
  }
}

template <typename In4, typename In6>
bool ReadSocketAddress(const void* raw, int family4, int family6, core::HttpAddress* out) {
  const auto family = reinterpret_cast<const In4*>(raw)->sin_family;
  *out = core::HttpAddress{};
  if (family == family6) {
    out->v6 = true;
    std::memcpy(out->bytes, &reinterpret_cast<const In6*>(raw)->sin6_addr, 16);
    return true;
  }
  if (family == family4) {
    std::memcpy(out->bytes, &reinterpret_cast<const In4*>(raw)->sin_addr, 4);
    return true;
  }
  return false;
}

// Every address of a resolver's answer list (addrinfo or ADDRINFOW); true
// when there is one.
template <typename Info, typename In4, typename In6>
bool CollectAddresses(const Info* first, int family4, int family6, std::vector<core::HttpAddress>* out) {
  for (const Info* a = first; a != nullptr; a = a->ai_next) {
    core::HttpAddress address;
    if (a->ai_addr != nullptr && ReadSocketAddress<In4, In6>(a->ai_addr, family4, family6, &address))
      out->push_back(address);
  }
  return !out->empty();
}

}  // namespace qv::platform::net
