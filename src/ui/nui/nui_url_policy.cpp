#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/log/log.h"
#include "core/settings/config.h"
#include "platform/http/local_address.h"
#include "platform/rate_limit.h"
#include "ui/cef/local_host.h"
#include "ui/cef/log_text.h"
#include "ui/nui/nui_manager.h"

namespace qv::ui {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The host as the list compares it: after "://", up to '/', '?' or '#', user
// information dropped (up to the first '@'), port dropped, lower-cased.
std::string HostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? std::string_view() : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.find('@');
  // A second '@' would move the browser's host past the port cut below
  // ("a@ok.example:1@evil.example"): such an authority names no listed host.
  if (at != std::string_view::npos && rest.find('@', at + 1) != std::string_view::npos) return {};
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return Lower(rest.substr(0, rest.find(']') + 1));  // an IPv6 address
  rest = rest.substr(0, rest.find(':'));
  return Lower(rest);
}

// A server can send refused URLs as fast as it likes: the first few lines, then a sample.
platform::RateLimiter gRefusalLines(20, 100);

}  // namespace

const char* ServerUrlRefusal(std::string_view url, bool allowInsecure, std::string_view allowedHosts) {
  if (url.empty()) return "empty";
  if (url.size() > kMaxServerUrlBytes) return "absurdly long";
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "contains control characters";
  }
  // The browser reads '\' as '/' in http(s) URLs, so the host it loads would
  // not be the host the list saw.
  if (url.find('\\') != std::string_view::npos) return "contains a backslash";
  if (!StartsWithNoCase(url, "https://")) {
    if (!StartsWithNoCase(url, "http://")) return "only http(s) URLs may be opened by a server";
    if (!allowInsecure) return "plain http is refused (set nui_allow_insecure = 1 for LAN testing)";
  }
  // The player's own machine and network only when the player names the host.
  if (const char* local = platform::LocalNetworkRefusal(url, allowedHosts)) return local;
  if (allowedHosts.empty()) return nullptr;
  const std::string host = HostOf(url);
  for (size_t start = 0; start <= allowedHosts.size();) {
    size_t comma = allowedHosts.find(',', start);
    if (comma == std::string_view::npos) comma = allowedHosts.size();
    const std::string entry = Lower(Trim(allowedHosts.substr(start, comma - start)));
    // An empty entry (a stray comma) or one with an '@' names no host.
    if (!entry.empty() && entry.find('@') == std::string::npos && entry == host) return nullptr;
    start = comma + 1;
  }
  if (host == kLocalHost) return nullptr;
  return "host is not in nui_allowed_hosts";
}

void ResetServerUrlRefusalLines() { gRefusalLines.Reset(); }

bool NuiManager::CheckServerUrl(const std::string& url, const char* who) {
  core::Config& config = core::Config::Instance();
  const char* reason = ServerUrlRefusal(url, config.GetBool(kNuiAllowInsecureKey, false),
                                        config.GetString(kNuiAllowedHostsKey, ""));
  if (reason == nullptr) return true;
  if (!gRefusalLines.ShouldLog()) return false;
  core::LogF(core::kLogWrn, "%.24s: refused a server URL - %.60s (%.180s)", who != nullptr ? who : "NUI", reason,
             LogSafeText(url).c_str());
  return false;
}

void NuiManager::SanitizeRect(float& x, float& y, float& w, float& h) {
  constexpr float kLimit = 1000000.0f;
  for (float v : {x, y, w, h}) {
    if (std::isnan(v) || !(v > -kLimit && v < kLimit)) {
      x = 0, y = 0, w = 1, h = 1;
      return;
    }
  }
  x = std::clamp(x, 0.0f, 0.99f);
  y = std::clamp(y, 0.0f, 0.99f);
  w = std::max(w, 0.01f);
  h = std::max(h, 0.01f);
  if (x + w > 1.0f) w = 1.0f - x;
  if (y + h > 1.0f) h = 1.0f - y;
}

}  // namespace qv::ui
