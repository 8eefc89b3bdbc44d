#include "platform/net/proxy_request.h"

#include <array>

#include "platform/ascii_case.h"

namespace qv::platform::net {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Headers that belong to the hop between client and proxy, never forwarded.
constexpr std::array<std::string_view, 6> kHopHeaders = {
    "connection", "proxy-connection", "proxy-authorization", "keep-alive", "te", "trailer",
};

ProxyRequestVerdict Refuse(int status, const char* why) {
  ProxyRequestVerdict v;
  v.status = status;
  v.why = why;
  return v;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// A byte no host or header value carries: controls, DEL.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "host:port" with host a name, a dotted number or a bracketed IPv6 literal.
// Empty `defaultPort` means the port must be written.
const char* ReadAuthority(std::string_view authority, uint16_t defaultPort, ProxyRequest* out) {
  if (authority.empty()) return "empty host";
  for (char c : authority) {
    if (IsControl(c) || c == ' ') return "host with a control character or space";
    if (static_cast<unsigned char>(c) >= 0x80) return "host with a byte outside ASCII";
    if (c == '@' || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%') return "host with a delimiter";
  }
  std::string_view host;
  std::string_view port;
  bool hasPort = false;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 2) return "malformed IPv6 host";
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "malformed IPv6 host";
      port = rest.substr(1);
      hasPort = true;
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return "malformed IPv6 host";
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos)
      return "host with a delimiter";
  }
  if (host.empty()) return "empty host";
  if (!hasPort) {
    if (defaultPort == 0) return "no port";
    out->port = defaultPort;
  } else {
    if (port.empty() || port.size() > 5) return "port out of range";
    uint32_t n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return "port out of range";
      n = n * 10 + uint32_t(c - '0');
    }
    if (n == 0 || n > 65535) return "port out of range";
    out->port = uint16_t(n);
  }
  out->host.assign(host);
  return nullptr;
}

}  // namespace

HeadScan ScanRequestHead(std::string_view arrived, size_t* headBytes) {
  const size_t end = arrived.find(kHeadEnd);
  if (end != std::string_view::npos && end + kHeadEnd.size() <= kMaxRequestHeadBytes) {
    *headBytes = end + kHeadEnd.size();
    return HeadScan::kComplete;
  }
  if (arrived.size() >= kMaxRequestHeadBytes) return HeadScan::kTooLarge;
  return HeadScan::kIncomplete;
}

ProxyRequestVerdict ParseProxyRequest(std::string_view head) {
  if (head.size() < kHeadEnd.size() || head.substr(head.size() - kHeadEnd.size()) != kHeadEnd)
    return Refuse(400, "incomplete request head");
  head.remove_suffix(2);  // keep one CR LF after the last line
  // Every line ends in CR LF; a bare CR or LF is a smuggling attempt or garbage.
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) return Refuse(400, "bare CR in the head");
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return Refuse(400, "bare LF in the head");
  }
  const size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  std::string_view headers = head.substr(lineEnd + 2);

  // METHOD SP target SP version
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
    return Refuse(400, "malformed request line");
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (method == "PRI" && target == "*") return Refuse(505, "HTTP/2 preface");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Refuse(505, "HTTP version not spoken");
  if (!IsToken(method)) return Refuse(400, "malformed method");
  for (char c : target)
    if (IsControl(c) || static_cast<unsigned char>(c) >= 0x80) return Refuse(400, "target with a control byte");

  ProxyRequestVerdict v;
  ProxyRequest& r = v.request;
  std::string_view path;
  if (method == "CONNECT") {
    r.kind = ProxyRequestKind::kConnect;
    if (const char* why = ReadAuthority(target, 0, &r)) return Refuse(400, why);
  } else if (!target.empty() && target.front() == '/') {
    // Origin form: the target is named by Host alone (Wine's HTTP stack
    // sends a loopback host to its proxy that way); read below.
    r.kind = ProxyRequestKind::kAbsolute;
    path = target;
  } else {
    r.kind = ProxyRequestKind::kAbsolute;
    const size_t sep = target.find("://");
    if (sep == std::string_view::npos) return Refuse(400, "not an absolute-form request");
    const std::string_view scheme = target.substr(0, sep);
    if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "ws"))
      return Refuse(400, "scheme not spoken here");
    std::string_view rest = target.substr(sep + 3);
    const size_t pathStart = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, pathStart);
    if (const char* why = ReadAuthority(authority, 80, &r)) return Refuse(400, why);
    path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    if (!path.empty() && path.front() == '#') path = {};
    if (const size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  }

  // Headers: every line a token, a colon and a value; no folding.
  bool contentLength = false;
  bool transferEncoding = false;
  const bool originForm = r.kind == ProxyRequestKind::kAbsolute && r.host.empty();
  int hosts = 0;
  std::string forwarded;
  while (!headers.empty()) {
    const size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end + 2);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return Refuse(400, "folded header line");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Refuse(400, "malformed header");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimSpaces(line.substr(colon + 1));
    for (char c : value)
      if (IsControl(c) && c != '\t') return Refuse(400, "header with a control byte");
    if (EqualsIgnoringCase(name, "content-length")) {
      if (contentLength) return Refuse(400, "two Content-Length headers");
      contentLength = true;
    }
    if (EqualsIgnoringCase(name, "transfer-encoding")) transferEncoding = true;
    if (EqualsIgnoringCase(name, "upgrade")) r.upgrade = true;
    if (originForm && EqualsIgnoringCase(name, "host")) {
      if (++hosts > 1) return Refuse(400, "two Host headers");
      if (const char* why = ReadAuthority(value, 80, &r)) return Refuse(400, why);
    }
    // Every Proxy-* header is meant for us (credentials among them), never the origin.
    bool hop = name.size() >= 6 && EqualsIgnoringCase(name.substr(0, 6), "proxy-");
    for (std::string_view h : kHopHeaders) hop = hop || EqualsIgnoringCase(name, h);
    if (!hop) forwarded.append(line).append("\r\n");
  }
  if (contentLength && transferEncoding) return Refuse(400, "Content-Length with Transfer-Encoding");
  if (originForm && hosts == 0) return Refuse(400, "no target: origin form without Host");
  if (r.kind == ProxyRequestKind::kConnect) return v;

  r.originHead.reserve(forwarded.size() + path.size() + 64);
  r.originHead.append(method).append(" ");
  if (path.empty() || path.front() != '/') r.originHead.append("/");
  r.originHead.append(path).append(" HTTP/1.1\r\n").append(forwarded);
  // One request per connection: the origin closes after its answer, and so
  // do we; an upgrade keeps the connection for the new protocol.
  r.originHead.append(r.upgrade ? "Connection: Upgrade\r\n" : "Connection: close\r\n").append("\r\n");
  return v;
}

std::string TargetUrl(const ProxyRequest& request) {
  return "http://" + request.host + ":" + std::to_string(request.port) + "/";
}

}  // namespace qv::platform::net
