#pragma once
// The request head a client sends the network checkpoint, read strictly: a
// `CONNECT host:port` tunnel, or one absolute-form http:// or ws:// request
// (or an origin-form one whose Host names the target). Anything else is
// refused with a status. Pure: no sockets, no clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform::net {

// A request head larger than this is refused with 431.
inline constexpr size_t kMaxRequestHeadBytes = 16 * 1024;

enum class HeadScan : uint8_t { kIncomplete, kComplete, kTooLarge };
// Where the head ends in what arrived so far (its length, the blank line
// included, goes to `headBytes`).
HeadScan ScanRequestHead(std::string_view arrived, size_t* headBytes);

enum class ProxyRequestKind : uint8_t { kConnect, kAbsolute };

struct ProxyRequest {
  ProxyRequestKind kind = ProxyRequestKind::kConnect;
  std::string host;    // as written; an IPv6 literal keeps its brackets
  uint16_t port = 0;   // 1..65535
  // kAbsolute: the head to send the origin (origin-form request line, the
  // client's headers less the proxy's own and the hop-by-hop ones, and
  // "Connection: close" unless the request upgrades).
  std::string originHead;
  bool upgrade = false;  // kAbsolute asked to switch protocols (a WebSocket)
};

struct ProxyRequestVerdict {
  int status = 0;            // 0: accepted; else the status to answer with
  const char* why = nullptr; // for the log, when refused
  ProxyRequest request;
};

// `head` is the whole head, its blank line included.
ProxyRequestVerdict ParseProxyRequest(std::string_view head);

// The host of a target as the address rule reads it: the URL the browser
// would have asked for (http://host:port/).
std::string TargetUrl(const ProxyRequest& request);

}  // namespace qv::platform::net
