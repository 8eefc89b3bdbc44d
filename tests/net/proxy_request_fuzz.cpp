// Arbitrary bytes as a client's request head and as an origin's answer: no
// read past the end, and whatever is accepted meets the grammar it was
// accepted under (a host without controls or delimiters, a port in range, a
// head for the origin that ends its request and names no proxy header).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/net/proxy_request.h"
#include "platform/net/proxy_response.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool HasLineStarting(std::string_view head, std::string_view name) {
  for (size_t at = 0; (at = head.find("\r\n", at)) != std::string_view::npos; at += 2) {
    const std::string_view rest = head.substr(at + 2);
    if (rest.size() >= name.size() && qv::platform::EqualsIgnoringCase(rest.substr(0, name.size()), name)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace pn = qv::platform::net;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t headBytes = 0;
  if (pn::ScanRequestHead(input, &headBytes) == pn::HeadScan::kComplete) {
    Check(headBytes <= input.size() && headBytes <= pn::kMaxRequestHeadBytes);
    const pn::ProxyRequestVerdict v = pn::ParseProxyRequest(input.substr(0, headBytes));
    if (v.status == 0) {
      const pn::ProxyRequest& r = v.request;
      Check(!r.host.empty() && r.port != 0);
      for (char c : r.host)
        Check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F &&
              std::string_view("@/\\?#%").find(c) == std::string_view::npos);
      if (r.kind == pn::ProxyRequestKind::kAbsolute) {
        const std::string_view head = r.originHead;
        Check(head.size() >= 4 && head.substr(head.size() - 4) == "\r\n\r\n");
        Check(head.find("\r\n\r\n") == head.size() - 4);
        Check(!HasLineStarting(head, "proxy-"));
        Check(head.find(' ') != std::string_view::npos && head[head.find(' ') + 1] == '/');
      }
    } else {
      Check(v.why != nullptr && v.status >= 400 && v.status < 600);
    }
  }
  std::string out;
  size_t used = 0;
  bool interim = false;
  if (pn::RewriteResponseHead(input, &out, &used, &interim) == pn::ResponseHeadStep::kRewritten) {
    Check(used <= input.size());
    Check(out.size() >= 4 && out.substr(out.size() - 4) == "\r\n\r\n");
    if (!interim) Check(HasLineStarting(out, "connection: close"));
  }
  return 0;
}
