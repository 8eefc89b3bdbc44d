#include "platform/net/proxy_response.h"

#include "platform/ascii_case.h"
#include "platform/net/proxy_request.h"

namespace qv::platform::net {

ResponseHeadStep RewriteResponseHead(std::string_view arrived, std::string* out, size_t* used, bool* interim) {
  *interim = false;
  const size_t end = arrived.find("\r\n\r\n");
  if (end == std::string_view::npos)
    return arrived.size() >= kMaxRequestHeadBytes ? ResponseHeadStep::kBad : ResponseHeadStep::kIncomplete;
  if (end + 4 > kMaxRequestHeadBytes) return ResponseHeadStep::kBad;
  const std::string_view head = arrived.substr(0, end + 2);
  // "HTTP/1.x NNN ..."
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') return ResponseHeadStep::kBad;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return ResponseHeadStep::kBad;
    status = status * 10 + (head[i] - '0');
  }
  *used = end + 4;
  if (status == 101) return ResponseHeadStep::kPassOn;
  *interim = status >= 100 && status < 200;
  out->clear();
  out->reserve(head.size() + 24);
  std::string_view rest = head;
  bool first = true;
  while (!rest.empty()) {
    const size_t lineEnd = rest.find("\r\n");
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 2);
    const size_t colon = line.find(':');
    const std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    if (!first && (EqualsIgnoringCase(name, "connection") || EqualsIgnoringCase(name, "keep-alive") ||
                   EqualsIgnoringCase(name, "proxy-connection")))
      continue;
    first = false;
    out->append(line).append("\r\n");
  }
  if (!*interim) out->append("Connection: close\r\nProxy-Connection: close\r\n");
  out->append("\r\n");
  return ResponseHeadStep::kRewritten;
}

}  // namespace qv::platform::net
