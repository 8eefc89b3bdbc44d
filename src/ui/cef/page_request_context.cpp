#include "ui/cef/page_request_context.h"

#include <cstdio>

#include "ui/cef/log_text.h"

namespace qv::ui {
namespace {

// Preferences of every page's context: what reaches the network without a
// request any handler sees.
struct PagePreference {
  const char* name;
  const char* text;  // a string preference; null for a number
  int number;
};
constexpr PagePreference kPagePreferences[] = {
    // WebRTC sends UDP only through a proxy (none is set: no UDP at all), so a
    // page's candidates cannot aim packets at the player's network.
    {"webrtc.ip_handling_policy", "disable_non_proxied_udp", 0},
    // Never predict: no DNS prefetch, no preconnect.
    {"net.network_prediction_options", nullptr, 2},
};

}  // namespace

CefRefPtr<CefResourceRequestHandler> PageRequestContextHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool is_navigation,
    bool is_download, const CefString& request_initiator, bool& disable_default_handling) {
  // The client decides for a server's page and its workers alike.
  return client_->GetResourceRequestHandler(browser, frame, request, is_navigation, is_download, request_initiator,
                                            disable_default_handling);
}

void PageRequestContextHandler::OnRequestContextInitialized(CefRefPtr<CefRequestContext> context) {
  if (!context) return;
  for (const PagePreference& p : kPagePreferences) {
    CefRefPtr<CefValue> value = CefValue::Create();
    if (p.text != nullptr)
      value->SetString(p.text);
    else
      value->SetInt(p.number);
    CefString error;
    if (context->SetPreference(p.name, value, error)) continue;
    char line[256];
    std::snprintf(line, sizeof line, "CefBackend: could not set %s - %.120s", p.name,
                  LogSafeText(error.ToString()).c_str());
    log_.Line(core::kLogWrn, line);
  }
}

CefRefPtr<CefRequestContext> CreatePageRequestContext(CefRefPtr<OsrClient> client, core::LineSink& log) {
  CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
  if (!global) return nullptr;
  return CefRequestContext::CreateContext(global, new PageRequestContextHandler(std::move(client), log));
}

}  // namespace qv::ui
