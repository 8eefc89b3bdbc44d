#pragma once
// Server-opened browser layers. For now: the rules every server-supplied page
// address and layer rectangle pass before anything acts on them.
#include <string>
#include <string_view>

namespace qv::ui {

// Settings keys of the URL policy.
inline constexpr std::string_view kNuiAllowInsecureKey = "nui_allow_insecure";  // 1: plain http allowed
inline constexpr std::string_view kNuiAllowedHostsKey = "nui_allowed_hosts";    // comma list; empty: any host
inline constexpr size_t kMaxServerUrlBytes = 2048;

// Why a server URL is refused under these settings; null when it may be opened.
const char* ServerUrlRefusal(std::string_view url, bool allowInsecure, std::string_view allowedHosts);

class NuiManager {
 public:
  // The policy with the current settings; a refusal is logged as
  // "<who>: refused a server URL - <reason> (<url>)" (who "NUI" when null).
  static bool CheckServerUrl(const std::string& url, const char* who);
  // A rectangle in fractions of the viewport, made safe to draw: anything
  // non-finite or absurd becomes the full screen; the rest is clamped inside.
  static void SanitizeRect(float& x, float& y, float& w, float& h);
};

}  // namespace qv::ui
